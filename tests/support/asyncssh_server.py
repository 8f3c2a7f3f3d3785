"""An SSH server of asyncssh, an implementation other than OpenSSH's, for
tests of tunnels through a server that re-keys while data flows: asyncssh
goes on sending channel data between its KEXINIT and its NEWKEYS.

It listens on port 22 of the given loopback address and prints "listening"
once it accepts connections, or "address in use" and ends when the port is
taken. Any login whose key is in the authorized keys file gets in; forwards
in both directions are allowed. It runs until it is killed.
"""

import argparse
import asyncio
import errno
import sys

import asyncssh


class ForwardingServer(asyncssh.SSHServer):
    def connection_requested(self, dest_host, dest_port, orig_host, orig_port):
        return True  # asyncssh connects to the destination itself

    def server_requested(self, listen_host, listen_port):
        return True


async def serve(arguments):
    try:
        await asyncssh.create_server(
            ForwardingServer,
            arguments.address,
            22,
            server_host_keys=[arguments.host_key],
            authorized_client_keys=arguments.authorized_keys,
            rekey_bytes=arguments.rekey_bytes,
            allow_pty=False,
        )
    except OSError as error:
        if error.errno != errno.EADDRINUSE:
            raise
        print("address in use", flush=True)
        return 1
    print("listening", flush=True)
    await asyncio.Event().wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", required=True)
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--authorized-keys", required=True)
    parser.add_argument("--rekey-bytes", type=int, default=1 << 20)
    return asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
