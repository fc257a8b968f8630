#!/usr/bin/env python3
"""vtflood - the receive floods in VT mode and in ANSI mode beside picocom.

Four payloads go from the far end of a socat pty pair to each program,
alone in a detached 80 x 25 tmux session: 8 MiB of numbered text lines,
8 MiB of random bytes (then CAN, ST, BEL, SI, SGR 0 and RIS, so that every
terminal shows the closing line), the recorded htop stream
(tests/e2e/vtrec/htop.bin) repeated to 8 MiB, and 8 MiB of text lines in
24-bit colours (a colour for the number and one for the rest of each line;
the table gives its time beside the plain text's too). The time runs from the first
byte sent until the closing line shows on the screen. Programs: picocom,
rq5term --emulation ansi, rq5term --emulation vt; rounds interleave them
and the table gives medians, with each rq5term's median of per-round
ratios to picocom. Then the resident memory of rq5term in VT mode after
the text flood, which fills the scrollback.

  bench/vtflood.py [--mib 8] [--runs 3] [--bin build/rq5term]

Exit status 0 when both modes took at most half of picocom's time in every
payload, else 1.
"""

import argparse
import os
import random
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ansiflood import Env, dismiss, median, shq, status, textlines, tmuxserver, tree  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def payloads(mib, token):
    size = mib << 20
    chars = bytes(range(33, 127)) * 2
    rnd = random.Random(1)
    noise = rnd.randbytes(size)
    with open(os.path.join(HERE, "..", "tests", "e2e", "vtrec", "htop.bin"), "rb") as f:
        htop = f.read()
    htops = htop * (size // len(htop) + 1)
    end = b"\x18\x1b\\\x07\x0f\x1b(B\x1b[0m\x1bc\r\n" + token + b"\r\n"
    rgb = bytearray()
    i = 0
    while len(rgb) < size:
        i += 1
        rgb += b"\x1b[38;2;%d;%d;%dm%07d\x1b[38;2;%d;%d;%dm %s\x1b[m\r\n" % (
            i % 256, i * 7 % 256, i * 13 % 256, i, i * 3 % 256, 255 - i % 256, i * 5 % 256,
            chars[i % 37:i % 37 + 14 + (i * 7919) % 57])
    return {"text": textlines(size) + end, "random": noise + end, "htop": htops[:size] + end,
            "rgb": bytes(rgb[:size]) + end}


def rss(pids):
    return sum(status(pids, "VmRSS"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mib", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "rq5term"))
    a = ap.parse_args()
    rq5 = os.path.realpath(a.bin)
    for t in ("tmux", "socat", "picocom"):
        if not shutil.which(t):
            sys.exit("need " + t)
    work = tempfile.mkdtemp(prefix="vtflood.")
    server = tmuxserver(work)
    token = b"END-OF-VT-FLOOD-%d" % os.getpid()
    data = payloads(a.mib, token)
    progs = {"picocom": "picocom -q -b 115200 {dev}",
             "rq5term-ansi": shq(rq5) + " --emulation ansi",
             "rq5term-vt": shq(rq5) + " --emulation vt"}
    times = {(p, k): [] for p in progs for k in data}
    cpus = {(p, k): [] for p in progs for k in data}
    mem = []
    n = 0
    try:
        env0 = {"TERM": "tmux-256color", "LANG": "C.UTF-8", "HOME": work, "RQ5TERM_COM1": "{dev}"}
        for r in range(a.runs):
            for kind in data:
                for name, cmd in progs.items():
                    n += 1
                    e = Env(work, n, cmd, env0)
                    try:
                        if name.startswith("rq5term"):
                            dismiss(e)
                        else:
                            time.sleep(0.5)
                        wall, c = e.flood(data[kind], token)
                        times[name, kind].append(wall)
                        cpus[name, kind].append(c)
                        if name == "rq5term-vt" and kind == "text":
                            mem.append(rss(tree(e.pane)))
                        print("round %d %-6s %-12s %.3f s wall, %.2f s cpu" % (r + 1, kind, name, wall, c),
                              file=sys.stderr)
                    finally:
                        e.close()
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("\n%d MiB per payload; medians of %d rounds; ratio: median of per-round ratios to picocom"
          % (a.mib, a.runs))
    print("%-7s %-13s %9s %9s %7s" % ("payload", "program", "wall_s", "cpu_s", "ratio"))
    ok = True
    for kind in data:
        for name in progs:
            t = times[name, kind]
            ratio = median([x / y for x, y in zip(t, times["picocom", kind])])
            if name != "picocom" and ratio > 0.5:
                ok = False
            print("%-7s %-13s %9.3f %9.2f %7s" % (kind, name, median(t), median(cpus[name, kind]),
                                                 "-" if name == "picocom" else "%.2f" % ratio))
    for name in progs:
        print("%-13s 24-bit text beside plain text: %.2f" % (
            name, median([x / y for x, y in zip(times[name, "rgb"], times[name, "text"])])))
    if mem:
        print("rq5term-vt resident after the text flood (scrollback full): %d KiB (median)" % median(mem))
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
