"""What the forwarding benchmarks share: the build of bench_forward, the
private sshd they log in to, the two forwarders they compare (Tarnovale's
tunnel in bench_forward and OpenSSH's `ssh -N`) and what /proc tells of a
forwarding process."""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_FORWARD = os.path.join(ROOT, "build/linux/bench/bench_forward")
FIXTURE = os.path.join(ROOT, "scripts/sshd-fixture")
FAR_END = os.path.join(ROOT, "bench/far_end.py")
TICKS = os.sysconf("SC_CLK_TCK")
READY_SECONDS = 20
STOP_SECONDS = 30


def sh(*argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def build_bench_forward():
    sh(os.path.join(ROOT, "scripts/bootstrap"))
    sh("cmake", "--preset", "linux", stdout=subprocess.DEVNULL)
    sh("cmake", "--build", "--preset", "linux", "--target", "bench_forward", stdout=subprocess.DEVNULL)


def start_sshd(cipher):
    """Starts the private sshd with `cipher` as its only cipher; returns the
    fixture's key=value lines as a dict (address, key, dir, ...)."""
    out = subprocess.run([FIXTURE, "start", "--config", "Ciphers " + cipher, "--config", "LogLevel INFO"],
                         check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def stop_sshd(sshd):
    subprocess.run([FIXTURE, "stop", "--dir", sshd["dir"]], capture_output=True)
    shutil.rmtree(sshd["dir"], ignore_errors=True)


def cpu_seconds(pid):
    """User plus system time of the process and all of its threads, ended ones included."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def status(pid):
    """The fields of /proc/PID/status, e.g. "VmRSS" ("1234 kB") and "Threads"."""
    with open("/proc/%d/status" % pid) as f:
        return dict((k, v.strip()) for k, _, v in (line.partition(":") for line in f))


def resident_mb(pid):
    return int(status(pid)["VmRSS"].split()[0]) / 1000


def thread_count(pid):
    return int(status(pid)["Threads"])


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for_port(port, seconds=READY_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("port %d did not open" % port)


@contextlib.contextmanager
def far_end():
    """bench/far_end.py running for the block: yields its ports by service
    name ("echo", "bulk"); it ends when the block does."""
    proc = subprocess.Popen([sys.executable, FAR_END], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        # It prints its ports once it listens; a start that hangs is ended.
        timer = threading.Timer(READY_SECONDS, proc.kill)
        timer.start()
        try:
            line = proc.stdout.readline()
        finally:
            timer.cancel()
        if not line:
            raise RuntimeError("the far end did not start")
        yield dict(item.split("=") for item in line.split())
    finally:
        proc.stdin.close()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_tarnovale(sshd, local, remote, tunnel_type="Forward", program=None, keep_alive_seconds=None):
    """bench_forward (`program`, BENCH_FORWARD unless given) with a tunnel of
    `tunnel_type` between 127.0.0.1:local and the server's localhost:remote,
    its keep-alive every `keep_alive_seconds` (the program's period unless
    given); returns once the tunnel is up."""
    argv = [program or BENCH_FORWARD, sshd["address"], sshd["key"], str(local), str(remote), tunnel_type]
    if keep_alive_seconds is not None:
        argv.append(str(keep_alive_seconds))
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    # bench_forward prints "ready" or exits; a start that hangs is ended.
    timer = threading.Timer(READY_SECONDS, proc.kill)
    timer.start()
    try:
        line = proc.stdout.readline().strip()
    finally:
        timer.cancel()
    if line != "ready":
        stop_forwarder(proc)
        raise RuntimeError("bench_forward did not start")
    return proc


def start_openssh(sshd, cipher, local, remote, tunnel_type="Forward", options=()):
    """`ssh -N` with the same tunnel as start_tarnovale's (`-L` or `-R`) and
    `options` ("-o" settings, e.g. "ServerAliveInterval=5") besides the
    benchmarks' own; returns once the tunnel's listening port accepts
    connections."""
    if tunnel_type == "Forward":
        option, listening = ["-L", "127.0.0.1:%d:localhost:%d" % (local, remote)], local
    else:
        option, listening = ["-R", "localhost:%d:localhost:%d" % (remote, local)], remote
    proc = subprocess.Popen(["ssh", "-N", "-T", "-c", cipher, "-i", sshd["key"], "-o", "BatchMode=yes",
                             "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                             "-o", "LogLevel=ERROR", *(a for o in options for a in ("-o", o)), *option,
                             "corvix@" + sshd["address"]],
                            stdin=subprocess.PIPE)
    try:
        wait_for_port(listening)
    except RuntimeError:
        stop_forwarder(proc)
        raise
    return proc


def is_openssh(proc):
    return proc.args[0] == "ssh"


def stop_forwarder(proc):
    """Asks the forwarder to stop the way its user would: bench_forward stops
    its tunnel when its input ends; ssh -N does not read its input and is sent
    SIGTERM. Returns the seconds it took to exit, or None when it had to be
    killed after STOP_SECONDS."""
    began = time.monotonic()
    if proc.stdin:
        proc.stdin.close()
    if is_openssh(proc):
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(STOP_SECONDS)
        return time.monotonic() - began
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None
    finally:
        if proc.stdout:
            proc.stdout.close()
