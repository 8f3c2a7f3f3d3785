"""The load that bench/over_path puts on a forwarded port of the far end's
bulk service: one transfer alone, and 1-byte round trips on one connection,
alone or beside a transfer on another connection of the same port. Each
function bounds every wait and returns its figures by name, or raises
load.FigureFailed."""

import threading
import time

import far_end
import load

# More than any transfer here lasts, at one round trip per 20 µs at least.
MAX_ROUND_TRIPS_BESIDE = 100_000


def transfer_alone(port, proc, mode, mib, seconds):
    """One transfer of `mib` MiB, "D" (down) or "U" (up); its rate and the forwarder's CPU per GiB."""
    cpu = load.CpuMeter(proc)
    wall = load.transfer(port, mode, mib * load.MIB, load.Deadline(seconds), socket_seconds=seconds)
    return {"rate": mib / wall, "cpu": cpu.per(mib * load.MIB / load.GIB)}


def echo_connection(port, deadline):
    sock = load.connect(port, deadline)
    sock.sendall(far_end.HEADER.pack(b"E", 0))
    return sock


def round_trip(sock, deadline):
    """Seconds from sending one byte to its return."""
    sock.settimeout(deadline.socket_timeout())
    started = time.perf_counter()
    sock.sendall(load.BYTE)
    if sock.recv(1) != load.BYTE:
        raise load.FigureFailed("no echo")
    return time.perf_counter() - started


def spread(times):
    """The median and 90th percentile, in milliseconds."""
    times = sorted(times)
    return load.percentile(times, 0.50) * 1e3, load.percentile(times, 0.90) * 1e3


def idle_round_trips(port, count, seconds):
    deadline = load.Deadline(seconds)
    with echo_connection(port, deadline) as sock:
        round_trip(sock, deadline)  # the channel is open and the far end has answered once
        p50, p90 = spread([round_trip(sock, deadline) for _ in range(count)])
    return {"idle.p50": p50, "idle.p90": p90}


class BackgroundTransfer:
    """A transfer on a thread of its own; `running` tells whether it has begun and not yet ended."""

    def __init__(self, port, mode, mib, deadline):
        self.began = self.ended = None
        self.failure = None
        self.mib = mib
        self.thread = threading.Thread(target=self.move, args=(port, mode, mib, deadline))

    def move(self, port, mode, mib, deadline):
        self.began = time.monotonic()
        try:
            load.transfer(port, mode, mib * load.MIB, deadline, socket_seconds=deadline.seconds)
        except (load.FigureFailed, OSError) as e:
            self.failure = e
        self.ended = time.monotonic()

    def running(self):
        return self.began is not None and self.ended is None

    def rate(self):
        return self.mib / (self.ended - self.began)


def round_trips_beside(port, mode, mib, seconds, name):
    """Round trips one after another on one connection for as long as a
    transfer of `mib` MiB ("D" or "U") runs on another; the median and p90 of
    those that began after the transfer and ended before its end, and the
    transfer's rate."""
    deadline = load.Deadline(seconds)
    times = []
    with echo_connection(port, deadline) as sock:
        round_trip(sock, deadline)
        transfer = BackgroundTransfer(port, mode, mib, deadline)
        transfer.thread.start()
        try:
            for _ in range(MAX_ROUND_TRIPS_BESIDE):
                if not transfer.thread.is_alive():
                    break
                began = time.monotonic()
                took = round_trip(sock, deadline)
                if transfer.began is not None and began >= transfer.began and transfer.running():
                    times.append(took)
        except OSError as e:
            raise load.FigureFailed("round trip beside the transfer: %s" % e)
        finally:
            transfer.thread.join(max(0, deadline.left()) + load.SOCKET_SECONDS)
    if transfer.thread.is_alive() or transfer.failure:
        raise load.FigureFailed("transfer beside the round trips: %s" % (transfer.failure or "did not end"))
    if not times:
        raise load.FigureFailed("no round trip fell within the transfer")
    p50, p90 = spread(times)
    return {name + ".p50": p50, name + ".p90": p90, name + ".rate": transfer.rate(), name + ".count": len(times)}
