#!/usr/bin/env python3
"""plotflood - the numeric flood through the plot view beside the text view.

8 MiB of measurement lines (temp=..., hum=..., adc=...) go from the far end
of a socat pty pair to rq5term in a detached 80 x 25 tmux session, once
with the text view and once with the plot view on (RQ5TERM_PLOT=1), in
alternating rounds. The time runs from the first byte sent until the
closing line is on the screen: as text, or as the last values in the plot's
legend. The table gives medians.

  bench/plotflood.py [--mib 8] [--runs 3] [--bin build/rq5term] [--vt]

With --vt both run in VT mode.

Exit status 0 when the plot view took at most 1.5 times the text view's
time (median of the per-round ratios), else 1.
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ansiflood import Env, dismiss, median, shq, tmuxserver  # noqa: E402

LAST = b"temp=987654 hum=-123456 adc=777777"


def payload(mib):
    out = bytearray()
    i = 0
    while len(out) < mib << 20:
        i += 1
        out += b"temp=%d.%02d hum=%d.%d adc=%d\r\n" % (
            20 + i % 7, i * 37 % 100, 40 + i % 11, i % 10, i * 7919 % 1024)
    return bytes(out) + LAST + b"\r\n"


def ready(e):
    dismiss(e, ("Alt-H:Help", "PLOT"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mib", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--vt", action="store_true", help="both views in VT mode")
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "rq5term"))
    a = ap.parse_args()
    rq5 = os.path.realpath(a.bin)
    for t in ("tmux", "socat"):
        if not shutil.which(t):
            sys.exit("need " + t)
    work = tempfile.mkdtemp(prefix="plotflood.")
    server = tmuxserver(work)
    data = payload(a.mib)
    # the closing line as each view shows it
    kinds = {"text": ({}, LAST), "plot": ({"RQ5TERM_PLOT": "1"}, b"1 temp 987654 ")}
    times = {k: [] for k in kinds}
    cpus = {k: [] for k in kinds}
    n = 0
    try:
        env0 = {"TERM": "tmux-256color", "LANG": "C.UTF-8", "HOME": work, "RQ5TERM_COM1": "{dev}",
                "RQ5TERM_EMULATION": "vt" if a.vt else "ansi"}
        for r in range(a.runs):
            for name, (env, token) in kinds.items():
                n += 1
                e = Env(work, n, shq(rq5), dict(env0, **env))
                try:
                    ready(e)
                    wall, c = e.flood(data, token)
                    times[name].append(wall)
                    cpus[name].append(c)
                    print("round %d %-5s %.3f s wall, %.2f s cpu" % (r + 1, name, wall, c), file=sys.stderr)
                finally:
                    e.close()
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    lines = data.count(b"\n")
    print("\n%d MiB of numeric lines (%d bytes, %d lines), %s mode; medians of %d rounds"
          % (a.mib, len(data), lines, "VT" if a.vt else "ANSI", a.runs))
    print("%-6s %9s %9s" % ("view", "wall_s", "cpu_s"))
    for k in kinds:
        print("%-6s %9.3f %9.2f" % (k, median(times[k]), median(cpus[k])))
    ratio = median([p / t for p, t in zip(times["plot"], times["text"])])
    print("plot / text = %.2f (median of per-round ratios)" % ratio)
    ok = ratio <= 1.5
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
