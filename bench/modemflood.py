#!/usr/bin/env python3
"""modemflood - a call through the emulated modem against a serial line.

rq5term runs in a detached 80 x 25 tmux session twice per round: once with
COM1 the emulated modem ("modem"), dialled to a socat listener on loopback
whose other side is a pty that the bench writes, and once with COM1 one end
of a socat pty pair. The same text flood goes in; the time runs from the
first byte until the closing line shows on the screen. Before the flood,
the call idles for 10 s: the program's CPU time and context switches over
that time are taken. Rounds interleave the two; the table gives medians.

  bench/modemflood.py [--mib 8] [--runs 3] [--bin build/rq5term]

Exit status 0 when the modem took at most 1.5 times the serial line's time
(median of the per-round ratios) and idled without CPU time, else 1.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def cpu(pid):
    f = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")


def switches(pid):
    n = 0
    for t in os.listdir("/proc/%d/task" % pid):
        for line in open("/proc/%d/task/%s/status" % (pid, t)):
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                n += int(line.split()[1])
    return n


def flood(rig, far, data):
    t0 = time.monotonic()
    far.write(data, timeout=300)
    rig.wait_screen(lambda rows: any("END-OF-FLOOD" in r for r in rows), "the closing line", timeout=300)
    return time.monotonic() - t0


def modem_round(rq5e2e, test_modem, data):
    d = tempfile.mkdtemp(prefix="rq5bench.")
    port = test_modem.free_port()
    st = test_modem.Station(d, "tcp-listen:%d,bind=127.0.0.1,reuseaddr" % port)
    r = rq5e2e.Rig(env={"RQ5TERM_COM1": "modem"}, com1=False, cwd=d)
    try:
        r.started()
        r.keys("M-d")
        r.wait_screen(lambda rows: any("Enter Dialnumber" in x for x in rows), "the dial window")
        r.type("127.0.0.1:%d" % port)
        r.keys("Enter")
        r.wait_screen(lambda rows: rows[24][71:79] == "  0 min ", "the call")
        pid = r.pid()
        c0, s0 = cpu(pid), switches(pid)
        time.sleep(10)
        idle = (cpu(pid) - c0, switches(pid) - s0)
        return flood(r, st, data), idle
    finally:
        r.close()
        st.close()
        shutil.rmtree(d, True)


def serial_round(rq5e2e, data):
    r = rq5e2e.Rig()
    try:
        r.started()
        return flood(r, r.pair, data)
    finally:
        r.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mib", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "rq5term"))
    a = ap.parse_args()
    os.environ["RQ5TERM_BIN"] = os.path.abspath(a.bin)
    import rq5e2e
    import test_modem
    rq5e2e.BIN = os.environ["RQ5TERM_BIN"]
    lines, size = [], 0
    while size < a.mib << 20:
        line = b"flood line %07d through the line\r\n" % len(lines)
        lines.append(line)
        size += len(line)
    data = b"".join(lines) + b"END-OF-FLOOD"
    modem, serial, ratios, idles = [], [], [], []
    for i in range(a.runs):
        m, idle = modem_round(rq5e2e, test_modem, data)
        s = serial_round(rq5e2e, data)
        modem.append(m)
        serial.append(s)
        ratios.append(m / s)
        idles.append(idle)
        print("round %d: modem %.2f s, serial %.2f s, idle call %.2f s CPU, %d switches in 10 s"
              % (i + 1, m, s, idle[0], idle[1]))
    ratio = statistics.median(ratios)
    idlecpu = max(x[0] for x in idles)
    print("%d MiB, medians of %d: modem %.2f s, serial %.2f s, ratio %.2f; idle CPU at most %.2f s"
          % (a.mib, a.runs, statistics.median(modem), statistics.median(serial), ratio, idlecpu))
    return 0 if ratio <= 1.5 and idlecpu < 0.05 else 1


if __name__ == "__main__":
    sys.exit(main())
