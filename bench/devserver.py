#!/usr/bin/env python3
"""devserver - a serial port on a device server against the port itself.

rq5term runs in a detached 80 x 25 tmux session with COM1 one of:
  pty      one end of a socat pty pair (the bench is at the other end)
  raw      tcp:127.0.0.1:P, ser2net's tcp(nodelay) accepter on that end
  rfc2217  rfc2217:127.0.0.1:Q, ser2net's telnet(rfc2217),tcp(nodelay)
and in each the same work is timed: a text flood written at the far end
until its closing line shows on the screen, and a file of random bytes
in 1K blocks with CRC (sx -k to Alt-R, then Alt-S Ymodem to rx -c) from
the start of the lrzsz peer to its end. Rounds interleave the three; the
table gives medians and each line's rate against the pty's.

What ser2net itself can carry is measured beside them ("ser2net"): the
flood read from its raw accepter by a plain socket, and sx to rx -c
behind socat on its raw accepter. By default ser2net's chardelay is off
(--chardelay leaves it on): it waits two character times before sending
what the device gave, which at the line's speed is what an XMODEM block's
turn-around then measures.

  bench/devserver.py [--mb 10] [--xmodem-mib 1] [--runs 3] [--bin build/rq5term]

Exit status 0 when rfc2217 reached at least 90 % of the pty's rate, or
of what ser2net alone carries where that is less, in every measure
(medians), else 1.
"""

import argparse
import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

KINDS = ("pty", "raw", "rfc2217", "ser2net")
MEASURES = ("flood", "xmodem in", "xmodem out")


def ser2net_on_pair(rq5e2e, t2217, d, cl, options):
    """A pty pair with ser2net on its near end: (pair, rfc2217 port, raw port)."""
    pair = rq5e2e.PtyPair(d)
    cl.append(pair.close)
    port, rawport = t2217.free_port(), t2217.free_port()
    srv = t2217.Ser2net(d, pair.near, port, rawport, options)
    cl.append(srv.kill)
    return pair, port, rawport


def ser2net_alone(rq5e2e, xmline, t2217, data, src, options):
    """The flood and the transfers through ser2net's raw accepter with no
    terminal: a socket reading, and lrzsz behind socat."""
    d = tempfile.mkdtemp(prefix="rq5bench.")
    cl = []
    try:
        pair, port, rawport = ser2net_on_pair(rq5e2e, t2217, d, cl, options)
        s = socket.create_connection(("127.0.0.1", rawport))
        time.sleep(0.3)   # ser2net opens the device
        got = bytearray()
        t0 = time.monotonic()

        def reader():
            while not got.endswith(b"END-OF-FLOOD"):
                b = s.recv(1 << 16)
                if not b:
                    break
                got.extend(b[-16:] if len(got) > 16 else b)
        th = threading.Thread(target=reader)
        th.start()
        pair.write(data, timeout=300)
        th.join(300)
        flood = time.monotonic() - t0
        s.close()
        time.sleep(0.3)
        os.close(pair.fd)
        pair.fd = -1
        times = []
        peerdir = os.path.join(d, "peer")
        os.mkdir(peerdir)
        for first, second in (("sx -k " + src, "rx -c got.bin"), ("rx -c out.bin", "sx -k " + src)):
            # the receiver on the pty's side for "in", on the network's for "out"
            near = xmline.Peer(pair.far, first, peerdir)
            cl.append(near.kill)
            far = xmline.Peer("tcp:127.0.0.1:%d" % rawport, second, peerdir)
            cl.append(far.kill)
            recv = far if first.startswith("sx") else near
            if recv.wait(300) != 0:
                raise RuntimeError("ser2net alone: %s" % recv.cmd)
            times.append(recv.end - min(near.start, far.start))
            near.kill()
            far.kill()
            time.sleep(0.3)
        return flood, times[0], times[1]
    finally:
        for f in reversed(cl):
            f()
        shutil.rmtree(d, True)


def one_round(rq5e2e, xmline, t2217, kind, data, src, options):
    if kind == "ser2net":
        return ser2net_alone(rq5e2e, xmline, t2217, data, src, options)
    d = tempfile.mkdtemp(prefix="rq5bench.")
    cl = []
    try:
        if kind == "pty":
            rig = rq5e2e.Rig(cwd=d)
            cl.append(rig.close)
            pair = rig.pair
        else:
            pair, port, rawport = ser2net_on_pair(rq5e2e, t2217, d, cl, options)
            dev = "rfc2217:127.0.0.1:%d" % port if kind == "rfc2217" else "tcp:127.0.0.1:%d" % rawport
            rig = rq5e2e.Rig(env={"RQ5TERM_COM1": dev}, com1=False, cwd=d)
            cl.append(rig.close)
        rig.started()
        if kind != "pty":
            rig.wait_screen(lambda rows: ": connected" in "\n".join(rows), "the connection")
            rig.keys("M-c")   # the connection's messages off the screen
        t0 = time.monotonic()
        pair.write(data, timeout=300)
        rig.wait_screen(lambda rows: any("END-OF-FLOOD" in r for r in rows), "the closing line", timeout=300)
        flood = time.monotonic() - t0
        os.close(pair.fd)   # the transfers' peers take the far end
        pair.fd = -1
        peerdir = os.path.join(d, "peer")
        os.mkdir(peerdir)
        t = t2217.RemoteTerm(None, rig, pair.far, peerdir)
        t.test = type("T", (), {"addCleanup": lambda self, f, *a: cl.append(lambda: f(*a))})()
        times = []
        for direction in ("receive", "send"):
            if direction == "receive":
                t.start_receive("crc", os.path.join(d, "got.bin"))
                peer = t.start_peer("sx -k " + src)
            else:
                t.start_send("y", src)
                peer = t.start_peer("rx -c out.bin")
            res = t.outcome(direction, 300)
            if res != "ok" or peer.wait(300) != 0:
                raise RuntimeError("%s %s: %s" % (kind, direction, res))
            times.append(peer.end - peer.start)
        return flood, times[0], times[1]
    finally:
        for f in reversed(cl):
            f()
        shutil.rmtree(d, True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mb", type=int, default=10)
    ap.add_argument("--xmodem-mib", type=int, default=1)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "rq5term"))
    ap.add_argument("--chardelay", action="store_true",
                    help="leave ser2net's wait of two character times before it sends on (the default)")
    a = ap.parse_args()
    options = () if a.chardelay else ("chardelay: false",)
    os.environ["RQ5TERM_BIN"] = os.path.abspath(a.bin)
    import rq5e2e
    import test_rfc2217
    import xmline
    rq5e2e.BIN = os.environ["RQ5TERM_BIN"]
    lines, size = [], 0
    while size < a.mb * 1000000:
        line = b"flood line %07d through the device server\r\n" % len(lines)
        lines.append(line)
        size += len(line)
    data = b"".join(lines) + b"END-OF-FLOOD"
    d = tempfile.mkdtemp(prefix="rq5bench.")
    src = os.path.join(d, "src.bin")
    with open(src, "wb") as f:
        f.write(os.urandom(a.xmodem_mib << 20))
    sizes = {"flood": len(data), "xmodem in": a.xmodem_mib << 20, "xmodem out": a.xmodem_mib << 20}
    got = {k: {m: [] for m in MEASURES} for k in KINDS}
    try:
        for i in range(a.runs):
            for kind in KINDS:
                r = one_round(rq5e2e, xmline, test_rfc2217, kind, data, src, options)
                for m, s in zip(MEASURES, r):
                    got[kind][m].append(s)
                print("round %d %-8s flood %.2f s, xmodem in %.2f s, out %.2f s" % ((i + 1, kind) + r),
                      file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(d, True)
    print("%d MB text flood, %d MiB XMODEM-1K (CRC), medians of %d runs" % (a.mb, a.xmodem_mib, a.runs))
    print("%-8s %-11s %8s %8s %8s %8s" % ("line", "measure", "wall s", "MB/s", "of pty", "of raw"))
    ok = True
    for kind in KINDS:
        for m in MEASURES:
            wall = statistics.median(got[kind][m])
            share = statistics.median(got["pty"][m]) / wall
            raw = statistics.median(got["raw"][m]) / wall
            ceiling = max(statistics.median(got["pty"][m]), statistics.median(got["ser2net"][m]))
            if kind == "rfc2217" and ceiling / wall < 0.9:
                ok = False
            print("%-8s %-11s %8.2f %8.2f %7.0f%% %7.0f%%" % (kind, m, wall, sizes[m] / wall / 1e6, 100 * share,
                                                          100 * raw))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
