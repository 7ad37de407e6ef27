#!/usr/bin/env python3
"""Websocket peer for the output tests, reporting what happens as lines on stdout.

server PORT [--greet TEXT] [--greet-bytes N] [--ping] [--close-at-once]
    Listens on 127.0.0.1:PORT (0: a free port) and prints "port N" once listening. For each
    connection K (1, 2, ...): "open K", then "message K TEXT" per message, "close K CODE"
    (CODE: the one the client's close frame carried; 1006 when it sent none).
    --greet sends TEXT to each new connection, --greet-bytes a text of N "x"s; --ping pings
    each new connection and prints "pong K" when the answer came (within 5 s);
    --close-at-once closes each one right away (code 1000).
client URL [--send TEXT] [--close] [--source ADDRESS] [--header NAME:VALUE]...
           [--origin ORIGIN] [--subprotocol NAME]...
    Connects and prints "open", then "message TEXT" per message; when the server ends the
    connection, "closed CODE" and exits. --send sends TEXT once open. --close then closes
    the connection itself (code 1000) and prints "closed CODE" with the code the server
    answered (1006 when it answered no close frame). --source connects from that local
    address, --header adds a handshake field, --origin sends an Origin field as a browser
    does, --subprotocol offers that subprotocol (in order); with subprotocols the first
    line is "open NAME" with the one the server chose ("open None" for none). A refused
    handshake prints "refused STATUS" and exits.
"""

import argparse
import asyncio
import sys

import websockets


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def serve(port, greet, ping, close_at_once):
    count = 0

    async def handler(ws, path=None):
        nonlocal count
        count += 1
        number = count
        say("open %d" % number)
        if close_at_once:
            await ws.close()
        else:
            if greet is not None:
                await ws.send(greet)
            if ping:
                try:
                    await asyncio.wait_for(await ws.ping(), 5)
                    say("pong %d" % number)
                except (asyncio.TimeoutError, websockets.ConnectionClosed):
                    pass
            try:
                async for message in ws:
                    say("message %d %s" % (number, message))
            except websockets.ConnectionClosed:
                pass
        say("close %d %s" % (number, ws.close_code))

    async with websockets.serve(handler, "127.0.0.1", port) as server:
        say("port %d" % server.sockets[0].getsockname()[1])
        await asyncio.Future()


async def client(url, text, close, source=None, headers=(), origin=None, subprotocols=()):
    options = {}
    if source is not None:
        options["local_addr"] = (source, 0)
    if headers:
        options["extra_headers"] = [tuple(part.strip() for part in h.split(":", 1)) for h in headers]
    if origin is not None:
        options["origin"] = origin
    if subprotocols:
        options["subprotocols"] = list(subprotocols)
    try:
        ws = await websockets.connect(url, **options)
    except websockets.InvalidStatusCode as refused:
        say("refused %d" % refused.status_code)
        return
    try:
        say("open %s" % ws.subprotocol if subprotocols else "open")
        if text is not None:
            await ws.send(text)
        if close:
            await ws.close()
            say("closed %s" % ws.close_code)
            return
        try:
            async for message in ws:
                say("message %s" % message)
        except websockets.ConnectionClosed:
            pass
        say("closed %s" % ws.close_code)
    finally:
        await ws.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("role", choices=["server", "client"])
    parser.add_argument("where")
    parser.add_argument("--greet")
    parser.add_argument("--greet-bytes", type=int)
    parser.add_argument("--ping", action="store_true")
    parser.add_argument("--send")
    parser.add_argument("--close-at-once", action="store_true")
    parser.add_argument("--close", action="store_true")
    parser.add_argument("--source")
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--origin")
    parser.add_argument("--subprotocol", action="append", default=[])
    args = parser.parse_args()
    if args.role == "server":
        greet = "x" * args.greet_bytes if args.greet_bytes is not None else args.greet
        asyncio.run(serve(int(args.where), greet, args.ping, args.close_at_once))
    else:
        asyncio.run(client(args.where, args.send, args.close, args.source, args.header, args.origin,
                           args.subprotocol))


if __name__ == "__main__":
    main()
