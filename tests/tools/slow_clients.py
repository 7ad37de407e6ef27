#!/usr/bin/env python3
"""Slow HTTP clients for tests: holds --count connections to 127.0.0.1:--port, each sending
a request line and then its headers one byte every --interval seconds, never ending them.

Prints "READY" once every connection is open and has sent its request line, then keeps
dripping until it is killed. A connection the server closes is dropped and reported as
"CLOSED <index> <seconds since it opened>".
"""
import argparse
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--interval", type=float, default=0.2)
    args = parser.parse_args()

    header = b"X-Slow-Client: " + b"a" * 4000 + b"\r\n"
    clients = []
    for index in range(args.count):
        sock = socket.create_connection(("127.0.0.1", args.port))
        sock.sendall(b"GET /index.html HTTP/1.1\r\nHost: localhost\r\n")
        clients.append([index, sock, time.monotonic(), 0])
    print("READY", flush=True)

    while clients:
        time.sleep(args.interval)
        for client in list(clients):
            index, sock, opened, sent = client
            try:
                sock.sendall(header[sent % len(header):sent % len(header) + 1])
                client[3] = sent + 1
            except OSError:
                print("CLOSED %d %.1f" % (index, time.monotonic() - opened), flush=True)
                sock.close()
                clients.remove(client)
    return 0


if __name__ == "__main__":
    sys.exit(main())
