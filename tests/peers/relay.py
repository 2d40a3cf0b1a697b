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
  endpoint  endpoint_id session_id join_id operator_id [width height fps operator_id_bytes frames]
                            play a small endpoint until the client closes: its screen, a square
                            moving over a gradient, goes out as PNG capture frames (10 a second
                            by default); a click of the operator leaves a mark where it went,
                            and each key press gives the square its next colour. operator_id_bytes
                            pads the operator id out to that many bytes; with frames, only that
                            many frames go out and the script goes on with its next step
  stop_reading              read nothing more from the client (its writes back up), for good
After the last step the peer records what the client sends until it closes.

Events: connection {n, path, headers (JSON text of the request headers)}, rejected {n, status},
message {n, kind text|binary, text (or hex)}, client_closed {n}.
SIGTERM stops the peer.
"""

import argparse
import asyncio
import base64
import http
import json
import os
import signal
import socket
import ssl
import struct
import sys
import zlib

import websockets
import websockets.exceptions
import websockets.server


def png_rgba(width, height, rows):
    """A PNG file of 8-bit RGBA rows, each led by its filter byte (0)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    head = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(rows), 1)) +
            chunk(b"IEND", b""))


class MovingPicture:
    """The endpoint's screen: a square moving over a gradient, and the operator's last click."""

    COLOURS = [(230, 80, 40), (40, 170, 90), (250, 200, 40), (150, 70, 200), (240, 240, 240)]

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.stride = 1 + width * 4
        self.background = bytearray()
        for y in range(height):
            shade = 40 + 120 * y // max(height - 1, 1)
            self.background += b"\0" + bytes((20, shade // 2, shade, 255)) * width
        self.side = max(8, min(width, height) // 5)
        self.x, self.y, self.dx, self.dy = 0, 0, max(2, width // 60), max(2, height // 45)
        self.colour = 0
        self.click = None

    def fill(self, rows, x0, y0, x1, y1, rgb):
        x0, y0, x1, y1 = max(x0, 0), max(y0, 0), min(x1, self.width), min(y1, self.height)
        if x0 >= x1:
            return
        run = bytes((*rgb, 255)) * (x1 - x0)
        for y in range(y0, y1):
            start = y * self.stride + 1 + x0 * 4
            rows[start:start + len(run)] = run

    def operator_message(self, text):
        try:
            message = json.loads(text)["message"]
        except (ValueError, KeyError, TypeError):
            return
        if not isinstance(message, dict):
            return
        if message.get("type") == "pointer" and message.get("kind") == "down":
            self.click = (message.get("x", 0), message.get("y", 0))
        elif message.get("type") == "key" and message.get("pressed"):
            self.colour = (self.colour + 1) % len(self.COLOURS)

    def next_png(self):
        self.x += self.dx
        self.y += self.dy
        if not 0 <= self.x <= self.width - self.side:
            self.dx = -self.dx
            self.x = min(max(self.x, 0), self.width - self.side)
        if not 0 <= self.y <= self.height - self.side:
            self.dy = -self.dy
            self.y = min(max(self.y, 0), self.height - self.side)
        rows = bytearray(self.background)
        self.fill(rows, self.x, self.y, self.x + self.side, self.y + self.side, self.COLOURS[self.colour])
        if self.click and all(isinstance(v, int) for v in self.click):
            cx, cy = self.click
            self.fill(rows, cx - 10, cy - 1, cx + 11, cy + 2, (255, 255, 255))
            self.fill(rows, cx - 1, cy - 10, cx + 2, cy + 11, (255, 255, 255))
        return png_rgba(self.width, self.height, rows)


class Peer:
    def __init__(self, scripts, record):
        self.scripts = scripts or [[]]
        self.record = record
        self.count = 0
        self.received = {}
        self.inbox = {}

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
        self.inbox[n] = []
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
                elif op == "endpoint":
                    await self.play_endpoint(ws, n, step)
                    if "frames" not in step:
                        return
                elif op == "stop_reading":
                    receiver.cancel()
                    ws.transport.pause_reading()
                    await asyncio.sleep(3600)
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

    async def play_endpoint(self, ws, n, step):
        picture = MovingPicture(step.get("width", 480), step.get("height", 300))
        route = {k: step[k] for k in ("endpoint_id", "session_id", "join_id", "operator_id")}
        route["operator_id"] = route["operator_id"].ljust(step.get("operator_id_bytes", 0), "o")
        frame_id = 0
        while frame_id < step.get("frames", float("inf")):
            while self.inbox[n]:
                picture.operator_message(self.inbox[n].pop(0))
            png = picture.next_png()
            message = {"type": "capture_frame", "frame_id": frame_id, "codec": "png", "width": picture.width,
                       "height": picture.height, "payload_len": len(png),
                       "payload_b64": base64.b64encode(png).decode()}
            await ws.send(json.dumps(dict(route, message=message), separators=(",", ":")))
            frame_id += 1
            await asyncio.sleep(1 / step.get("fps", 10))

    async def receive(self, ws, n):
        try:
            async for message in ws:
                self.received[n] += 1
                if isinstance(message, bytes):
                    self.emit(event="message", n=n, kind="binary", hex=message.hex())
                else:
                    self.inbox[n].append(message)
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
