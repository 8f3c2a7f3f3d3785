"""bench_path_relay from Python: a long path on loopback between a client and
a server, started for one figure and stopped after it."""

import os
import subprocess
import tempfile
import threading

import forwarders

READY_SECONDS = 5
# The relay that stands for a server listens on port 22 of an address of its
# own, as the forwarders dial port 22; the private sshd takes the lowest free
# 127.0.0.N, the relay the highest.
SERVER_HOSTS = ["127.0.0.%d" % n for n in range(254, 230, -1)]


class PathSpec:
    """A delay each way, and optionally a bottleneck of `rate_mbit` with a queue of `queue_ms`."""

    def __init__(self, delay_ms, rate_mbit=None, queue_ms=None):
        self.delay_ms = delay_ms
        self.rate_mbit = rate_mbit
        self.queue_ms = queue_ms

    def arguments(self):
        argv = ["--delay-ms", str(self.delay_ms)]
        if self.rate_mbit:
            argv += ["--rate-mbit", str(self.rate_mbit), "--queue-ms", str(self.queue_ms)]
        return argv


class Relay:
    """A running bench_path_relay; `host` and `port` are where it listens."""

    def __init__(self, program, listen, target, path, log_dir):
        self.log = tempfile.NamedTemporaryFile("w+", dir=log_dir, prefix="relay-", suffix=".log", delete=False)
        self.proc = subprocess.Popen([program, listen, target, *path.arguments()], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        timer = threading.Timer(READY_SECONDS, self.proc.kill)
        timer.start()
        try:
            words = self.proc.stdout.readline().split()
        finally:
            timer.cancel()
        if len(words) != 2 or words[0] != "ready":
            self.stop()
            with open(self.log.name) as log:
                reason = log.read().strip() or "did not start"
            os.unlink(self.log.name)
            raise RuntimeError("bench_path_relay %s: %s" % (listen, reason))
        self.host, port = words[1].rsplit(":", 1)
        self.port = int(port)

    def stop(self):
        """Ends the relay by closing its input, and kills it if that does not.
        Its log, the bytes each connection carried, stays in the log directory."""
        if self.proc.stdin:
            self.proc.stdin.close()
        try:
            self.proc.wait(forwarders.STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.log.close()


def in_front_of_server(program, sshd, path, log_dir):
    """A relay to the private sshd on port 22 of the first free address of SERVER_HOSTS."""
    failures = []
    for host in SERVER_HOSTS:
        try:
            return Relay(program, "%s:22" % host, "%s:22" % sshd["address"], path, log_dir)
        except RuntimeError as e:
            failures.append(str(e))
    raise RuntimeError("no address for the relay: %s" % failures[-1])


def in_front_of_port(program, port, path, log_dir):
    """A relay on a free port of 127.0.0.1 to `port` there."""
    return Relay(program, "127.0.0.1:0", "127.0.0.1:%d" % port, path, log_dir)
