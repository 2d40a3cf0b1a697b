#!/usr/bin/python3
"""Scriptable broker peer for client tests.

Serves HTTP/1.1 on a loopback address, under TLS with --cert/--key, and answers every request
from a script. The first line on stdout is {"event": "listening", "port": N}.

The script is a JSON file (--script), read again whenever it is replaced, so a test may change
it between requests:
  {"routes": {"POST /v1/auth/login": [REPLY, ...], ...}, "default": REPLY}
A route is the method and the raw request path. Its replies are used in turn; the last one
again and again. A request without a route gets "default" (404 when there is none). A REPLY:
  status       status code (200)
  reason       reason phrase ("Scripted")
  headers      [[name, value], ...] added to the head
  body_hex     the body as hex; "repeat" sends it that many times
  delay_ms     wait this long before the head
  stall_after  send only this many body bytes, then nothing until the client goes
  close_after  send only this many body bytes, then close the connection
  no_length    no Content-Length: the body ends when the connection closes

Every request is appended to --record as one JSON line, {"event": "request", "method": ...,
"path_hex", "headers_hex", "body_hex"}: the raw path, the head's header lines ("Name: value\\n"
each) and the body, as hex.

With --upgrade-to PORT, a request carrying "Upgrade: websocket" is not answered from the script:
its head goes byte for byte to that loopback port (a relay peer) and the bytes are relayed both
ways until either side closes, so one address serves the broker's routes and the relay.
"""

import argparse
import json
import os
import select
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import warnings
from http.server import BaseHTTPRequestHandler

# How long a stalled reply keeps the connection before it gives up on the client.
STALL_SECONDS = 120
MAX_REQUEST_BODY = 16 * 1024 * 1024


class Script:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.key = None
        self.routes = {}
        self.default = {"status": 404, "body_hex": b'{"error":"no route"}'.hex()}
        self.used = {}

    def reply_for(self, route):
        with self.lock:
            self.reload()
            replies = self.routes.get(route)
            if not replies:
                return self.default
            n = self.used.get(route, 0)
            self.used[route] = n + 1
            return replies[min(n, len(replies) - 1)]

    def reload(self):
        try:
            st = os.stat(self.path)
        except OSError:
            return
        key = (st.st_ino, st.st_mtime_ns, st.st_size)
        if key == self.key:
            return
        with open(self.path) as f:
            script = json.load(f)
        self.key = key
        self.routes = script.get("routes", {})
        if "default" in script:
            self.default = script["default"]
        self.used = {}


class TeeReader:
    """Keeps the bytes of the request head as read, for --upgrade-to."""

    def __init__(self, raw):
        self.raw = raw
        self.seen = bytearray()

    def readline(self, *args):
        line = self.raw.readline(*args)
        self.seen += line
        return line

    def __getattr__(self, name):
        return getattr(self.raw, name)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "broker-peer"

    def handle_one_request(self):
        if self.server.upgrade_to is not None and not isinstance(self.rfile, TeeReader):
            self.rfile = TeeReader(self.rfile)
        if isinstance(self.rfile, TeeReader):
            self.rfile.seen.clear()
        super().handle_one_request()

    def setup(self):
        tls = self.server.tls
        if tls is not None:
            try:
                self.request = tls.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError):
                # The client refused us (or we it); the test reads the client's side of it.
                self.request.close()
                raise
        super().setup()

    def log_message(self, *args):
        pass

    def handle_request(self):
        if self.server.upgrade_to is not None and "websocket" in (self.headers.get("Upgrade") or "").lower():
            self.forward_upgrade()
            return
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_REQUEST_BODY:
            self.close_connection = True
            return
        body = self.rfile.read(length) if length else b""
        head = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
        self.server.record(self.command, self.path, head, body)
        self.reply(self.server.script.reply_for(self.command + " " + self.path))

    do_GET = handle_request
    do_POST = handle_request
    do_PUT = handle_request
    do_DELETE = handle_request

    def reply(self, r):
        body = bytes.fromhex(r.get("body_hex", "")) * int(r.get("repeat", 1))
        if r.get("delay_ms"):
            time.sleep(r["delay_ms"] / 1000)
        lines = ["HTTP/1.1 %d %s" % (r.get("status", 200), r.get("reason", "Scripted"))]
        for name, value in r.get("headers", []):
            lines.append("%s: %s" % (name, value))
        if r.get("no_length"):
            self.close_connection = True
        else:
            lines.append("Content-Length: %d" % len(body))
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        if "stall_after" in r:
            self.wfile.write(head + body[:r["stall_after"]])
            self.wfile.flush()
            self.stall()
            return
        if "close_after" in r:
            self.wfile.write(head + body[:r["close_after"]])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(head + body)
        self.wfile.flush()

    def forward_upgrade(self):
        """Hands the connection to the relay peer: its head as received, then bytes both ways."""
        self.close_connection = True
        head = bytes(self.rfile.seen)
        self.server.record(self.command, self.path, "".join("%s: %s\n" % (k, v) for k, v in self.headers.items()), b"")
        try:
            upstream = socket.create_connection(("127.0.0.1", self.server.upgrade_to))
        except OSError:
            return
        # A WebSocket client sends nothing past the head before the answer, so nothing is
        # left in our read buffer.
        upstream.sendall(head)

        def pump_up():
            try:
                while True:
                    data = self.rfile.raw.read1(65536)
                    if not data:
                        break
                    upstream.sendall(data)
            except (OSError, ValueError):
                pass
            try:
                upstream.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        up = threading.Thread(target=pump_up, daemon=True)
        up.start()
        try:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                self.wfile.write(data)
                self.wfile.flush()
        except OSError:
            pass
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        up.join(timeout=5)
        upstream.close()

    def stall(self):
        """Sends nothing more; returns once the client closes (or after STALL_SECONDS)."""
        self.close_connection = True
        deadline = time.monotonic() + STALL_SECONDS
        sock = self.connection
        while time.monotonic() < deadline:
            readable, _, _ = select.select([sock], [], [], 0.2)
            if readable:
                try:
                    if not sock.recv(65536):
                        return
                except (OSError, ssl.SSLError):
                    return


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, args):
        self.address_family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
        super().__init__((args.host, args.port), Handler)
        self.script = Script(args.script)
        self.tls = make_tls_context(args) if args.cert else None
        self.upgrade_to = args.upgrade_to
        self.out = open(args.record, "a", buffering=1)
        self.record_lock = threading.Lock()

    def record(self, method, path, head, body):
        line = json.dumps({"event": "request", "method": method, "path_hex": path.encode("latin-1").hex(),
                           "headers_hex": head.encode("latin-1").hex(), "body_hex": body.hex()},
                          separators=(",", ":"))
        with self.record_lock:
            self.out.write(line + "\n")
            self.out.flush()

    def handle_error(self, request, client_address):
        pass


def make_tls_context(args):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    if args.tls_max == "1.1":
        # OpenSSL 3 refuses TLS 1.1 at its default security level.
        ctx.set_ciphers("ALL:@SECLEVEL=0")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            ctx.minimum_version = ssl.TLSVersion.TLSv1_1
            ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    return ctx


def exit_with_parent():
    """A test that dies without stopping its peer must not leave it behind."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert", help="PEM certificate chain; enables TLS")
    p.add_argument("--key", help="PEM private key of --cert")
    p.add_argument("--tls-max", choices=["1.1"], help="offer only this TLS version")
    p.add_argument("--script", required=True, help="JSON script file")
    p.add_argument("--record", required=True, help="file that receives the request lines")
    p.add_argument("--upgrade-to", type=int, help="loopback port that WebSocket upgrades are forwarded to")
    args = p.parse_args(argv)
    server = Server(args)
    threading.Thread(target=exit_with_parent, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print(json.dumps({"event": "listening", "port": server.server_address[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
