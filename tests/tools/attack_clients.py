#!/usr/bin/env python3
"""Hostile web clients for tests, from 127.0.0.1 (or spread over --sources addresses
127.0.1.1, 127.0.1.2, ...), against --port (TLS with --tls):

  --headers N   connections that send a request line, then header bytes one every
                --interval seconds, never ending the headers;
  --bodies N    connections that send a whole login request head announcing a 200-byte
                body, then its bytes one every --interval seconds;
  --sockets N   websocket upgrades of --socket-path, kept open and silent once accepted.

The websocket clients come first (each upgrade is answered before the next), then the
others, so that all of them hold their connections at once. Prints "READY <accepted
sockets> <refused sockets> <refusal status>" once every connection is open, "CLOSED <kind> <index> <seconds since it opened>" for
each connection the server closes (also one it refuses at once, after READY), and keeps
dripping until it is killed. The websocket upgrades name an Origin on the Host they ask,
as the server's own pages would.
"""
import argparse
import base64
import os
import select
import socket
import ssl
import sys
import time


def connect(port, use_tls, source):
    sock = socket.create_connection(("127.0.0.1", port), source_address=(source, 0) if source else None)
    if use_tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        sock = context.wrap_socket(sock, server_hostname="127.0.0.1")
    return sock


def read_head(sock, timeout):
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except (OSError, socket.timeout):
        pass
    sock.settimeout(None)
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--headers", type=int, default=0)
    parser.add_argument("--bodies", type=int, default=0)
    parser.add_argument("--sockets", type=int, default=0)
    parser.add_argument("--socket-path", default="/api/v1/ws/status")
    parser.add_argument("--interval", type=float, default=2.0)
    parser.add_argument("--sources", type=int, default=0)
    args = parser.parse_args()
    opened_count = [0]

    def source():
        opened_count[0] += 1
        return "127.0.1.%d" % (1 + opened_count[0] % args.sources) if args.sources > 0 else None

    refused_at_once = []

    def open_client(kind, index, request):
        try:
            sock = connect(args.port, args.tls, source())
            sock.sendall(request)
            clients.append([kind, index, sock, time.monotonic(), 0])
        except (OSError, ssl.SSLError):
            refused_at_once.append((kind, index))

    clients = []  # [kind, index, sock, opened, sent]
    accepted = 0
    refused = 0
    status = "-"
    for index in range(args.sockets):
        sock = connect(args.port, args.tls, source())
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(("GET %s HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://localhost\r\n\r\n"
                      % (args.socket_path, key)).encode())
        head = read_head(sock, 30)
        line = head.split(b"\r\n", 1)[0].decode(errors="replace")
        if " 101 " in line + " ":
            accepted += 1
            clients.append(["socket", index, sock, time.monotonic(), -1])
        else:
            refused += 1
            status = line.split(" ")[1] if len(line.split(" ")) > 1 else "none"
            sock.close()
    for index in range(args.headers):
        open_client("header", index, b"GET / HTTP/1.1\r\nHost: localhost\r\n")
    for index in range(args.bodies):
        open_client("body", index, b"POST /api/v1/login HTTP/1.1\r\nHost: localhost\r\nContent-Length: 200\r\n\r\n")
    print("READY %d %d %s" % (accepted, refused, status), flush=True)
    for kind, index in refused_at_once:
        print("CLOSED %s %d 0.0" % (kind, index), flush=True)

    while clients:
        time.sleep(args.interval)
        for client in list(clients):
            kind, index, sock, opened, sent = client
            try:
                if sent < 0:
                    # A silent websocket: only notice when the server closes it.
                    readable, _, _ = select.select([sock], [], [], 0)
                    if readable and not sock.recv(4096, socket.MSG_PEEK):
                        raise OSError("closed")
                    continue
                if kind == "header":
                    sock.sendall(b"X" if sent % 2 == 0 else b"-")
                else:
                    sock.sendall(b"a")
                client[4] = sent + 1
            except (OSError, ssl.SSLError):
                print("CLOSED %s %d %.1f" % (kind, index, time.monotonic() - opened), flush=True)
                sock.close()
                clients.remove(client)
    return 0


if __name__ == "__main__":
    sys.exit(main())
