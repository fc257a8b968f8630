#!/usr/bin/env python3
"""bench/xmodem/run.py - the XMODEM engine against lrzsz, wall time and CPU.

    bench/xmodem/run.py [--xmd XMD] [--mib 10] [--runs 3]
                        [--line-mib 1] [--baud 115200] [--only pty|line]

Without --xmd it builds the xmd tool optimised in build-bench-xmd first.

pty: MIB of random bytes over a fresh socat pty pair, 1K and 128-byte
blocks: the engine sending to rx, sx sending to the engine, and sx to rx,
in rounds that interleave them; medians of wall time and of the CPU time
of each end per MiB. lrzsz runs behind socat (see the peers notes); its
CPU is that of sx or rx alone, the engine's that of the xmd process.

line: LINE_MIB with 1K blocks through the project's relay limited to BAUD,
the four pairings at once (each on its own relay): efficiency is the file's
bytes over the wall time, against the line rate of BAUD / 10 bytes a second.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
RELAY = os.path.join(ROOT, "tests", "tools", "relay.py")
ME = os.path.abspath(__file__)


def ru_main(argv):
    """--ru OUT CMD...: runs CMD and writes its user+system CPU seconds to OUT."""
    out, cmd = argv[0], argv[1:]
    p = subprocess.Popen(cmd)
    _, status, ru = os.wait4(p.pid, 0)
    with open(out, "w") as f:
        f.write("%.6f\n" % (ru.ru_utime + ru.ru_stime))
    return os.waitstatus_to_exitcode(status)


def waitfor(cond, timeout, what):
    end = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.01)


def spawn(args, cwd, env=None):
    return subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env, start_new_session=True)


def stop(p):
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGTERM)
        p.wait()


class End:
    """One end: ('xmd', args) runs the engine, ('lrz', cmd) lrzsz behind socat."""

    def __init__(self, kind, args):
        self.kind, self.args = kind, args

    def start(self, xmd, dev, d, file, tag):
        self.cpufile = os.path.join(d, tag + ".cpu")
        if self.kind == "xmd":
            env = dict(os.environ, RQ5TERM_COM1=dev)
            self.p = spawn([xmd] + self.args + [file], d, env)
        else:
            cmd = "%s %s --ru %s %s %s" % (sys.executable, ME, self.cpufile, self.args, file)
            self.p = spawn(["socat", dev, "SYSTEM:" + cmd], d)

    def wait(self, timeout):
        end = time.monotonic() + timeout
        while True:
            pid, status, ru = os.wait4(self.p.pid, os.WNOHANG)
            if pid:
                self.p.returncode = os.waitstatus_to_exitcode(status)
                break
            if time.monotonic() > end:
                stop(self.p)
                raise RuntimeError("a transfer hung")
            time.sleep(0.002)
        if self.kind == "xmd":
            self.cpu = ru.ru_utime + ru.ru_stime
        else:
            with open(self.cpufile) as f:
                self.cpu = float(f.read())
        return self.p.returncode


def transfer(xmd, data, sender, receiver, timeout, baud=0):
    d = tempfile.mkdtemp(prefix="rq5xb")
    procs = []
    try:
        with open(os.path.join(d, "in.bin"), "wb") as f:
            f.write(data)
        tag = os.path.basename(d)
        a, b = os.path.join(d, tag + "A"), os.path.join(d, tag + "B")
        if baud:
            line = spawn([sys.executable, RELAY, "--link-a", a, "--link-b", b, "--baud", str(baud)], d)
            waitfor(lambda: os.path.exists(a) and os.path.exists(b), 20, "the relay")
        else:
            log = os.path.join(d, "socat.log")
            with open(log, "w") as lf:
                line = subprocess.Popen(["socat", "-d", "-d", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                                        stdout=lf, stderr=lf, start_new_session=True)
            waitfor(lambda: "starting data transfer loop" in open(log).read(), 20, "socat")
        procs.append(line)
        t0 = time.monotonic()
        receiver.start(xmd, a, d, "out.bin", "recv")
        sender.start(xmd, b, d, "in.bin", "send")
        procs += [receiver.p, sender.p]
        rs = sender.wait(timeout)
        rr = receiver.wait(timeout)
        wall = time.monotonic() - t0
        with open(os.path.join(d, "out.bin"), "rb") as f:
            got = f.read()
        if rs or rr or got[:len(data)] != data:
            raise RuntimeError("transfer failed: sender %s receiver %s" % (rs, rr))
        return wall, sender.cpu, receiver.cpu
    finally:
        for p in procs:
            stop(p)
        shutil.rmtree(d, ignore_errors=True)


def pairings(k):
    kx, kl = (["-k"], " -k") if k else ([], "")
    return [
        ("xmd send%s -> rx -c" % kl, lambda: End("xmd", ["send"] + kx), lambda: End("lrz", "rx -c")),
        ("sx%s -> xmd recv -c" % kl, lambda: End("lrz", "sx" + kl), lambda: End("xmd", ["recv", "-c"])),
        ("sx%s -> rx -c" % kl, lambda: End("lrz", "sx" + kl), lambda: End("lrz", "rx -c")),
    ]


def bench_pty(a, xmd):
    mib = a.mib
    data = os.urandom(mib << 20)
    print("pty pair, %d MiB random, medians of %d rounds" % (mib, a.runs))
    print("%-24s %8s %8s %14s %14s" % ("", "wall s", "MB/s", "send CPU s/MiB", "recv CPU s/MiB"))
    for k in (1, 0):
        rows = pairings(k)
        res = {name: [] for name, _, _ in rows}
        for _ in range(a.runs):
            for name, snd, rcv in rows:
                res[name].append(transfer(xmd, data, snd(), rcv(), 600))
        for name, _, _ in rows:
            w = statistics.median(r[0] for r in res[name])
            cs = statistics.median(r[1] for r in res[name]) / mib
            cr = statistics.median(r[2] for r in res[name]) / mib
            print("%-24s %8.2f %8.2f %14.4f %14.4f" % (name, w, len(data) / w / 1e6, cs, cr))
        sys.stdout.flush()


def bench_line(a, xmd):
    import concurrent.futures
    data = os.urandom(int(a.line_mib * (1 << 20)))
    rate = a.baud / 10
    rows = pairings(1) + [("xmd send -k -> xmd recv -c", lambda: End("xmd", ["send", "-k"]),
                           lambda: End("xmd", ["recv", "-c"]))]
    print("relay at %d baud (%d B/s), %g MiB random, 1K blocks" % (a.baud, rate, a.line_mib))
    print("%-28s %8s %8s %10s" % ("", "wall s", "B/s", "of line"))
    with concurrent.futures.ThreadPoolExecutor(len(rows)) as ex:
        futs = [(name, ex.submit(transfer, xmd, data, snd(), rcv(), 3600, a.baud)) for name, snd, rcv in rows]
        for name, f in futs:
            w = f.result()[0]
            print("%-28s %8.2f %8.0f %9.1f%%" % (name, w, len(data) / w, 100 * len(data) / w / rate))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--ru":
        return ru_main(sys.argv[2:])
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--xmd")
    ap.add_argument("--mib", type=int, default=10)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--line-mib", type=float, default=1)
    ap.add_argument("--baud", type=int, default=115200)
    ap.add_argument("--only", choices=("pty", "line"))
    a = ap.parse_args()
    for t in ("socat", "sx", "rx"):
        if not shutil.which(t):
            sys.exit("need " + t)
    if a.xmd:
        xmd = os.path.abspath(a.xmd)
    else:
        bdir = os.path.join(ROOT, "build-bench-xmd")
        subprocess.run(["cmake", "-S", ROOT, "-B", bdir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", bdir, "-j%d" % os.cpu_count(), "--target", "xmd"],
                       check=True, stdout=subprocess.DEVNULL)
        xmd = os.path.join(bdir, "xmd")
    if a.only != "line":
        bench_pty(a, xmd)
    if a.only != "pty":
        bench_line(a, xmd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
