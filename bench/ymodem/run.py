#!/usr/bin/env python3
"""bench/ymodem/run.py - the YMODEM batch engine against lrzsz, beside the
XMODEM engine, wall time and CPU.

    bench/ymodem/run.py [--bin DIR] [--mib 16] [--runs 3]
                        [--line-mib 1] [--baud 115200] [--only pty|line]

Without --bin it builds the ymd and xmd tools optimised in
build-bench-xmd first.

pty: MIB of random bytes over a fresh socat pty pair, 1K blocks: the
engine sending to rb, sb sending to the engine, and sb to rb, in rounds
that interleave them; medians of wall time and of the CPU time of each end
per MiB (lrzsz's of sb or rb alone, behind socat).

line: LINE_MIB with 1K blocks through the project's relay limited to BAUD,
all pairings at once, each on its own relay: YMODEM-1K both ways against
lrzsz and against itself, sb to rb, and XMODEM-1K (xmd against rx and
itself) beside them; efficiency is the file's bytes over the wall time,
against the line rate of BAUD / 10 bytes a second.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "xmodem"))
import run as xb  # noqa: E402  the XMODEM benchmark's pieces


class End(xb.End):
    """One end: ("xmd", args) runs ymd or xmd, ('lrz', cmd) lrzsz behind
    socat. A receiving end runs in the directory `out`, a sending end in
    the one that holds the file."""

    def __init__(self, kind, args, send):
        super().__init__(kind, args)
        self.send = send

    def start(self, bindir, dev, d, tag):
        files = ["data.bin"] if self.send or self.args[0] == "xmd" else []
        cmd = [os.path.join(bindir, self.args[0])] + self.args[1:] if self.kind == "xmd" else [self.args]
        self.launch(cmd + files, dev, os.path.join(d, "in" if self.send else "out"), tag)


def transfer(bindir, data, sender, receiver, timeout, baud=0):
    d = tempfile.mkdtemp(prefix="rq5yb")
    procs = []
    try:
        os.mkdir(os.path.join(d, "in"))
        os.mkdir(os.path.join(d, "out"))
        with open(os.path.join(d, "in", "data.bin"), "wb") as f:
            f.write(data)
        line, a, b = xb.line_pair(d, baud)
        procs.append(line)
        receiver.start(bindir, a, d, "recv")
        sender.start(bindir, b, d, "send")
        procs += [receiver.p, sender.p]
        rs, rr, wall = xb.finish(sender, receiver, timeout)
        with open(os.path.join(d, "out", "data.bin"), "rb") as f:
            got = f.read()
        if rs or rr or got[:len(data)] != data:
            raise RuntimeError("transfer failed: sender %s receiver %s" % (rs, rr))
        return wall, sender.cpu, receiver.cpu
    finally:
        for p in procs:
            xb.stop(p)
        shutil.rmtree(d, ignore_errors=True)


def tool(*args, send):
    return lambda: End("xmd", list(args), send)   # "xmd": one of ours, CPU from wait4


def lrz(cmd, send):
    return lambda: End("lrz", cmd, send)


YMODEM = [
    ("ymd send -k -> rb", tool("ymd", "send", "-k", send=True), lrz("rb", False)),
    ("sb -k -> ymd recv", lrz("sb -k", True), tool("ymd", "recv", send=False)),
    ("sb -k -> rb", lrz("sb -k", True), lrz("rb", False)),
]


def bench_pty(a, bindir):
    data = os.urandom(a.mib << 20)
    print("pty pair, %d MiB random, YMODEM-1K, medians of %d rounds" % (a.mib, a.runs))
    print("%-24s %8s %8s %14s %14s" % ("", "wall s", "MB/s", "send CPU s/MiB", "recv CPU s/MiB"))
    res = {name: [] for name, _, _ in YMODEM}
    for _ in range(a.runs):
        for name, snd, rcv in YMODEM:
            res[name].append(transfer(bindir, data, snd(), rcv(), 1200))
    for name, _, _ in YMODEM:
        w = statistics.median(r[0] for r in res[name])
        cs = statistics.median(r[1] for r in res[name]) / a.mib
        cr = statistics.median(r[2] for r in res[name]) / a.mib
        print("%-24s %8.2f %8.2f %14.4f %14.4f" % (name, w, len(data) / w / 1e6, cs, cr))
    sys.stdout.flush()


def bench_line(a, bindir):
    data = os.urandom(int(a.line_mib * (1 << 20)))
    rate = a.baud / 10
    rows = YMODEM + [
        ("ymd send -k -> ymd recv", tool("ymd", "send", "-k", send=True), tool("ymd", "recv", send=False)),
        ("xmd send -k -> rx -c", tool("xmd", "send", "-k", send=True), lrz("rx -c data.bin", False)),
        ("xmd send -k -> xmd recv -c", tool("xmd", "send", "-k", send=True), tool("xmd", "recv", "-c", send=False)),
    ]
    xb.line_table("relay at %d baud (%d B/s), %g MiB random, 1K blocks" % (a.baud, rate, a.line_mib),
                  [(name, lambda snd=snd, rcv=rcv: transfer(bindir, data, snd(), rcv(), 3600, a.baud))
                   for name, snd, rcv in rows], len(data), rate, 28)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin")
    ap.add_argument("--mib", type=int, default=16)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--line-mib", type=float, default=1)
    ap.add_argument("--baud", type=int, default=115200)
    ap.add_argument("--only", choices=("pty", "line"))
    a = ap.parse_args()
    for t in ("socat", "sb", "rb", "rx"):
        if not shutil.which(t):
            sys.exit("need " + t)
    if a.bin:
        bindir = os.path.abspath(a.bin)
    else:
        bindir = os.path.join(ROOT, "build-bench-xmd")
        subprocess.run(["cmake", "-S", ROOT, "-B", bindir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", bindir, "-j%d" % os.cpu_count(), "--target", "xmd", "ymd"],
                       check=True, stdout=subprocess.DEVNULL)
    if a.only != "line":
        bench_pty(a, bindir)
    if a.only != "pty":
        bench_line(a, bindir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
