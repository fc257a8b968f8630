#!/usr/bin/env python3
"""bench/xmodem_term/run.py - file transfers through the whole program
against lrzsz: wall time and CPU.

    bench/xmodem_term/run.py [--bin build/rq5term] [--mib 10] [--runs 3]
                             [--only y|x]

MIB of random bytes with 1K blocks ("Ymodem") and 128-byte blocks
("Xmodem"), CRC-16: rq5term in tmux sending to rx (Alt-S), sx sending to
rq5term (Alt-R), and sx to rx, in rounds that interleave them, each
transfer on a fresh socat pty pair with lrzsz behind socat. Wall time runs
from the start of the lrzsz peer to its end (both ends for sx to rx).
CPU per MiB: rq5term's process (all its threads), the tmux server that
shows its screen, and sx or rx as the shell counts them. Medians of RUNS.

Behind socat, lrzsz reads and writes a socket, and socat does its work on
the pty. rq5term does that work itself, so each round also has sx to an rx
that reads and writes the pty itself ("rx on the tty"), as rq5term does:
its CPU is the receiving reference that does the same work. Only rx is
waited for: sx may wait in vain for the reply to its EOT, which rx's flush
on a pty can throw away.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))


class Cleanups:
    """What the test helpers expect of a test case: addCleanup."""

    def __init__(self):
        self.calls = []

    def addCleanup(self, f, *a):
        self.calls.append((f, a))

    def run(self):
        while self.calls:
            f, a = self.calls.pop()
            try:
                f(*a)
            except Exception as e:  # noqa: BLE001 - cleaning up regardless
                print("cleanup:", e, file=sys.stderr)


def tmuxpid(rig):
    return int(rig.tmux("display-message", "-p", "#{pid}").strip())


def through_rq5term(t, xmline, direction, onek, src, target, timeout):
    """One transfer with rq5term at one end: (wall s, rq5term CPU s, tmux
    CPU s, peer CPU s)."""
    t.newline()
    if direction == "send":
        t.start_send("y" if onek else "x", src)
        cmd = "rx -c out.bin"
    else:
        t.start_receive("crc", target)
        cmd = "sx %s%s" % ("-k " if onek else "", src)
    server = tmuxpid(t.rig)
    c0, s0 = xmline.cputime(t.pid), xmline.cputime(server)
    peer = t.start_peer(cmd)
    res = t.outcome(direction, timeout)
    st = peer.wait(timeout)
    c1, s1 = xmline.cputime(t.pid), xmline.cputime(server)
    if res != "ok" or st != 0:
        raise RuntimeError("%s %s: %s, peer %s" % (direction, cmd, res, st))
    return peer.end - peer.start, c1 - c0, s1 - s0, peer.cpu()


def lrzsz_only(xmline, d, onek, src, timeout):
    """sx to rx on a fresh pair: (wall s, sx CPU s, rx CPU s)."""
    line = xmline.Line(d, os.path.join(d, "ref-near"), os.path.join(d, "ref-far"))
    rdir = os.path.join(d, "ref")
    os.makedirs(rdir, exist_ok=True)
    try:
        recv = xmline.Peer(line.near, "rx -c out.bin", rdir)
        send = xmline.Peer(line.far, "sx %s%s" % ("-k " if onek else "", src), rdir)
        sst, rst = send.wait(timeout), recv.wait(timeout)
        if sst != 0 or rst != 0:
            raise RuntimeError("sx %s, rx %s" % (sst, rst))
        return max(send.end, recv.end) - send.start, send.cpu(), recv.cpu()
    finally:
        line.close()


def rx_on_tty(xmline, d, onek, src, timeout):
    """sx behind socat to rx on the pty itself: (wall s, rx CPU s)."""
    line = xmline.Line(d, os.path.join(d, "tty-near"), os.path.join(d, "tty-far"))
    sdir, rdir = os.path.join(d, "tty-send"), os.path.join(d, "tty")
    for p in (sdir, rdir):
        os.makedirs(p, exist_ok=True)
    send = None
    try:
        send = xmline.Peer(line.far, "sx %s%s" % ("-k " if onek else "", src), sdir)
        # rx asks at once and then only every 14 s: sx must be listening.
        xmline.wait_for(lambda: "receive command now" in open(os.path.join(sdir, ".log"), errors="replace").read(),
                        what="sx to be ready")
        recv = xmline.Peer(line.near, "rx -c out.bin", rdir, own_tty=True)
        if recv.wait(timeout) != 0:
            raise RuntimeError("rx on the tty failed")
        return recv.end - recv.start, recv.cpu()
    finally:
        if send:
            send.kill()
        line.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.environ.get("RQ5TERM_BIN", os.path.join(ROOT, "build", "rq5term")))
    ap.add_argument("--mib", type=int, default=10)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", choices=("y", "x"))
    a = ap.parse_args()
    os.environ["RQ5TERM_BIN"] = os.path.abspath(a.bin)
    import rq5e2e  # noqa: E402 - reads RQ5TERM_BIN
    import xmline  # noqa: E402

    d = tempfile.mkdtemp(prefix="rq5bench.")
    src = os.path.join(d, "src.bin")
    with open(src, "wb") as f:
        f.write(os.urandom(a.mib << 20))
    timeout = 30.0 + a.mib * 10.0
    cl = Cleanups()
    results = {}
    try:
        t = xmline.Term(cl)
        target = os.path.join(t.rig.dir, "got.bin")
        protos = [p for p in ("y", "x") if not a.only or p == a.only]
        for run in range(a.runs):
            for p in protos:
                onek = p == "y"
                r = results.setdefault(p, {"send": [], "receive": [], "lrzsz": [], "tty": []})
                r["send"].append(through_rq5term(t, xmline, "send", onek, src, target, timeout))
                os.unlink(os.path.join(t.peerdir, "out.bin"))
                r["receive"].append(through_rq5term(t, xmline, "receive", onek, src, target, timeout))
                os.unlink(target)
                r["lrzsz"].append(lrzsz_only(xmline, d, onek, src, timeout))
                os.unlink(os.path.join(d, "ref", "out.bin"))
                r["tty"].append(rx_on_tty(xmline, d, onek, src, timeout))
                os.unlink(os.path.join(d, "tty", "out.bin"))
                print("run %d %s done" % (run + 1, p), file=sys.stderr, flush=True)
    finally:
        cl.run()
        shutil.rmtree(d, ignore_errors=True)

    mib = float(a.mib)
    print("%d MiB random, CRC-16, medians of %d runs (CPU in s per MiB)" % (a.mib, a.runs))
    print("%-8s %-18s %8s %8s %10s %10s %10s" % ("blocks", "transfer", "wall s", "MB/s", "rq5term", "tmux", "lrzsz"))
    names = {"send": "rq5term -> rx", "receive": "sx -> rq5term", "lrzsz": "sx -> rx", "tty": "sx -> rx on the tty"}
    for p in results:
        for k in ("send", "receive", "lrzsz", "tty"):
            rows = results[p][k]
            wall = statistics.median(x[0] for x in rows)
            rate = (a.mib << 20) / wall / 1e6
            if k == "tty":
                cpu = "%10s %10s %10.3f" % ("-", "-", statistics.median(x[1] for x in rows) / mib)
            elif k == "lrzsz":
                cpu = "%10s %10s %10s" % ("-", "-", "%.3f+%.3f" % (
                    statistics.median(x[1] for x in rows) / mib, statistics.median(x[2] for x in rows) / mib))
            else:
                cpu = "%10.3f %10.3f %10.3f" % tuple(statistics.median(x[i] for x in rows) / mib for i in (1, 2, 3))
            print("%-8s %-18s %8.2f %8.2f %s" % ("1024" if p == "y" else "128", names[k], wall, rate, cpu))
    print("lrzsz column: the lrzsz end (sx+rx for sx -> rx; rx alone on the tty)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
