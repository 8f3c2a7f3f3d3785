#!/usr/bin/env python3
"""The far end of forwarded connections, in a process of its own so that it
does not share an interpreter lock with the load it answers.

  far_end.py

Prints "echo=PORT bulk=PORT" (both on 127.0.0.1) and serves until its
standard input ends.

echo: sends back whatever it receives. The benchmarks send single bytes and
wait for each answer, so a send never meets a full buffer; a connection whose
send falls short is closed, and the benchmark counts it as failed.

bulk: reads a header, MODE (one byte) and COUNT (eight bytes, big-endian):
"U" reads COUNT bytes, "D" sends COUNT bytes, "B" does both at once; then it
sends one byte, so that the sender knows that all of its data has arrived.
"E" (COUNT unused) sends back whatever follows until the client closes: round
trips on the port of the bulk transfers, through the same forwarded port.
"""

import selectors
import socket
import struct
import sys
import threading

CHUNK = 1 << 20
HEADER = struct.Struct(">cQ")
DONE = b"."


def serve_echo(listener):
    selector = selectors.DefaultSelector()
    listener.setblocking(False)
    selector.register(listener, selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            if key.fileobj is listener:
                accept_all(listener, selector)
            else:
                echo(key.fileobj, selector)


def accept_all(listener, selector):
    while True:
        try:
            conn, _ = listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            return  # out of descriptors: the client's connection waits or fails, and it counts that
        conn.setblocking(False)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        selector.register(conn, selectors.EVENT_READ)


def echo(conn, selector):
    try:
        data = conn.recv(65536)
        if data and conn.send(data) == len(data):
            return
    except (BlockingIOError, InterruptedError):
        return
    except OSError:
        pass
    selector.unregister(conn)
    conn.close()


def serve_bulk(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=bulk, args=(conn,), daemon=True).start()


def read_header(conn):
    header = b""
    while len(header) < HEADER.size:
        data = conn.recv(HEADER.size - len(header))
        if not data:
            raise ConnectionError("no header")
        header += data
    return HEADER.unpack(header)


def receive_count(conn, count):
    buffer = bytearray(CHUNK)
    left = count
    while left > 0:
        n = conn.recv_into(buffer, min(CHUNK, left))
        if n == 0:
            raise ConnectionError("ended %d bytes early" % left)
        left -= n


def send_count(conn, count):
    block = memoryview(bytes(CHUNK))
    left = count
    while left > 0:
        n = min(left, CHUNK)
        conn.sendall(block[:n])
        left -= n


def echo_until_end(conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while True:
        data = conn.recv(65536)
        if not data:
            return
        conn.sendall(data)


def bulk(conn):
    # A readiness probe connects and leaves without a header: not a failure.
    try:
        mode, count = read_header(conn)
        if mode == b"E":
            echo_until_end(conn)
            return
        sender = None
        if mode in (b"D", b"B"):
            sender = threading.Thread(target=send_count, args=(conn, count), daemon=True)
            sender.start()
        if mode in (b"U", b"B"):
            receive_count(conn, count)
        if sender:
            sender.join()
        conn.sendall(DONE)
        # The client closes first, once it has read everything.
        conn.recv(1)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    echo_listener = socket.create_server(("127.0.0.1", 0), backlog=4096)
    bulk_listener = socket.create_server(("127.0.0.1", 0), backlog=64)
    threading.Thread(target=serve_echo, args=(echo_listener,), daemon=True).start()
    threading.Thread(target=serve_bulk, args=(bulk_listener,), daemon=True).start()
    print("echo=%d bulk=%d" % (echo_listener.getsockname()[1], bulk_listener.getsockname()[1]), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
