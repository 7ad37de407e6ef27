#!/usr/bin/env python3
"""Sends one TLS ClientHello offering only the given cipher suites and prints what the
server answers first: "server_hello", "alert N" (N the alert's description) or "closed".

tls_hello.py PORT VERSION SUITE...
    VERSION and SUITE are hexadecimal (0303 is TLS 1.2; c02f is ECDHE-RSA-AES128-GCM-SHA256).

For the suites that no longer exist in the openssl program (3DES), so a server's refusal of
them can still be seen on the wire.
"""

import os
import socket
import struct
import sys


def extension(kind, body):
    return struct.pack("!HH", kind, len(body)) + body


def client_hello(version, suites):
    groups = [0x001D, 0x0017, 0x0018]  # x25519, P-256, P-384
    signatures = [0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0804, 0x0805, 0x0201]
    extensions = (
        extension(0x000A, struct.pack("!H", 2 * len(groups)) + b"".join(struct.pack("!H", g) for g in groups))
        + extension(0x000B, b"\x01\x00")
        + extension(0x000D, struct.pack("!H", 2 * len(signatures)) + b"".join(struct.pack("!H", s) for s in signatures))
    )
    body = (
        struct.pack("!H", version)
        + os.urandom(32)
        + b"\x00"
        + struct.pack("!H", 2 * len(suites))
        + b"".join(struct.pack("!H", s) for s in suites)
        + b"\x01\x00"
        + struct.pack("!H", len(extensions))
        + extensions
    )
    handshake = b"\x01" + struct.pack("!I", len(body))[1:] + body
    return b"\x16\x03\x01" + struct.pack("!H", len(handshake)) + handshake


def main():
    port = int(sys.argv[1])
    version = int(sys.argv[2], 16)
    suites = [int(s, 16) for s in sys.argv[3:]]
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(client_hello(version, suites))
        header = b""
        while len(header) < 7:
            chunk = connection.recv(7 - len(header))
            if not chunk:
                print("closed")
                return
            header += chunk
    if header[0] == 0x16 and header[5] == 0x02:
        print("server_hello")
    elif header[0] == 0x15:
        print("alert %d" % header[6])
    else:
        print("other %02x" % header[0])


if __name__ == "__main__":
    main()
