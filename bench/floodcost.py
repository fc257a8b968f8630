#!/usr/bin/env python3
"""floodcost - what a receive flood costs: wall time, CPU, system calls and
context switches per MiB, beside the pty's limit and picocom.

Each program runs as in bench/latency.py: on a pty of its own as its
terminal, which this script reads as fast as it can (nothing is drawn),
with the near end of a second pty as its line. 8 MiB of numbered text
lines and 8 MiB of random bytes (then the closing sequence of
bench/vtflood.py) go in at the far end; a flood ends when its closing
line has come out of the program's terminal. The limit is a reader that
takes the line as fast as it can and shows only the end mark (grep).
System calls are the reads and writes of all the program's threads
(/proc/PID/task/*/io), context switches the voluntary and involuntary ones.

  bench/floodcost.py [--bin build/rq5term] [--mib 8] [--runs 3]
                     [--floods text,random] [--progs "picocom,rq5term vt"]
"""

import argparse
import glob
import os
import random
import select
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ansiflood import textlines  # noqa: E402
from latency import Run  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")


def payloads(mib, token):
    size = mib << 20
    end = b"\x18\x1b\\\x07\x0f\x1b(B\x1b[0m\x1bc\r\n" + token + b"\r\n"
    return {"text": textlines(size) + end, "random": random.Random(1).randbytes(size) + end}


def counters(pid):
    """CPU ticks, read and write calls, context switches of all threads."""
    cpu = calls = cs = 0
    for t in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(t + "/stat") as f:
                st = f.read().rsplit(")", 1)[1].split()
            cpu += int(st[11]) + int(st[12])
            with open(t + "/io") as f:
                io = dict(line.split(": ") for line in f.read().splitlines())
            calls += int(io["syscr"]) + int(io["syscw"])
            with open(t + "/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt", "nonvoluntary_ctxt")):
                        cs += int(line.split()[1])
        except OSError:
            pass
    return cpu, calls, cs


def flood(argv, env, title, data, token):
    r = Run(argv, env)
    try:
        if title:
            r.screen_until(title)
            r.settle()
            os.write(r.tm, b" ")
        r.settle(0.5)
        c0 = counters(r.proc.pid)

        def writer():
            view = memoryview(data)
            while view:
                select.select([], [r.lm], [])
                view = view[os.write(r.lm, view[:65536]):]

        w = threading.Thread(target=writer, daemon=True)
        t0 = time.monotonic()
        w.start()
        t1 = r.screen_until(token, 300)
        c1 = counters(r.proc.pid)
        w.join()
        return t1 - t0, [b - a for a, b in zip(c0, c1)]
    finally:
        r.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "rq5term"))
    ap.add_argument("--mib", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--floods", default="text,random", help="the floods to run, of text,random")
    ap.add_argument("--progs", default="", help="programs besides the limit, by name (default all)")
    a = ap.parse_args()
    token = b"END-OF-FLOOD-%d" % os.getpid()
    pays = payloads(a.mib, token)
    rq5 = {"RQ5TERM_COM1": "{dev}", "RQ5TERM_BAUD": "115200", "HOME": "/nonexistent"}
    progs = [
        ("limit", ["sh", "-c", "stty -F {dev} raw -echo; exec grep -a --line-buffered %s {dev}" % token.decode()],
         {}, None),
        ("picocom", ["picocom", "-q", "-b", "115200", "{dev}"], {}, None),
        ("rq5term ansi", [a.bin, "--emulation", "ansi"], rq5, b"Version 3.0"),
        ("rq5term vt", [a.bin, "--emulation", "vt"], rq5, b"Version 3.0"),
    ]
    print("%-8s %-14s %8s %7s %12s %12s %12s" % ("flood", "program", "s", "/limit", "cpu s/MiB",
                                               "calls/MiB", "switches/MiB"))
    for kind, data in pays.items():
        if kind not in a.floods.split(","):
            continue
        limit = None
        for name, argv, env, title in progs:
            if a.progs and name != "limit" and name not in a.progs.split(","):
                continue
            runs = [flood(argv, env, title, data, token) for _ in range(a.runs)]
            s = statistics.median(t for t, _ in runs)
            cpu, calls, cs = (statistics.median(c[i] for _, c in runs) / a.mib for i in range(3))
            limit = limit or s
            print("%-8s %-14s %8.3f %7.2f %12.4f %12.0f %12.0f" % (kind, name, s, s / limit, cpu / HZ, calls, cs),
                  flush=True)


if __name__ == "__main__":
    sys.exit(main())
