#!/usr/bin/python3
"""Scriptable session-server peer for client tests.

Listens on a loopback port (0 picks one), optionally under TLS, and runs a script of steps on
every accepted connection. It writes one JSON line per event to --record (or stdout): what it
received, what it checked, how TLS went. The first line on stdout is always
{"event": "listening", "port": N}.

A script is a JSON list of steps, each {"op": NAME, ...}. Ops:
  read_hello                  read one frame, record it and check it is the client's hello
  welcome  [omit, set]        send a welcome; "omit" drops members, "set" replaces or adds them;
                              records welcome_sent
  disconnect  reason [repeat] send a disconnect; the reason repeated "repeat" times
  ping  [n, ts_us]            send a ping
  pong  [n, ts_us]            send a pong
  control  msg                send any JSON value on channel 0
  frame  channel [text|hex] [version]   send one frame
  raw  hex                    send raw bytes
  sleep  ms                   wait that long before the next step
  close                       close the connection
  drain  [pongs]              record frames until the client closes, answering pings with pongs
                              unless "pongs" is false (also the end of every script)
  bridge_rfb  rfb [send] [end_after_ms]
                              join channel 1 to the RFB server at rfb ("host:port", loopback only)
                              until either side ends; pings are answered (not during a flood),
                              other frames recorded in brief; "send" lists {after_ms, channel, text|hex} frames sent
                              after the bridge opens; "end_after_ms" ends the connection then.
                              Records bridge_open, bridge_frame (channel, length, head_hex),
                              bridge_sent, then bridge_closed (ended_by rfb|client|server,
                              to_rfb_bytes, from_rfb_bytes) once the client has closed too; or
                              bridge_failed when the RFB server cannot be reached;
                              "record_payload" lists channels whose bridge_frame events carry
                              the whole payload as payload_hex (chat, audio); a "send" entry
                              with "for_ms" is a flood: its frame is sent again and again for
                              that long, as fast as the client takes it, between one
                              bridge_flood_start and one bridge_sent that gives the count;
                              "record_channels" (default all) limits bridge_frame to those
                              [files] answers the client's uploads on channel 4 (see FileServer);
                              a "send" entry may give "json" (sent compact) instead of text|hex,
                              or "file_download" (see FileServer.download_frames)
Channel-4 frames from the client are recorded as file_msg (kind, transfer_id and the scalar
fields; data_len for chunks; text, the whole payload, when it is at most 512 bytes) and channel-3
frames as clipboard_msg (text, the whole payload up to 4 MiB, and length) during drain and bridge.
Subclasses add ops by defining op_<name>(self, conn, step).

SIGUSR1 ends every open connection from the server side: the client reads end of stream.
--bridge-rfb HOST:PORT is short for the script read_hello, welcome, bridge_rfb.
"""

import argparse
import ipaddress
import json
import os
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import warnings

HEADER = struct.Struct(">BBI")
MAX_PAYLOAD = 16 * 1024 * 1024
DRAIN_SECONDS = 30
# One channel-1 frame per read of the RFB socket: big reads keep the frame count, and so the
# per-frame Python work, low.
BRIDGE_READ = 1024 * 1024
# How much of a payload the bridge records for frames it does not forward.
RECORD_PREFIX = 32
# The decimal text of each byte value, for chunk data arrays.
BYTE_TEXT = [str(i).encode() for i in range(256)]
# SIGUSR1 ends the open connections; SIGINT stops the peer.
WAITED_SIGNALS = {signal.SIGUSR1, signal.SIGINT}

DEFAULT_PREFERENCES = {
    "header_mode": "visible",
    "transfer_drawer_auto_open": True,
    "transfer_drawer_auto_close_ms": 1200,
    "popout_first": False,
    "client_instruction": "",
}

DEFAULT_WELCOME = {
    "type": "welcome",
    "geometry": [1024, 768],
    "channels": [0, 1, 2, 3, 4, 8, 9],
    "abilities": {"print": True, "audio": True},
    "encoder_preference": "zrle",
    "client_preferences": DEFAULT_PREFERENCES,
}


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def expected_hello(sid, cap):
    return compact({"type": "hello", "sid": sid, "cap": cap, "ver": 1, "encoder_preference": "zrle",
                    "client_preferences": DEFAULT_PREFERENCES})


def check_hello(payload):
    """Returns "ok" or the reason the payload is not the client's hello, byte for byte."""
    try:
        msg = json.loads(payload.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        return "not JSON: %s" % e
    if not isinstance(msg, dict) or msg.get("type") != "hello":
        return "not a hello"
    sid, cap = msg.get("sid"), msg.get("cap")
    if not isinstance(sid, str) or not isinstance(cap, str):
        return "sid and cap must be strings"
    if payload != expected_hello(sid, cap):
        return "differs from %s" % expected_hello(sid, cap).decode()
    return "ok"


def pong_for(payload):
    """The pong answering a ping payload, or None when the payload is not a ping."""
    try:
        msg = json.loads(payload.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    if not isinstance(msg, dict) or msg.get("type") != "ping" or "n" not in msg or "ts_us" not in msg:
        return None
    return compact({"type": "pong", "n": msg["n"], "ts_us": msg["ts_us"]})


def parse_loopback(address):
    """(host, port) of a loopback "host:port" or "[v6]:port", or None."""
    host, sep, port = address.rpartition(":")
    host = host[1:-1] if host.startswith("[") and host.endswith("]") else host
    if not sep or not port.isdigit() or not 0 < int(port) < 65536:
        return None
    if host == "localhost":
        return host, int(port)
    try:
        if not ipaddress.ip_address(host).is_loopback:
            return None
    except ValueError:
        return None
    return host, int(port)


class Connection:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.closed = False
        self.send_lock = threading.Lock()
        self.hang_up_lock = threading.Lock()
        self.hung_up = False
        self.on_hang_up = []
        self.drain_timer = None

    def recv_exact(self, count):
        data = bytearray(count)
        view = memoryview(data)
        got = 0
        while got < count:
            n = self.sock.recv_into(view[got:])
            if not n:
                return bytes(view[:got])
            got += n
        return bytes(data)

    def send(self, data):
        """Whole frames only: the bridge sends from several threads."""
        with self.send_lock:
            self.sock.sendall(data)

    def hang_up(self):
        """Ends the connection from the server side while a reader may still be blocked on it: the
        client reads end of stream, and the reader sees the client's own close. Should the client
        never close, the socket is shut down after DRAIN_SECONDS."""
        with self.hang_up_lock:
            if self.hung_up:
                return
            self.hung_up = True
            hooks = list(self.on_hang_up)
        for hook in hooks:
            hook()
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.drain_timer = threading.Timer(DRAIN_SECONDS, self.abort)
        self.drain_timer.daemon = True
        self.drain_timer.start()

    def abort(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def close(self):
        """Half-closes, then discards what the client still sends until it closes too: closing
        with unread data would reset the connection instead of ending it cleanly."""
        if self.closed:
            return
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_WR)
            self.sock.settimeout(DRAIN_SECONDS)
            while self.sock.recv(65536):
                pass
        except OSError:
            pass
        if self.drain_timer is not None:
            self.drain_timer.cancel()
        self.sock.close()


class Bridge:
    """Joins a client connection's channel 1 to an RFB server socket, one thread a direction."""

    def __init__(self, server, conn, rfb, step):
        self.server = server
        self.conn = conn
        self.rfb = rfb
        self.step = step
        self.lock = threading.Lock()
        self.ended = threading.Event()
        self.ended_by = None
        self.to_rfb = 0
        self.from_rfb = 0
        # While a flood holds the connection's send lock, a pong would wait for it and stop this
        # reader: the client, its replies unread, would stop reading the flood in turn.
        self.flooding = threading.Event()

    def end(self, side):
        """Records the first side to end and stops both directions."""
        with self.lock:
            if self.ended_by is not None:
                return
            self.ended_by = side
        self.ended.set()
        try:
            self.rfb.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        if side != "client":
            self.conn.hang_up()

    def run(self):
        self.conn.on_hang_up.append(lambda: self.end("server"))
        self.server.record("bridge_open", conn=self.conn.number, rfb=self.step["rfb"])
        threads = [threading.Thread(target=self.downlink, daemon=True),
                   threading.Thread(target=self.schedule, daemon=True)]
        for t in threads:
            t.start()
        try:
            self.uplink()
        finally:
            self.end("client")
            for t in threads:
                t.join()
            self.rfb.close()
            self.server.record("bridge_closed", conn=self.conn.number, ended_by=self.ended_by,
                               to_rfb_bytes=self.to_rfb, from_rfb_bytes=self.from_rfb)

    def uplink(self):
        """Client frames: channel 1 to the RFB server, pings answered, the rest recorded."""
        while True:
            got = self.server.receive_frame(self.conn)
            if got is None:
                return
            channel, payload = got
            if channel == 1:
                if self.ended.is_set():
                    continue
                try:
                    self.rfb.sendall(payload)
                except OSError:
                    self.end("rfb")
                    continue
                self.to_rfb += len(payload)
            elif channel == 0 and (pong := pong_for(payload)) is not None:
                if not self.ended.is_set() and not self.flooding.is_set():
                    self.server.send_frame(self.conn, 0, pong)
            else:
                whole = {"payload_hex": payload.hex()} if channel in self.step.get("record_payload", []) else {}
                if channel in self.step.get("record_channels", [channel]):
                    self.server.record("bridge_frame", conn=self.conn.number, channel=channel,
                                       length=len(payload), head_hex=payload[:RECORD_PREFIX].hex(), **whole)
                if not self.ended.is_set():
                    self.server.on_channel_frame(self.conn, channel, payload, self.step)

    def downlink(self):
        """RFB bytes to the client, one channel-1 frame per read, built in place behind a header."""
        buf = bytearray(HEADER.size + BRIDGE_READ)
        view = memoryview(buf)
        while True:
            try:
                n = self.rfb.recv_into(view[HEADER.size:])
            except OSError:
                n = 0
            if not n:
                return self.end("rfb")
            HEADER.pack_into(buf, 0, 1, 1, n)
            try:
                self.conn.send(view[:HEADER.size + n])
            except OSError:
                return self.end("client")
            self.from_rfb += n

    def schedule(self):
        """The scripted sends and the scripted end, each at its time after the bridge opened."""
        start = time.monotonic()
        actions = [(s["after_ms"], s) for s in self.step.get("send", [])]
        if "end_after_ms" in self.step:
            actions.append((self.step["end_after_ms"], None))
        for after_ms, send in sorted(actions, key=lambda a: a[0]):
            if self.ended.wait(max(0.0, start + after_ms / 1000 - time.monotonic())):
                return
            if send is None:
                return self.end("server")
            if "file_download" in send:
                frames = [(4, f) for f in FileServer.download_frames(send["file_download"])]
            elif "json" in send:
                frames = [(send["channel"], compact(send["json"]))]
            else:
                frames = [(send["channel"], bytes.fromhex(send["hex"]) if "hex" in send else send.get("text", "").encode())]
            for channel, payload in frames:
                count = 1
                try:
                    if "for_ms" in send:
                        count = self.flood(channel, payload, send["for_ms"])
                    else:
                        self.server.send_frame(self.conn, channel, payload)
                except OSError:
                    return
                self.server.record("bridge_sent", conn=self.conn.number, channel=channel, length=len(payload),
                                   count=count)

    def flood(self, channel, payload, for_ms):
        """Sends the frame again and again for for_ms, a batch a write; returns how many went."""
        frame = HEADER.pack(1, channel, len(payload)) + payload
        per_write = max(1, 65536 // len(frame))
        batch = frame * per_write
        self.server.record("bridge_flood_start", conn=self.conn.number, channel=channel, length=len(payload))
        until = time.monotonic() + for_ms / 1000
        sent = 0
        self.flooding.set()
        try:
            while time.monotonic() < until and not self.ended.is_set():
                self.conn.send(batch)
                sent += per_write
        finally:
            self.flooding.clear()
        return sent


class FileServer:
    """The server side of channel 4 for one connection: records what the client sends and, as the
    bridge step's "files" member says, answers its uploads:
      accept (default true)        answer offer-upload with accept; false: stay silent
      reject_offer REASON          answer offer-upload with reject instead
      ack (default true)           answer each chunk with its ack
      reject_after_chunks N, reject_reason R (default "server-aborted")
                                   reject the upload once N of its chunks arrived; later chunks
                                   are not acked
      complete (default true)      answer the client's complete with complete, success when the
                                   bytes match the offer's size and sha256
    Records upload_result (transfer_id, bytes, chunks, sha256, sha256_ok, client_success) on the
    client's complete."""

    def __init__(self, server, conn, options):
        self.server = server
        self.conn = conn
        self.options = options
        self.uploads = {}

    @staticmethod
    def download_frames(spec):
        """offer-download, chunks and complete for spec: transfer_id, filename, data_hex (or size
        and fill, a byte value), chunk (bytes a chunk, default 65536), declared_size, sha256
        (default the data's, lower case; "upper" for upper case), seqs (explicit chunk numbers),
        complete (default true; false leaves it out) and success (default true)."""
        import hashlib
        data = bytes.fromhex(spec["data_hex"]) if "data_hex" in spec else bytes([spec.get("fill", 0)]) * spec.get("size", 0)
        digest = hashlib.sha256(data).hexdigest()
        sha = spec.get("sha256", digest)
        if sha == "upper":
            sha = digest.upper()
        tid = spec.get("transfer_id", "t1")
        frames = [compact({"kind": "offer-download", "transfer_id": tid, "filename": spec.get("filename", "file.bin"),
                           "size": spec.get("declared_size", len(data)), "sha256": sha})]
        step = spec.get("chunk", 65536)
        pieces = [data[i:i + step] for i in range(0, len(data), step)]
        seqs = spec.get("seqs", list(range(len(pieces))))
        for seq, piece in zip(seqs, pieces):
            frames.append(b'{"kind":"chunk","transfer_id":' + compact(tid) + b',"seq":' + str(seq).encode() +
                          b',"data":[' + b",".join(BYTE_TEXT[b] for b in piece) + b"]}")
        if spec.get("complete", True):
            frames.append(compact({"kind": "complete", "transfer_id": tid, "success": spec.get("success", True)}))
        return frames

    def send(self, msg):
        self.server.send_frame(self.conn, 4, compact(msg))

    def on_frame(self, payload):
        try:
            msg = json.loads(payload.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            return self.server.record("file_msg", conn=self.conn.number, kind="invalid", error=str(e))
        if not isinstance(msg, dict):
            return self.server.record("file_msg", conn=self.conn.number, kind="invalid", error="not an object")
        fields = {k: v for k, v in msg.items() if k != "data" and not isinstance(v, (dict, list))}
        fields["event_kind"] = fields.pop("kind", None)
        if isinstance(msg.get("data"), list):
            fields["data_len"] = len(msg["data"])
        if len(payload) <= 512:
            fields["text"] = payload.decode("utf-8")
        kind = fields.pop("event_kind")
        self.server.record("file_msg", conn=self.conn.number, kind=kind, **fields)
        handler = getattr(self, "on_" + str(kind).replace("-", "_"), None)
        if handler is not None:
            handler(msg)

    def on_offer_upload(self, msg):
        import hashlib
        tid = msg.get("transfer_id")
        self.uploads[tid] = {"offer": msg, "hash": hashlib.sha256(), "bytes": 0, "chunks": 0, "rejected": False}
        if "reject_offer" in self.options:
            return self.send({"kind": "reject", "transfer_id": tid, "reason": self.options["reject_offer"]})
        if self.options.get("accept", True):
            self.send({"kind": "accept", "transfer_id": tid})

    def on_chunk(self, msg):
        up = self.uploads.get(msg.get("transfer_id"))
        if up is None or up["rejected"]:
            return
        data = bytes(msg.get("data", []))
        up["hash"].update(data)
        up["bytes"] += len(data)
        up["chunks"] += 1
        limit = self.options.get("reject_after_chunks")
        if limit is not None and up["chunks"] >= limit:
            up["rejected"] = True
            return self.send({"kind": "reject", "transfer_id": msg["transfer_id"],
                              "reason": self.options.get("reject_reason", "server-aborted")})
        if self.options.get("ack", True):
            self.send({"kind": "ack", "transfer_id": msg["transfer_id"], "seq": msg.get("seq")})

    def on_complete(self, msg):
        tid = msg.get("transfer_id")
        up = self.uploads.pop(tid, None)
        if up is None:
            return
        sha = up["hash"].hexdigest()
        ok = sha == up["offer"].get("sha256") and up["bytes"] == up["offer"].get("size")
        self.server.record("upload_result", conn=self.conn.number, transfer_id=tid, bytes=up["bytes"],
                           chunks=up["chunks"], sha256=sha, sha256_ok=ok, client_success=msg.get("success"))
        if up["rejected"] or not self.options.get("complete", True):
            return
        reply = {"kind": "complete", "transfer_id": tid, "success": ok}
        if not ok:
            reply["reason"] = "sha256-mismatch"
        self.send(reply)


class SessionServer:
    def __init__(self, args):
        self.args = args
        if args.bridge_rfb:
            self.script = [{"op": "read_hello"}, {"op": "welcome"}, {"op": "bridge_rfb", "rfb": args.bridge_rfb}]
        elif args.script:
            self.script = json.loads(args.script)
        else:
            self.script = [{"op": "read_hello"}, {"op": "welcome"}]
        self.out = open(args.record, "a", buffering=1) if args.record else sys.stdout
        self.lock = threading.Lock()
        self.tls = self.make_tls_context() if args.cert else None
        self.connections = set()
        self.connections_lock = threading.Lock()

    # --- recording -------------------------------------------------------------------------

    def record(self, event, **fields):
        line = json.dumps(dict(event=event, **fields), separators=(",", ":"))
        with self.lock:
            self.out.write(line + "\n")
            self.out.flush()

    # --- set-up ----------------------------------------------------------------------------

    def make_tls_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.args.cert, self.args.key)
        if self.args.tls_max == "1.1":
            # OpenSSL 3 refuses TLS 1.1 at its default security level.
            ctx.set_ciphers("ALL:@SECLEVEL=0")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                ctx.minimum_version = ssl.TLSVersion.TLSv1_1
                ctx.maximum_version = ssl.TLSVersion.TLSv1_1
        ctx.sni_callback = self.on_sni
        return ctx

    def on_sni(self, sslobj, name, ctx):
        sslobj.tessary_sni = name

    def serve(self):
        listener = socket.socket(socket.AF_INET6 if ":" in self.args.host else socket.AF_INET)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.args.host, self.args.port))
        listener.listen(16)
        threading.Thread(target=self.accept_loop, args=(listener,), daemon=True).start()
        print(json.dumps({"event": "listening", "port": listener.getsockname()[1]}), flush=True)
        while self.on_signal(signal.sigwait(self.waited_signals)):
            pass

    waited_signals = WAITED_SIGNALS

    def on_signal(self, sig):
        """SIGUSR1 ends every open connection; any other waited signal stops the peer."""
        if sig != signal.SIGUSR1:
            return False
        self.hang_up_all()
        return True

    def accept_loop(self, listener):
        number = 0
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=self.run_connection, args=(number, sock), daemon=True).start()
            number += 1

    # --- one connection --------------------------------------------------------------------

    def run_connection(self, number, sock):
        self.record("accepted", conn=number)
        if self.tls is not None:
            try:
                sock = self.tls.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.record("tls_error", conn=number, error=str(e))
                sock.close()
                return
            self.record("tls", conn=number, version=sock.version(), sni=getattr(sock, "tessary_sni", None))
        conn = Connection(number, sock)
        with self.connections_lock:
            self.connections.add(conn)
        try:
            for step in self.script:
                if conn.closed:
                    break
                getattr(self, "op_" + step["op"])(conn, step)
            if not conn.closed:
                self.op_drain(conn, {})
        except OSError as e:
            self.record("io_error", conn=number, error=str(e))
        finally:
            with self.connections_lock:
                self.connections.discard(conn)
            conn.close()
            self.record("closed", conn=number)

    def hang_up_all(self):
        with self.connections_lock:
            connections = list(self.connections)
        for conn in connections:
            conn.hang_up()

    def on_channel_frame(self, conn, channel, payload, step):
        """Records and answers channel-3 and channel-4 frames from the client."""
        if channel == 4:
            if getattr(conn, "files", None) is None:
                conn.files = FileServer(self, conn, step.get("files", {}))
            conn.files.on_frame(payload)
        elif channel == 3:
            text = payload[:4 * 1024 * 1024].decode("utf-8", "replace")
            self.record("clipboard_msg", conn=conn.number, length=len(payload), text=text)

    def read_frame(self, conn):
        """Reads and records one frame; returns (channel, payload) or None at end of stream."""
        got = self.receive_frame(conn)
        if got is not None:
            self.record("frame", conn=conn.number, channel=got[0], payload_hex=got[1].hex())
        return got

    def receive_frame(self, conn):
        """Reads one frame without recording it; a bad header or an early end is recorded."""
        header = conn.recv_exact(HEADER.size)
        if len(header) < HEADER.size:
            self.record("eof", conn=conn.number, header_bytes=len(header))
            return None
        version, channel, length = HEADER.unpack(header)
        if version != 1 or length > MAX_PAYLOAD:
            self.record("bad_header", conn=conn.number, header_hex=header.hex())
            return None
        payload = conn.recv_exact(length)
        if len(payload) < length:
            self.record("eof", conn=conn.number, header_bytes=HEADER.size)
            return None
        return channel, payload

    def send_frame(self, conn, channel, payload, version=1):
        conn.send(HEADER.pack(version, channel, len(payload)) + payload)

    # --- ops -------------------------------------------------------------------------------

    def op_read_hello(self, conn, step):
        got = self.read_frame(conn)
        if got is None:
            return conn.close()
        channel, payload = got
        verdict = check_hello(payload) if channel == 0 else "on channel %d" % channel
        self.record("hello_check", conn=conn.number, result=verdict)

    def op_welcome(self, conn, step):
        msg = dict(DEFAULT_WELCOME)
        for key in step.get("omit", []):
            msg.pop(key, None)
        msg.update(step.get("set", {}))
        self.send_frame(conn, 0, compact(msg))
        self.record("welcome_sent", conn=conn.number)

    def op_disconnect(self, conn, step):
        reason = step["reason"] * step.get("repeat", 1)
        self.send_frame(conn, 0, compact({"type": "disconnect", "reason": reason}))

    def op_ping(self, conn, step):
        self.send_frame(conn, 0, compact({"type": "ping", "n": step.get("n", 1), "ts_us": step.get("ts_us", 0)}))

    def op_pong(self, conn, step):
        self.send_frame(conn, 0, compact({"type": "pong", "n": step.get("n", 1), "ts_us": step.get("ts_us", 0)}))

    def op_control(self, conn, step):
        self.send_frame(conn, 0, compact(step["msg"]))

    def op_frame(self, conn, step):
        payload = bytes.fromhex(step["hex"]) if "hex" in step else step.get("text", "").encode()
        self.send_frame(conn, step["channel"], payload, step.get("version", 1))

    def op_raw(self, conn, step):
        conn.send(bytes.fromhex(step["hex"]))

    def op_sleep(self, conn, step):
        time.sleep(step["ms"] / 1000)

    def op_close(self, conn, step):
        conn.close()

    def op_drain(self, conn, step):
        # A long-lived client goes on pinging: answer, so it does not stall (unless the script
        # plays a server that has gone silent).
        pongs = step.get("pongs", True)
        while (got := self.read_frame(conn)) is not None:
            channel, payload = got
            if pongs and channel == 0 and not conn.hung_up and (pong := pong_for(payload)) is not None:
                self.send_frame(conn, 0, pong)
            elif channel in (3, 4) and not conn.hung_up:
                self.on_channel_frame(conn, channel, payload, step)
        conn.close()

    def op_bridge_rfb(self, conn, step):
        address = parse_loopback(step["rfb"])
        if address is None:
            self.record("bridge_failed", conn=conn.number, rfb=step["rfb"], error="not a loopback host:port")
            return conn.close()
        try:
            rfb = socket.create_connection(address)
        except OSError as e:
            self.record("bridge_failed", conn=conn.number, rfb=step["rfb"], error=str(e))
            return conn.close()
        for s in (rfb, conn.sock):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        Bridge(self, conn, rfb, step).run()
        conn.close()


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert", help="PEM certificate chain; enables TLS")
    p.add_argument("--key", help="PEM private key of --cert")
    p.add_argument("--tls-max", choices=["1.1"], help="offer only this TLS version")
    p.add_argument("--script", help="JSON list of steps run on every connection")
    p.add_argument("--bridge-rfb", metavar="HOST:PORT",
                   help="script read_hello, welcome, bridge_rfb to this RFB server (overrides --script)")
    p.add_argument("--record", help="file that receives the JSON event lines (default stdout)")
    return p.parse_args(argv)


def exit_with_parent():
    """A test that dies without stopping its peer must not leave it behind."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main(argv):
    # The kernel may hand a signal to any thread, and a Python handler runs only once the main
    # thread wakes: so every thread blocks these, and the main thread waits for them.
    signal.pthread_sigmask(signal.SIG_BLOCK, WAITED_SIGNALS)
    server = SessionServer(parse_args(argv))
    threading.Thread(target=exit_with_parent, daemon=True).start()
    server.serve()


if __name__ == "__main__":
    main(sys.argv[1:])
