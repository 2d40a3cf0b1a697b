#!/usr/bin/python3
"""Reads another process's memory the way a hostile reader of it would, looking for secrets.

    memory_scan.py PID [NAME=present|absent ...] < SECRETS     (as root, or with ptrace rights)

SECRETS is one "name secret" pair a line (on stdin, so that no secret shows in a command line).
The process is stopped while its memory is read: every readable mapping that is writable or
anonymous, shared ones too, but no device, and of those only the pages present or swapped out
(a page never touched holds nothing, and reading it would make the process bigger). A secret
counts as found where 12 or more of its characters in a row are, as bytes or as 16-bit
characters (the toolkit's edit buffers). With expectations, prints one line saying what was
found, each unexpected hit and where it lies, and exits 1 when one is not met; without, prints
one JSON object:
  {"bytes": N, "regions": N, "seconds": S, "found": {"name": [HIT, ...], ...}}
a HIT being {"region": the maps line, "offset", "address", "wide", "piece": [begin, end) of the
secret's characters, "before", "after": the bytes around it, as hex}.
"""

import json
import os
import re
import signal
import struct
import sys
import time

PIECE = 12
# Any run of PIECE characters holds one of the secret's disjoint pieces of this length whole.
ANCHOR = PIECE // 2
PAGE = os.sysconf("SC_PAGE_SIZE")
CHUNK = 64 << 20
CONTEXT = 64


def regions(pid):
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            fields = line.split(None, 5)
            span, perms = fields[0], fields[1]
            path = fields[5].strip() if len(fields) > 5 else ""
            if perms[0] != "r" or path.startswith("[vvar") or path == "[vsyscall]" or path.startswith("/dev/"):
                continue
            # A read-only mapping of a file is that file's contents, not what the process made.
            if perms[1] != "w" and path and not path.startswith("["):
                continue
            begin, end = (int(x, 16) for x in span.split("-"))
            yield begin, end, line.rstrip("\n")


def resident_runs(pagemap, begin, end):
    """[begin, end) cut down to its runs of pages that are present or swapped out."""
    pagemap.seek(begin // PAGE * 8)
    entries = pagemap.read((end - begin) // PAGE * 8)
    run = None
    for i, (entry,) in enumerate(struct.iter_unpack("<Q", entries)):
        page = begin + i * PAGE
        if entry >> 62:
            if run is None:
                run = page
        elif run is not None:
            yield run, page
            run = None
    if run is not None:
        yield run, end


class Secret:
    def __init__(self, name, text, wide):
        self.name = name
        self.wide = wide
        self.unit = 2 if wide else 1
        self.chars = len(text)
        self.bytes = text.encode("utf-16-le") if wide else text.encode()

    def anchors(self):
        for i in range(0, self.chars - ANCHOR + 1, ANCHOR):
            yield i, self.bytes[i * self.unit:(i + ANCHOR) * self.unit]

    def char(self, i):
        return self.bytes[i * self.unit:(i + 1) * self.unit]

    def run_through(self, data, at, start):
        """The secret's characters [lo, hi) found in a row around its character `start` at `at`."""
        u = self.unit
        lo, hi = start, start + ANCHOR
        while lo > 0 and at - (start - lo + 1) * u >= 0 and \
                data[at - (start - lo + 1) * u:at - (start - lo) * u] == self.char(lo - 1):
            lo -= 1
        while hi < self.chars and at + (hi - start + 1) * u <= len(data) and \
                data[at + (hi - start) * u:at + (hi - start + 1) * u] == self.char(hi):
            hi += 1
        return lo, hi


def scan(pid, secrets):
    # One pass of one pattern over the memory for every anchor of every secret.
    anchors = {}
    for s in secrets:
        for start, anchor in s.anchors():
            anchors.setdefault(anchor, []).append((s, start))
    pattern = re.compile(b"|".join(re.escape(a) for a in sorted(anchors, key=len, reverse=True)))
    overlap = 2 * max(len(s.bytes) for s in secrets)
    found = {s.name: [] for s in secrets}
    seen = set()
    total = count = 0
    with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem, \
            open("/proc/%d/pagemap" % pid, "rb", buffering=0) as pagemap:
        for begin, end, line in regions(pid):
            count += 1
            for run_begin, run_end in resident_runs(pagemap, begin, end):
                pos = run_begin
                while pos < run_end:
                    size = min(CHUNK + overlap, run_end - pos)
                    try:
                        mem.seek(pos)
                        data = mem.read(size)
                    except OSError:
                        break
                    total += len(data)
                    for m in pattern.finditer(data):
                        for s, start in anchors[m.group()]:
                            lo, hi = s.run_through(data, m.start(), start)
                            where = pos + m.start() - (start - lo) * s.unit
                            if hi - lo < PIECE or (s.name, s.wide, where) in seen:
                                continue
                            seen.add((s.name, s.wide, where))
                            at, past = where - pos, where - pos + (hi - lo) * s.unit
                            found[s.name].append({
                                "region": line, "offset": where - begin, "address": hex(where), "wide": s.wide,
                                "piece": [lo, hi], "before": data[max(0, at - CONTEXT):at].hex(),
                                "after": data[past:past + CONTEXT].hex()})
                    if pos + size >= run_end:
                        break
                    pos += CHUNK
    return found, total, count


def wait_stopped(pid):
    """SIGSTOP takes a moment to reach every thread."""
    for _ in range(200):
        states = []
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            except OSError:
                pass
        if all(state in "tT" for state in states):
            return
        time.sleep(0.01)


def describe(hit):
    where = hit["region"].split(None, 5)
    name = where[5].strip() if len(where) > 5 else "anonymous"
    return "%s %s at %s (+%#x of %s %s), characters %d-%d; before: %r; after: %r" % (
        "as 16-bit characters" if hit["wide"] else "as bytes", hit["piece"][1] - hit["piece"][0], hit["address"],
        hit["offset"], where[0], name, hit["piece"][0], hit["piece"][1],
        bytes.fromhex(hit["before"])[-32:], bytes.fromhex(hit["after"])[:32])


def judge(result, expectations):
    met = True
    said = []
    for name, want in expectations:
        hits = result["found"].get(name, [])
        said.append("%s %d" % (name, len(hits)))
        if (want == "present") != bool(hits):
            met = False
            print("memory_scan: %s expected %s, found %d times" % (name, want, len(hits)))
            for hit in hits:
                print("  " + describe(hit))
    print("memory_scan: %s in %d MB of %d mappings, %.1f s" % (
        ", ".join(said), result["bytes"] >> 20, result["regions"], result["seconds"]))
    return met


def main(argv):
    pid = int(argv[1])
    expectations = [tuple(a.split("=", 1)) for a in argv[2:]]
    if any(len(e) != 2 or e[1] not in ("present", "absent") for e in expectations):
        sys.exit("memory_scan: expectations are NAME=present or NAME=absent")
    secrets = []
    for line in sys.stdin:
        name, _, text = line.strip().partition(" ")
        if len(text) < PIECE:
            sys.exit("memory_scan: a secret of fewer than %d characters" % PIECE)
        secrets += [Secret(name, text, False), Secret(name, text, True)]
    started = time.monotonic()
    os.kill(pid, signal.SIGSTOP)
    try:
        wait_stopped(pid)
        found, total, count = scan(pid, secrets)
    finally:
        os.kill(pid, signal.SIGCONT)
    result = {"bytes": total, "regions": count, "seconds": round(time.monotonic() - started, 2), "found": found}
    if not expectations:
        print(json.dumps(result))
    elif not judge(result, expectations):
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv)
