#!/usr/bin/env python3
"""bench/zmodem/run.py - the ZMODEM engine against lrzsz, wall time and CPU.

    bench/zmodem/run.py [--zmd ZMD] [--mib 16] [--runs 3]
                        [--line-mib 1] [--baud 115200] [--only pty|line]

Without --zmd it builds the zmd tool optimised in build-bench-xmd first.

pty: MIB of random bytes over a fresh socat pty pair: the engine sending to
rz, sz sending to the engine, and sz to rz, in rounds that interleave them;
medians of wall time and of the CPU time of each end per MiB. lrzsz runs
behind socat; its CPU is that of sz or rz alone, the engine's that of zmd.

line: LINE_MIB through the project's relay limited to BAUD, the four
pairings at once (each on its own relay): efficiency is the file's bytes
over the wall time, against the line rate of BAUD / 10 bytes a second.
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
import run as xm  # noqa: E402  (the XMODEM benchmark's line, process and CPU helpers)


class End(xm.End):
    """One end: ('zmd', args) runs the engine, ('lrz', cmd) lrzsz behind socat."""

    def __init__(self, kind, args):
        # the engine's kind as the XMODEM benchmark knows its own tools
        super().__init__("xmd" if kind == "zmd" else kind, args)

    def start(self, zmd, dev, d, files, tag):
        self.launch(([zmd] + self.args if self.kind == "xmd" else [self.args]) + files, dev, d, tag)


def transfer(zmd, data, sender, receiver, timeout, baud=0):
    d = tempfile.mkdtemp(prefix="rq5zb")
    procs = []
    try:
        src, dst = os.path.join(d, "src"), os.path.join(d, "dst")
        os.mkdir(src)
        os.mkdir(dst)
        with open(os.path.join(src, "in.bin"), "wb") as f:
            f.write(data)
        line, a, b = xm.line_pair(d, baud)
        procs.append(line)
        receiver.start(zmd, a, dst, [], "recv")
        sender.start(zmd, b, src, ["in.bin"], "send")
        procs += [receiver.p, sender.p]
        rs, rr, wall = xm.finish(sender, receiver, timeout)
        with open(os.path.join(dst, "in.bin"), "rb") as f:
            got = f.read()
        if rs or rr or got != data:
            raise RuntimeError("transfer failed: sender %s receiver %s" % (rs, rr))
        return wall, sender.cpu, receiver.cpu
    finally:
        for p in procs:
            xm.stop(p)
        shutil.rmtree(d, ignore_errors=True)


PAIRS = [
    ("zmd send -> rz", lambda: End("zmd", ["send"]), lambda: End("lrz", "rz")),
    ("sz -> zmd recv", lambda: End("lrz", "sz"), lambda: End("zmd", ["recv"])),
    ("sz -> rz", lambda: End("lrz", "sz"), lambda: End("lrz", "rz")),
]


def bench_pty(a, zmd):
    data = os.urandom(a.mib << 20)
    print("pty pair, %d MiB random, medians of %d rounds" % (a.mib, a.runs))
    print("%-20s %8s %8s %14s %14s" % ("", "wall s", "MB/s", "send CPU s/MiB", "recv CPU s/MiB"))
    res = {name: [] for name, _, _ in PAIRS}
    for _ in range(a.runs):
        for name, snd, rcv in PAIRS:
            res[name].append(transfer(zmd, data, snd(), rcv(), 600))
    for name, _, _ in PAIRS:
        w = statistics.median(r[0] for r in res[name])
        cs = statistics.median(r[1] for r in res[name]) / a.mib
        cr = statistics.median(r[2] for r in res[name]) / a.mib
        print("%-20s %8.2f %8.2f %14.4f %14.4f" % (name, w, len(data) / w / 1e6, cs, cr))
    sys.stdout.flush()


def bench_line(a, zmd):
    data = os.urandom(int(a.line_mib * (1 << 20)))
    rate = a.baud / 10
    rows = PAIRS + [("zmd send -> zmd recv", lambda: End("zmd", ["send"]), lambda: End("zmd", ["recv"]))]
    xm.line_table("relay at %d baud (%d B/s), %g MiB random" % (a.baud, rate, a.line_mib),
                  [(name, lambda snd=snd, rcv=rcv: transfer(zmd, data, snd(), rcv(), 3600, a.baud))
                   for name, snd, rcv in rows], len(data), rate, 24)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--zmd")
    ap.add_argument("--mib", type=int, default=16)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--line-mib", type=float, default=1)
    ap.add_argument("--baud", type=int, default=115200)
    ap.add_argument("--only", choices=("pty", "line"))
    a = ap.parse_args()
    for t in ("socat", "sz", "rz"):
        if not shutil.which(t):
            sys.exit("need " + t)
    if a.zmd:
        zmd = os.path.abspath(a.zmd)
    else:
        bdir = os.path.join(ROOT, "build-bench-xmd")
        subprocess.run(["cmake", "-S", ROOT, "-B", bdir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", bdir, "-j%d" % os.cpu_count(), "--target", "zmd"],
                       check=True, stdout=subprocess.DEVNULL)
        zmd = os.path.join(bdir, "zmd")
    if a.only != "line":
        bench_pty(a, zmd)
    if a.only != "pty":
        bench_line(a, zmd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
