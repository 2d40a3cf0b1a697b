#!/usr/bin/python3
"""The local workspace's session server: the session-server peer bridging channel 1 to Xvnc, and
answering every other channel the way a small real workspace would. A test peer, not a server.

  --workspace-dir DIR      uploads land in DIR/uploads; DIR/download.txt is offered for download
                           a few seconds after each sign-in
  --workspace-display :N   the workspace's X display, whose clipboard (texts and PNG images) is
                           mirrored on channel 3
  (and every option of session_server.py; --bridge-rfb names the Xvnc)

Chat (channel 9) answers each message; a message that reads "print" also sends a one-page PDF to
the client's first printer (channel 2), as SIGUSR2 does for every connection, and one that reads
"sound" plays a short tone (channel 8).
Everything received is recorded as session_server.py records it, plus workspace_* events.
"""

import argparse
import base64
import json
import math
import os
import signal
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session_server as peer  # noqa: E402

ABILITIES = {"print": True, "clipboard_copy_out": True, "clipboard_paste_in": True,
             "file_download": True, "file_upload": True, "audio": True, "chat": True}
DOWNLOAD_AFTER_MS = 3000
CLIPBOARD_POLL_SECONDS = 0.5
# The client's own caps on what it sends: a longer text goes cut at a character boundary, a
# larger PNG not at all. The workspace sends no more than that either.
CLIPBOARD_TEXT_MAX = 1024 * 1024
CLIPBOARD_PNG_MAX = 1024 * 1024
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
TONE_HZ, TONE_RATE, TONE_MS, TONE_FRAME_MS = 440, 48000, 600, 20
HELP = 'Hello from the local workspace. Send "print" for a test page or "sound" for a tone.'


def tiny_pdf():
    """A valid one-page PDF that says hello, with its cross-reference offsets computed."""
    stream = b"BT /F1 24 Tf 72 720 Td (Hello from the local workspace) Tj ET"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
               b" /Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def tone_frames():
    """Channel-8 frames of a short sine tone, mono 16-bit PCM."""
    per_frame = TONE_RATE * TONE_FRAME_MS // 1000
    frames = []
    for seq in range(TONE_MS // TONE_FRAME_MS):
        pcm = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * TONE_HZ * (seq * per_frame + i) / TONE_RATE)))
                       for i in range(per_frame))
        frames.append(peer.compact({"seq": seq, "codec": "pcm_s16le", "sample_rate": TONE_RATE, "channels": 1,
                                    "samples_per_channel": per_frame, "payload_len": len(pcm), "payload": list(pcm)}))
    return frames


def safe_name(name):
    """A base name that stays inside the uploads folder."""
    base = os.path.basename(str(name).replace("\\", "/")).strip()
    base = "".join(c for c in base if c.isprintable())
    return base if base not in ("", ".", "..") else "upload.bin"


class Uploads(peer.FileServer):
    """Channel 4 as the peer answers it, with each finished upload saved in the uploads folder."""

    def __init__(self, server, conn):
        super().__init__(server, conn, {})
        self.parts = {}

    def on_offer_upload(self, msg):
        super().on_offer_upload(msg)
        self.parts[msg.get("transfer_id")] = bytearray()

    def on_chunk(self, msg):
        super().on_chunk(msg)
        part = self.parts.get(msg.get("transfer_id"))
        if part is not None:
            part += bytes(msg.get("data", []))

    def on_complete(self, msg):
        tid = msg.get("transfer_id")
        offer = self.uploads.get(tid, {}).get("offer", {})
        data = self.parts.pop(tid, None)
        super().on_complete(msg)
        if data is None or len(data) != offer.get("size"):
            return
        folder = os.path.join(self.server.workspace_dir, "uploads")
        os.makedirs(folder, exist_ok=True)
        name, n = safe_name(offer.get("filename", "upload.bin")), 1
        path = os.path.join(folder, name)
        while os.path.exists(path):
            n += 1
            stem, ext = os.path.splitext(name)
            path = os.path.join(folder, "%s (%d)%s" % (stem, n, ext))
        with open(path, "wb") as f:
            f.write(data)
        self.server.record("workspace_upload_saved", conn=self.conn.number, path=path, bytes=len(data))


def cut_utf8(data, cap):
    """The longest start of `data` of at most `cap` bytes that splits no UTF-8 character."""
    if len(data) <= cap:
        return data
    end = cap
    # A continuation byte just past the cut belongs to a character that would be split.
    while end > 0 and data[end] & 0xC0 == 0x80:
        end -= 1
    return data[:end]


def clipboard_event(kind, data):
    """What the record says of a clipboard item: its size, and the start of a text."""
    event = {"kind": kind, "bytes": len(data)}
    if kind == "text":
        event["text"] = cut_utf8(data, 200).decode("utf-8", "replace")
    return event


class Clipboard:
    """Channel 3 mirrored with the workspace display's clipboard through xclip: texts and PNG
    images, both ways."""

    def __init__(self, server, conn, display):
        self.server, self.conn, self.display = server, conn, display
        self.last = self.read()
        self.stopped = threading.Event()
        # A poll between the client's item arriving and xclip owning it would read the item before
        # and send it back as a new copy, over what the user just copied on the client.
        self.lock = threading.Lock()

    def xclip(self, *args, data=None):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(["xclip", "-selection", "clipboard", *args], input=data, env=env,
                              capture_output=True, timeout=5)

    def read(self):
        """(kind, bytes) of what the workspace's clipboard holds, as the client would send it;
        None when it holds nothing to send."""
        try:
            targets = self.xclip("-o", "-target", "TARGETS")
            if targets.returncode != 0:
                return None
            if "image/png" in targets.stdout.decode("utf-8", "replace").split():
                got = self.xclip("-o", "-target", "image/png")
                if got.returncode != 0 or len(got.stdout) > CLIPBOARD_PNG_MAX:
                    return None
                return ("png", got.stdout)
            got = self.xclip("-o", "-target", "UTF8_STRING")
        except (OSError, subprocess.TimeoutExpired):
            return None
        return ("text", cut_utf8(got.stdout, CLIPBOARD_TEXT_MAX)) if got.returncode == 0 else None

    def on_frame(self, payload):
        try:
            msg = json.loads(payload.decode("utf-8"))
            kind = msg.get("kind")
            data = base64.b64decode(msg["bytes"], validate=True) if kind in ("text", "png") else None
            if kind == "text":
                data.decode("utf-8")
        except (UnicodeDecodeError, ValueError, KeyError, TypeError, AttributeError):
            return
        if data is None or (kind == "png" and not data.startswith(PNG_SIGNATURE)):
            return
        target = ["-target", "image/png"] if kind == "png" else []
        with self.lock:
            self.last = (kind, data)
            try:
                # xclip stays as the selection's owner until something else copies.
                subprocess.Popen(["xclip", "-selection", "clipboard", *target, "-i"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=dict(os.environ, DISPLAY=self.display)).communicate(data, timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                return
            # The xclip left in the background takes the selection a moment after the command ends.
            for _ in range(40):
                if self.read() == (kind, data):
                    break
                time.sleep(0.05)
        self.server.record("workspace_clipboard_in", conn=self.conn.number, **clipboard_event(kind, data))

    def poll(self):
        while not self.stopped.wait(CLIPBOARD_POLL_SECONDS):
            with self.lock:
                now = self.read()
                if now is None or now == self.last:
                    continue
                self.last = now
            kind, data = now
            body = peer.compact({"kind": kind, "bytes": base64.b64encode(data).decode()})
            try:
                self.server.send_frame(self.conn, 3, body)
            except OSError:
                return
            self.server.record("workspace_clipboard_out", conn=self.conn.number, **clipboard_event(kind, data))


class Workspace(peer.SessionServer):
    def __init__(self, args, workspace_dir, display):
        super().__init__(args)
        self.workspace_dir = workspace_dir
        self.display = display
        self.script = [{"op": "read_hello"}, {"op": "welcome", "set": {"abilities": ABILITIES}},
                       {"op": "workspace", "rfb": args.bridge_rfb}]

    waited_signals = peer.WAITED_SIGNALS | {signal.SIGUSR2}

    def on_signal(self, sig):
        if sig != signal.SIGUSR2:
            return super().on_signal(sig)
        with self.connections_lock:
            connections = list(self.connections)
        for conn in connections:
            if getattr(conn, "printers", None) is not None:
                try:
                    self.send_print_job(conn)
                except OSError:
                    pass
        return True

    def op_workspace(self, conn, step):
        conn.files = Uploads(self, conn)
        conn.printers = []
        conn.jobs = 0
        conn.clipboard = Clipboard(self, conn, self.display) if self.display else None
        offer = threading.Timer(DOWNLOAD_AFTER_MS / 1000, self.offer_download, args=(conn,))
        offer.daemon = True
        offer.start()
        if conn.clipboard:
            threading.Thread(target=conn.clipboard.poll, daemon=True).start()
        try:
            self.op_bridge_rfb(conn, step)
        finally:
            offer.cancel()
            if conn.clipboard:
                conn.clipboard.stopped.set()

    def send_all(self, conn, channel, frames):
        for payload in frames:
            try:
                self.send_frame(conn, channel, payload)
            except OSError:
                return

    def offer_download(self, conn):
        path = os.path.join(self.workspace_dir, "download.txt")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            return
        frames = peer.FileServer.download_frames({"transfer_id": "welcome-1", "filename": "welcome.txt",
                                                  "data_hex": data.hex(), "chunk": 16384})
        self.send_all(conn, 4, frames)
        self.record("workspace_download_offered", conn=conn.number, bytes=len(data))

    def on_channel_frame(self, conn, channel, payload, step):
        if channel == 3 and conn.clipboard:
            conn.clipboard.on_frame(payload)
        elif channel == 2:
            self.on_printer_frame(conn, payload)
        elif channel == 9:
            self.on_chat(conn, payload)
        super().on_channel_frame(conn, channel, payload, step)

    def on_printer_frame(self, conn, payload):
        try:
            msg = json.loads(payload.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return
        if not isinstance(msg, dict):
            return
        if msg.get("op") == "announce":
            conn.printers = [p.get("id") for p in msg.get("printers", []) if isinstance(p, dict)]
        self.record("workspace_printer", conn=conn.number, op=msg.get("op"), job_id=msg.get("job_id"),
                    message=msg.get("message"))

    def chat_reply(self, conn, text):
        self.send_frame(conn, 9, peer.compact({"type": "chat_message", "from": "Local workspace", "to": "me",
                                               "text": text}))
        self.record("workspace_chat_answer", conn=conn.number, text=text)

    def on_chat(self, conn, payload):
        try:
            msg = json.loads(payload.decode("utf-8"))
            said = msg.get("text", "") if isinstance(msg, dict) else ""
        except (UnicodeDecodeError, ValueError):
            said = ""
        self.record("workspace_chat", conn=conn.number, text=said)
        word = str(said).strip().lower()
        try:
            if word == "print":
                self.chat_reply(conn, self.send_print_job(conn))
            elif word == "sound":
                self.send_all(conn, 8, tone_frames())
                self.chat_reply(conn, "Playing a short tone.")
            else:
                self.chat_reply(conn, 'You said "%s". %s' % (said, HELP))
        except OSError:
            pass

    def send_print_job(self, conn):
        if not conn.printers:
            return "No printer of yours has been announced, so there is nothing to print to."
        conn.jobs += 1
        job_id = "local-job-%d" % conn.jobs
        document = tiny_pdf()
        self.send_frame(conn, 2, peer.compact({"op": "job-request", "job_id": job_id, "printer_id": conn.printers[0],
                                               "mime_type": "application/pdf", "total_bytes": len(document),
                                               "title": "Local workspace test page", "options": {"copies": 1}}))
        self.send_frame(conn, 2, peer.compact({"op": "job-chunk", "job_id": job_id, "seq": 0,
                                               "data_b64": base64.b64encode(document).decode(), "last": True}))
        self.record("workspace_print_sent", conn=conn.number, job_id=job_id, printer_id=conn.printers[0])
        return "A test page is on its way to your printer."


def main(argv):
    own = argparse.ArgumentParser(add_help=False)
    own.add_argument("--workspace-dir", required=True)
    own.add_argument("--workspace-display")
    mine, rest = own.parse_known_args(argv)
    args = peer.parse_args(rest)
    if not args.bridge_rfb:
        sys.exit("workspace.py: --bridge-rfb is required")
    signal.pthread_sigmask(signal.SIG_BLOCK, Workspace.waited_signals)
    server = Workspace(args, mine.workspace_dir, mine.workspace_display)
    threading.Thread(target=peer.exit_with_parent, daemon=True).start()
    server.serve()


if __name__ == "__main__":
    main(sys.argv[1:])
