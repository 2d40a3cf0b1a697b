#!/usr/bin/python3
"""A TCP proxy on loopback that holds every byte for a while in each direction, as a slow link
does: a test peer, not a network emulator. Order is kept; nothing is dropped.

  --port N        loopback port to listen on (0 picks one); the first line on stdout is
                  {"event": "listening", "port": N}
  --to HOST:PORT  where each connection goes (a loopback address)
  --delay-ms N    how long each byte is held, each way
"""

import argparse
import collections
import json
import os
import socket
import sys
import threading
import time


def relay(src, dst, delay):
    """Bytes read from src are written to dst `delay` seconds after they came."""
    pending = collections.deque()
    ready = threading.Condition()
    done = [False]

    def writer():
        while True:
            with ready:
                while not pending and not done[0]:
                    ready.wait()
                if not pending:
                    break
                due, data = pending.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                dst.sendall(data)
            except OSError:
                break
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    t = threading.Thread(target=writer, daemon=True)
    t.start()
    while True:
        try:
            data = src.recv(65536)
        except OSError:
            data = b""
        with ready:
            if not data:
                done[0] = True
            else:
                pending.append((time.monotonic() + delay, data))
            ready.notify()
        if not data:
            break
    t.join()


def serve(client, to, delay):
    try:
        upstream = socket.create_connection(to)
    except OSError:
        client.close()
        return
    for s in (client, upstream):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ways = [threading.Thread(target=relay, args=(client, upstream, delay), daemon=True),
            threading.Thread(target=relay, args=(upstream, client, delay), daemon=True)]
    for w in ways:
        w.start()
    for w in ways:
        w.join()
    client.close()
    upstream.close()


def exit_with_parent():
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--to", required=True)
    p.add_argument("--delay-ms", type=int, default=300)
    args = p.parse_args(argv)
    host, _, port = args.to.rpartition(":")
    if host not in ("127.0.0.1", "::1", "localhost"):
        print("delay_proxy: --to must be a loopback address", file=sys.stderr)
        return 2
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    print(json.dumps({"event": "listening", "port": listener.getsockname()[1]}), flush=True)
    threading.Thread(target=exit_with_parent, daemon=True).start()
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, (host, int(port)), args.delay_ms / 1000), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
