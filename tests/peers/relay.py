#!/usr/bin/python3
"""Scriptable endpoint-relay peer (WebSocket) for client tests.

Listens on a loopback port (0 picks one), as ws or, with --cert/--key, as wss. The first line
on stdout is {"event": "listening", "port": N}; then one JSON line per event goes to --record.

--connections is a JSON list of scripts, one per accepted connection in order; the last one
serves every later connection. A script is a list of steps {"op": NAME, ...}:
  reject  status            refuse the upgrade with this HTTP status
  hang                      accept TCP, never answer the upgrade
  send  text | hex          send one Text message (text) or Binary message (hex)
  send_big  bytes           send one Binary message of that many bytes (a JSON string padded out)
  sleep  ms
  wait_messages  count      wait until this connection has received that many messages
  wait_file  path           wait until that file exists (a test's go-ahead)
  close                     send a Close frame and end
  drop                      end the TCP connection without a Close frame
  reset                     end the TCP connection with a reset (RST)
After the last step the peer records what the client sends until it closes.

Events: connection {n, path, headers (JSON text of the request headers)}, rejected {n, status},
message {n, kind text|binary, text (or hex)}, client_closed {n}.
SIGTERM stops the peer.
"""

import argparse
import asyncio
import http
import json
import os
import signal
import socket
import ssl
import struct
import sys

import websockets
import websockets.exceptions
import websockets.server


class Peer:
    def __init__(self, scripts, record):
        self.scripts = scripts or [[]]
        self.record = record
        self.count = 0
        self.received = {}

    def emit(self, **event):
        self.record.write(json.dumps(event, ensure_ascii=False) + "\n")
        self.record.flush()

    def script_for(self, n):
        return self.scripts[min(n, len(self.scripts) - 1)]

    async def process_request(self, path, headers):
        n = self.count
        self.count += 1
        self.emit(event="connection", n=n, path=path, headers=json.dumps(dict(headers.raw_items())))
        script = self.script_for(n)
        if script and script[0]["op"] == "reject":
            self.emit(event="rejected", n=n, status=script[0]["status"])
            body = b"refused\n"
            return http.HTTPStatus(script[0]["status"]), [("Content-Length", str(len(body)))], body
        if script and script[0]["op"] == "hang":
            await asyncio.sleep(3600)
        return None

    async def handler(self, ws, path):
        n = self.count - 1
        self.received[n] = 0
        receiver = asyncio.ensure_future(self.receive(ws, n))
        try:
            for step in self.script_for(n):
                op = step["op"]
                if op == "send":
                    if "text" in step:
                        await ws.send(step["text"])
                    else:
                        await ws.send(bytes.fromhex(step["hex"]))
                elif op == "send_big":
                    # One unfragmented Binary frame written straight to the transport: the
                    # library's own writer takes seconds for tens of megabytes.
                    size = step["bytes"]
                    ws.transport.write(b"\x82\x7f" + struct.pack(">Q", size))
                    ws.transport.write(b'"' + b"a" * (size - 2) + b'"')
                    await ws.drain()
                elif op == "sleep":
                    await asyncio.sleep(step["ms"] / 1000)
                elif op == "wait_messages":
                    while self.received[n] < step["count"]:
                        await asyncio.sleep(0.01)
                elif op == "wait_file":
                    while not os.path.exists(step["path"]):
                        await asyncio.sleep(0.01)
                elif op == "close":
                    await ws.close()
                    return
                elif op == "drop":
                    ws.transport.close()
                    return
                elif op == "reset":
                    # A zero linger time makes the close send RST instead of FIN.
                    sock = ws.transport.get_extra_info("socket")
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    ws.transport.abort()
                    return
            await receiver
        except websockets.exceptions.ConnectionClosed:
            pass
        finally:
            receiver.cancel()

    async def receive(self, ws, n):
        try:
            async for message in ws:
                self.received[n] += 1
                if isinstance(message, bytes):
                    self.emit(event="message", n=n, kind="binary", hex=message.hex())
                else:
                    self.emit(event="message", n=n, kind="text", text=message)
        except websockets.exceptions.ConnectionClosed:
            pass
        self.emit(event="client_closed", n=n)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--connections", default="[]")
    parser.add_argument("--record")
    args = parser.parse_args()

    record = open(args.record, "a") if args.record else sys.stdout
    peer = Peer(json.loads(args.connections), record)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    stop = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set_result, None)
    async with websockets.server.serve(peer.handler, args.host, args.port, ssl=context,
                                       process_request=peer.process_request, max_size=None,
                                       ping_interval=None, compression=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(json.dumps({"event": "listening", "port": port}), flush=True)
        await stop
        # Connections parked by "hang" would hold a graceful shutdown for ever.
        os._exit(0)


if __name__ == "__main__":
    asyncio.run(main())
