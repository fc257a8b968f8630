#!/usr/bin/env python3
"""shareflood - the text flood with the line shared, beside the plain flood.

8 MiB of text lines go from the far end of a socat pty pair to rq5term in
a detached 80 x 25 tmux session: once alone, once with --socket and N
clients (plain sockets) that read all of it, in alternating rounds. The
time runs from the first byte sent until the closing line is on the screen
and every client has every byte; the clients' copies are compared. The
table gives medians of wall and CPU time and the program's peak RSS.

  bench/shareflood.py [--mib 8] [--runs 3] [--clients 4] [--bin build/rq5term]
"""

import argparse
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ansiflood import Env, median, shq, status, tmuxserver, tree  # noqa: E402

LAST = b"the last line of the shared flood"


def payload(mib):
    out = bytearray()
    i = 0
    while len(out) < mib << 20:
        out += b"%08d the quick brown fox jumps over the lazy dog\r\n" % i
        i += 1
    return bytes(out) + LAST + b"\r\n"


def peakrss(pids):
    return max(status(pids, "VmHWM"), default=0)


def reader(path, want, got, i):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    buf = bytearray()
    got[i] = (s, buf)
    while len(buf) < want:
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        buf += chunk


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mib", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "rq5term"))
    a = ap.parse_args()
    rq5 = os.path.realpath(a.bin)
    work = tempfile.mkdtemp(prefix="shareflood.")
    server = tmuxserver(work)
    data = payload(a.mib)
    kinds = ("alone", "shared")
    times = {k: [] for k in kinds}
    cpus = {k: [] for k in kinds}
    rss = {k: [] for k in kinds}
    n = 0
    try:
        env0 = {"TERM": "tmux-256color", "LANG": "C.UTF-8", "HOME": work, "RQ5TERM_COM1": "{dev}"}
        for r in range(a.runs):
            for name in kinds:
                n += 1
                path = os.path.join(work, "s%d.sock" % n)
                cmd = shq(rq5) + " --quiet" + (" --socket unix:" + shq(path) if name == "shared" else "")
                e = Env(work, n, cmd, env0)
                try:
                    e.wait(lambda: "4800" in e.screen(), "the status row")
                    got = [None] * a.clients
                    threads = []
                    if name == "shared":
                        for i in range(a.clients):
                            t = threading.Thread(target=reader, args=(path, len(data), got, i), daemon=True)
                            t.start()
                            threads.append(t)
                        e.wait(lambda: "Clients:%d" % a.clients in e.screen(), "the clients")
                    t0 = time.monotonic()
                    _, c = e.flood(data, LAST)
                    for t in threads:
                        t.join(120)
                    wall2 = time.monotonic() - t0
                    for i in range(len(threads)):
                        if bytes(got[i][1]) != data:
                            raise RuntimeError("client %d got %d bytes, not the flood" % (i, len(got[i][1])))
                        got[i][0].close()
                    times[name].append(wall2)
                    cpus[name].append(c)
                    rss[name].append(peakrss(tree(e.pane)))
                    print("round %d %-6s %.3f s wall, %.2f s cpu" % (r + 1, name, wall2, c), file=sys.stderr)
                finally:
                    e.close()
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("\n%d MiB of text; %d clients reading; medians of %d rounds" % (a.mib, a.clients, a.runs))
    print("%-7s %9s %9s %10s" % ("run", "wall_s", "cpu_s", "peak_kB"))
    for k in kinds:
        print("%-7s %9.3f %9.2f %10d" % (k, median(times[k]), median(cpus[k]), median(rss[k])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
