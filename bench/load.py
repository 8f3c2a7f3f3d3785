"""The load that bench/connections puts on a forwarded port, one figure per
function. Each takes the port to connect to and the forwarding process (None
when the load goes straight to the echo service), bounds every wait and
returns its figures by name, or raises FigureFailed."""

import errno
import os
import selectors
import socket
import threading
import time

import far_end
import forwarders

SOCKET_SECONDS = 10
FIGURE_SECONDS = 180
CONCURRENT_WIDTH = 50
MIB = 1 << 20
GIB = 1 << 30
BYTE = b"x"


class FigureFailed(Exception):
    """A figure that could not be measured to its end; `measured` keeps what was."""

    def __init__(self, reason, measured=None):
        super().__init__(reason)
        self.measured = measured or {}


class Deadline:
    """The time a figure may take; every wait within it is bounded by what is left."""

    def __init__(self, seconds=FIGURE_SECONDS):
        self.seconds = seconds
        self.end = time.monotonic() + seconds

    def left(self):
        return self.end - time.monotonic()

    def check(self):
        if self.left() <= 0:
            raise FigureFailed("took longer than %d s" % self.seconds)

    def socket_timeout(self):
        self.check()
        return min(SOCKET_SECONDS, self.left())


def connect(port, deadline):
    sock = socket.create_connection(("127.0.0.1", port), timeout=deadline.socket_timeout())
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def percentile(sorted_values, fraction):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * fraction))]


class CpuMeter:
    """The forwarding process's CPU time since the meter was made; nothing
    when the load goes straight to the echo service."""

    def __init__(self, proc):
        self.pid = proc.pid if proc else None
        self.began = forwarders.cpu_seconds(self.pid) if self.pid else None

    def per(self, units):
        if not self.pid:
            return None
        return (forwarders.cpu_seconds(self.pid) - self.began) / units


def one_at_a_time(port, proc, total):
    deadline = Deadline()
    cpu = CpuMeter(proc)
    latencies = []
    began = time.monotonic()
    for _ in range(total):
        started = time.perf_counter()
        try:
            with connect(port, deadline) as sock:
                sock.sendall(BYTE)
                if sock.recv(1) != BYTE:
                    raise ConnectionError("no echo")
        except OSError as e:
            raise FigureFailed("connection %d of %d: %s" % (len(latencies) + 1, total, e))
        latencies.append(time.perf_counter() - started)
    wall = time.monotonic() - began
    latencies.sort()
    return {
        "one.rate": total / wall,
        "one.p50": percentile(latencies, 0.50) * 1e3,
        "one.p99": percentile(latencies, 0.99) * 1e3,
        "one.cpu": cpu.per(total / 1e6),
    }


class ShortConnection:
    """One connection of the concurrent load, driven by readiness events."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setblocking(False)
        self.connected = False
        result = self.sock.connect_ex(("127.0.0.1", port))
        if result not in (0, errno.EINPROGRESS):
            self.sock.close()
            raise OSError(result, os.strerror(result))

    def advance(self):
        """Takes the next step; True once the byte came back."""
        if not self.connected:
            result = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if result:
                raise OSError(result, os.strerror(result))
            self.connected = True
            self.sock.send(BYTE)  # one byte always fits a new connection's buffer
            return False
        data = self.sock.recv(1)
        if data != BYTE:
            raise ConnectionError("no echo")
        return True


def concurrent(port, proc, total):
    """CONCURRENT_WIDTH connections in flight at all times, `total` in all."""
    deadline = Deadline()
    cpu = CpuMeter(proc)
    selector = selectors.DefaultSelector()
    started = finished = 0
    began = last_progress = time.monotonic()
    try:
        while finished < total:
            while started < total and started - finished < CONCURRENT_WIDTH:
                try:
                    connection = ShortConnection(port)
                except OSError as e:
                    raise FigureFailed("connection %d of %d: %s" % (started + 1, total, e))
                started += 1
                selector.register(connection.sock, selectors.EVENT_WRITE, connection)
            deadline.check()
            if time.monotonic() - last_progress > SOCKET_SECONDS:
                raise FigureFailed("no connection moved on for %d s" % SOCKET_SECONDS)
            for key, _ in selector.select(timeout=1):
                connection = key.data
                try:
                    if not connection.advance():
                        selector.modify(connection.sock, selectors.EVENT_READ, connection)
                        continue
                except OSError as e:
                    raise FigureFailed("a connection after %d of %d: %s" % (finished, total, e))
                selector.unregister(connection.sock)
                connection.sock.close()
                finished += 1
                last_progress = time.monotonic()
    finally:
        for key in list(selector.get_map().values()):
            key.fileobj.close()
        selector.close()
    wall = time.monotonic() - began
    return {"many.rate": total / wall, "many.cpu": cpu.per(total / 1e6)}


def round_trips(port, proc, total):
    deadline = Deadline()
    times = []
    with connect(port, deadline) as sock:
        for _ in range(total):
            sock.settimeout(deadline.socket_timeout())
            started = time.perf_counter()
            sock.sendall(BYTE)
            if sock.recv(1) != BYTE:
                raise FigureFailed("no echo after %d round trips" % len(times))
            times.append(time.perf_counter() - started)
    times.sort()
    return {"rtt.p50": percentile(times, 0.50) * 1e6, "rtt.p99": percentile(times, 0.99) * 1e6}


class Watchdog:
    """Shuts a socket down when the figure's time is up, so that every wait on it ends."""

    def __init__(self, sock, deadline):
        self.timer = threading.Timer(max(0, deadline.left()), self.expire, args=(sock,))
        self.expired = False

    def expire(self, sock):
        self.expired = True
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def __enter__(self):
        self.timer.start()
        return self

    def __exit__(self, *exc):
        self.timer.cancel()


def transfer(port, mode, count, deadline, socket_seconds=SOCKET_SECONDS):
    """Moves `count` bytes in the direction(s) of `mode` through the bulk service; returns the wall time.
    An upload waits for the far end's mark for as long as the far end takes
    to read everything: over a slow path, more than SOCKET_SECONDS."""
    sock = connect(port, deadline)
    sock.settimeout(socket_seconds)
    failures = []

    def send():
        try:
            far_end.send_count(sock, count)
        except OSError as e:
            failures.append(e)

    with sock, Watchdog(sock, deadline) as watchdog:
        began = time.monotonic()
        sock.sendall(far_end.HEADER.pack(mode, count))
        sender = threading.Thread(target=send) if mode in (b"U", b"B") else None
        if sender:
            sender.start()
        try:
            far_end.receive_count(sock, count if mode in (b"D", b"B") else 0)
            done = sock.recv(1)
        except OSError as e:
            failures.append(e)
            done = b""
        if sender:
            sender.join()
        wall = time.monotonic() - began
    if watchdog.expired:
        deadline.check()
    if failures or done != far_end.DONE:
        raise FigureFailed("bulk %s: %s" % (mode.decode(), failures[0] if failures else "no end mark"))
    return wall


def bulk(port, proc, mib):
    deadline = Deadline()
    count = mib * MIB
    figures = {}
    for mode, name, moved in ((b"U", "up", count), (b"D", "down", count), (b"B", "both", 2 * count)):
        cpu = CpuMeter(proc)
        wall = transfer(port, mode, count, deadline)
        figures[name + ".rate"] = mib / wall
        figures[name + ".cpu"] = cpu.per(moved / GIB)
    return figures


def echo_all(socks, deadline):
    """Sends a byte on every connection, then reads every answer; returns how many came back."""
    sent = []
    for sock in socks:
        try:
            sock.settimeout(deadline.socket_timeout())
            sock.sendall(BYTE)
            sent.append(sock)
        except (OSError, FigureFailed):
            pass
    echoed = 0
    for sock in sent:
        try:
            sock.settimeout(deadline.socket_timeout())
            echoed += sock.recv(1) == BYTE
        except (OSError, FigureFailed):
            pass
    return echoed


def held_open(port, proc, total):
    """Opens the connections, has each echo, samples the forwarder, has each
    echo again, then stops the forwarder with all of them open."""
    deadline = Deadline()
    figures = {"open.idle_rss": forwarders.resident_mb(proc.pid)}
    socks = []
    try:
        for _ in range(total):
            socks.append(connect(port, deadline))
        figures["open.echoed"] = echo_all(socks, deadline)
        figures["open.rss"] = forwarders.resident_mb(proc.pid)
        figures["open.threads"] = forwarders.thread_count(proc.pid)
        figures["open.again"] = echo_all(socks, deadline)
        stop_seconds = forwarders.stop_forwarder(proc)
        if stop_seconds is None:
            raise FigureFailed("did not exit within %d s of being asked to stop" % forwarders.STOP_SECONDS, figures)
        figures["stop.ms"] = stop_seconds * 1e3
    except OSError as e:
        raise FigureFailed("connection %d of %d: %s" % (len(socks) + 1, total, e), figures)
    finally:
        for sock in socks:
            sock.close()
    return figures
