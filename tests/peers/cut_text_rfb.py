#!/usr/bin/python3
"""An RFB 3.8 server that sends cut texts and nothing else: a test peer for the memory the client
spends on them, not a desktop.

  --port N         loopback port to listen on (0 picks one); the first line on stdout is
                   {"event": "listening", "port": N}
  --count N        ServerCutText messages sent to each viewer, one after the other, as fast as
                   it reads them unless --gap-ms
  --bytes N        the length of each (ISO-8859-1 bytes)
  --unit TEXT      what each is made of, repeated (encoded as ISO-8859-1), after its number
  --after-ms N     how long after the viewer's ClientInit the first is sent
  --gap-ms N       how long between one and the next (0: none)

The handshake offers security type None and a 64 x 64 screen; whatever the viewer sends later is
read and dropped, and no update is sent. Events on stdout: viewer (the handshake done),
cut_texts_start and cut_texts_sent (with the count), each with "t", seconds since the epoch.
"""

import argparse
import json
import socket
import struct
import sys
import threading
import time


def record(event, **fields):
    print(json.dumps({"event": event, "t": time.time(), **fields}), flush=True)


def read_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return bytes(data)


def drain(sock):
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


def serve(sock, args, text):
    try:
        sock.sendall(b"RFB 003.008\n")
        read_exact(sock, 12)
        sock.sendall(b"\x01\x01")
        read_exact(sock, 1)
        sock.sendall(struct.pack(">I", 0))
        read_exact(sock, 1)
        name = b"cut texts"
        pixel_format = bytes([32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0])
        sock.sendall(struct.pack(">HH", 64, 64) + pixel_format + struct.pack(">I", len(name)) + name)
        record("viewer")
        threading.Thread(target=drain, args=(sock,), daemon=True).start()
        time.sleep(args.after_ms / 1000)
        record("cut_texts_start", count=args.count, bytes=len(text))
        header = b"\x03\x00\x00\x00" + struct.pack(">I", len(text))
        for i in range(args.count):
            # Each a copy of its own: its number first.
            number = b"%d " % (i + 1)
            if i and args.gap_ms:
                time.sleep(args.gap_ms / 1000)
            sock.sendall(header + number)
            sock.sendall(memoryview(text)[len(number):])
        record("cut_texts_sent", count=args.count)
        # Held open: the session lasts until the client goes.
        drain(sock)
    except (OSError, EOFError):
        pass
    finally:
        sock.close()


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--count", type=int, default=40)
    p.add_argument("--bytes", type=int, default=16 * 1024 * 1024)
    p.add_argument("--unit", default="Grüße aus dem Arbeitsbereich. ")
    p.add_argument("--after-ms", type=int, default=5000)
    p.add_argument("--gap-ms", type=int, default=0)
    args = p.parse_args(argv)
    unit = args.unit.encode("latin-1")
    text = (unit * (args.bytes // len(unit) + 1))[: args.bytes]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen()
    record("listening", port=listener.getsockname()[1])
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, args, text), daemon=True).start()


if __name__ == "__main__":
    main(sys.argv[1:])
