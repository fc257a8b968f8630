#!/usr/bin/env python3
"""bench/xmodem/run.py - the XMODEM engine against lrzsz, wall time and CPU.

    bench/xmodem/run.py [--xmd XMD] [--bin RQ5TERM] [--mib 10] [--runs 3]
                        [--line-mib 1] [--baud 115200,460800] [--only pty|line]

Without --xmd (--bin) it builds the xmd tool (rq5term) optimised in
build-bench-xmd first.

pty: MIB of random bytes over a fresh socat pty pair, 1K and 128-byte
blocks: the engine sending to rx, sx sending to the engine, and sx to rx,
in rounds that interleave them; medians of wall time and of the CPU time
of each end per MiB. lrzsz runs behind socat (see the peers notes); its
CPU is that of sx or rx alone, the engine's that of the xmd process. A
transfer's wall time runs from when both programs were started until both
have exited: for lrzsz the start and exit of sx or rx itself, not of the
socat around it (which stays half a second after its program is gone)
nor of the Python that starts it. The other runners take these pieces.

line: LINE_MIB with 1K blocks through the project's relay limited to each
BAUD, the pairings at once (each on its own relay): lrzsz and the engine
both ways, the engine against itself, rq5term against itself (each in a
tmux pane of its own, Alt-S Ymodem to Alt-R CRC), and the relay alone:
the same bytes as 1K blocks, each answered by an ACK (what the relay's
own turnaround leaves of the line for any XMODEM-1K pair), and as a plain
stream one way (the line rate). Efficiency is the file's
bytes over the wall time, against the nominal BAUD / 10 bytes a second
and against what the relay alone carried in the same run.
"""
import argparse
import concurrent.futures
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
    """--ru OUT CMD...: runs CMD and writes to OUT its user+system CPU
    seconds and the monotonic times of its start and of its exit."""
    out, cmd = argv[0], argv[1:]
    t0 = time.monotonic()
    p = subprocess.Popen(cmd)
    _, status, ru = os.wait4(p.pid, 0)
    t1 = time.monotonic()
    with open(out, "w") as f:
        f.write("%.6f %.6f %.6f\n" % (ru.ru_utime + ru.ru_stime, t0, t1))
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
    """One end: ('xmd', args) runs one of our tools, ('lrz', cmd) lrzsz
    behind socat; t0 and t1 are its program's start and exit."""

    def __init__(self, kind, args):
        self.kind, self.args = kind, args

    def launch(self, cmd, dev, cwd, tag):
        """Starts `cmd` (a list) in `cwd` on the line's end `dev`."""
        self.cpufile = os.path.join(cwd, tag + ".cpu")
        if self.kind == "xmd":
            self.t0 = time.monotonic()
            self.p = spawn(cmd, cwd, dict(os.environ, RQ5TERM_COM1=dev))
        else:
            ru = "%s %s --ru %s %s" % (sys.executable, ME, self.cpufile, " ".join(cmd))
            self.p = spawn(["socat", dev, "SYSTEM:" + ru], cwd)

    def start(self, xmd, dev, d, file, tag):
        self.launch(([xmd] + self.args if self.kind == "xmd" else [self.args]) + [file], dev, d, tag)

    def reaped(self):
        """True once the end's process has exited; then its CPU time, t1
        and returncode are there."""
        pid, status, ru = os.wait4(self.p.pid, os.WNOHANG)
        if not pid:
            return False
        self.t1 = time.monotonic()
        self.p.returncode = os.waitstatus_to_exitcode(status)
        if self.kind == "xmd":
            self.cpu = ru.ru_utime + ru.ru_stime
        else:
            with open(self.cpufile) as f:
                self.cpu, self.t0, self.t1 = (float(x) for x in f.read().split())
        return True


def finish(sender, receiver, timeout):
    """Waits for both ends at once, so that each one's exit is seen when
    it comes: (the sender's returncode, the receiver's, the wall time from
    when both programs were started until both had exited)."""
    end = time.monotonic() + timeout
    left = [sender, receiver]
    while left:
        left = [e for e in left if not e.reaped()]
        if left and time.monotonic() > end:
            for e in left:
                stop(e.p)
            raise RuntimeError("a transfer hung")
        if left:
            time.sleep(0.002)
    return (sender.p.returncode, receiver.p.returncode,
            max(sender.t1, receiver.t1) - max(sender.t0, receiver.t0))


def line_pair(d, baud=0):
    """A line in `d` between its ends A and B: the relay limited to `baud`,
    or with 0 a socat pty pair; ready when returned: (process, A, B)."""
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
    return line, a, b


def at_once(jobs):
    """Runs every (name, fn) at the same time: [(name, what fn returned)] in order."""
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as ex:
        futs = [(name, ex.submit(fn)) for name, fn in jobs]
        return [(name, f.result()) for name, f in futs]


def line_table(title, jobs, nbytes, rate, width):
    """Runs the (name, fn) jobs at once, each fn giving (wall s, ...) for
    nbytes, and prints each row's rate against the line's `rate` B/s."""
    print(title)
    print("%-*s %8s %8s %10s" % (width, "", "wall s", "B/s", "of line"))
    for name, r in at_once(jobs):
        w = r[0]
        print("%-*s %8.2f %8.0f %9.1f%%" % (width, name, w, nbytes / w, 100 * nbytes / w / rate))
    sys.stdout.flush()


def transfer(xmd, data, sender, receiver, timeout, baud=0):
    d = tempfile.mkdtemp(prefix="rq5xb")
    procs = []
    try:
        with open(os.path.join(d, "in.bin"), "wb") as f:
            f.write(data)
        line, a, b = line_pair(d, baud)
        procs.append(line)
        receiver.start(xmd, a, d, "out.bin", "recv")
        sender.start(xmd, b, d, "in.bin", "send")
        procs += [receiver.p, sender.p]
        rs, rr, wall = finish(sender, receiver, timeout)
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


def relay_alone(data, timeout, baud, blocks=False):
    """The bytes of `data` from B to A through the relay: a plain stream, or
    with `blocks` as XMODEM-1K's 1029-byte blocks, each answered by a
    one-byte ACK from A once it is whole (the relay's own turnaround, with
    no program at either end): (wall s, 0, 0)."""
    import threading
    d = tempfile.mkdtemp(prefix="rq5xb")
    line = None
    try:
        line, a, b = line_pair(d, baud)
        fa = os.open(a, os.O_RDWR | os.O_NOCTTY)
        fb = os.open(b, os.O_RDWR | os.O_NOCTTY)
        got = [0]
        end = time.monotonic() + timeout

        def reader():
            while got[0] < len(data) and time.monotonic() < end:
                got[0] += len(os.read(fa, 65536))

        def take(fd, n):
            while n > 0 and time.monotonic() < end:
                n -= len(os.read(fd, n))

        t0 = time.monotonic()
        if blocks:
            nblocks = (len(data) + 1023) // 1024
            for k in range(nblocks):
                os.write(fb, bytes((2, k & 255, 255 - (k & 255))) + data[k * 1024:(k + 1) * 1024].ljust(1024, b"\x1a")
                         + b"\0\0")
                take(fa, 1029)
                os.write(fa, b"\x06")
                take(fb, 1)
            got[0] = len(data) if time.monotonic() < end else 0
        else:
            t = threading.Thread(target=reader)
            t.start()
            view = memoryview(data)
            while view:
                view = view[os.write(fb, view[:4096]):]
            t.join()
        wall = time.monotonic() - t0
        os.close(fa)
        os.close(fb)
        if got[0] != len(data):
            raise RuntimeError("the relay carried %d of %d bytes" % (got[0], len(data)))
        return wall, 0.0, 0.0
    finally:
        if line:
            stop(line)
        shutil.rmtree(d, ignore_errors=True)


def term_to_term(data, timeout, baud):
    """rq5term in tmux sending (Alt-S Ymodem) to rq5term in tmux receiving
    (Alt-R CRC) through the relay: (wall s, sender CPU s, receiver CPU s).
    The sender waits first; the time runs from the receiver's start, which
    asks at once, until the received file is there."""
    import rq5e2e  # noqa: E402 - imported by bench_line
    import xmline  # noqa: E402
    import unittest
    d = tempfile.mkdtemp(prefix="rq5xb")
    cl = unittest.TestCase()   # for its cleanups, which the test helpers take
    line = None
    try:
        line, a, b = line_pair(d, baud)
        src, target = os.path.join(d, "in.bin"), os.path.join(d, "out.bin")
        with open(src, "wb") as f:
            f.write(data)
        ends = []
        for dev in (b, a):
            t = xmline.Term.__new__(xmline.Term)
            t.test = cl
            t.rig = rq5e2e.Rig(["-b", str(baud)], env={"RQ5TERM_COM1": dev}, com1=False, cwd=d)
            cl.addCleanup(t.rig.close)
            t.rig.started()
            t.pid = rq5e2e.wait_for(t.rig.pid, what="the program's process")
            ends.append(t)
        sender, receiver = ends
        sender.start_send("y", src)
        # As receiver.start_receive("crc", ...), but the time starts at the
        # Enter that sends the first C.
        r = receiver.rig
        r.keys("M-r")
        receiver.screen_has("-- Download --")
        r.keys("1")
        receiver.screen_has("Enter Filename and Path to Download")
        r.type(target)
        c0 = [xmline.cputime(t.pid) for t in ends]
        t0 = time.monotonic()
        r.keys("Enter")
        # A received file gets its name only once it is whole.
        waitfor(lambda: os.path.exists(target), timeout, "the received file")
        wall = time.monotonic() - t0
        c1 = [xmline.cputime(t.pid) for t in ends]
        res = (receiver.outcome("receive", timeout), sender.outcome("send", timeout))
        with open(target, "rb") as f:
            got = f.read()
        if res != ("ok", "ok") or got[:len(data)] != data:
            raise RuntimeError("rq5term to rq5term: %s" % (res,))
        return wall, c1[0] - c0[0], c1[1] - c0[1]
    finally:
        cl.doCleanups()
        if line:
            stop(line)
        shutil.rmtree(d, ignore_errors=True)


def bench_line(a, xmd, rq5term):
    os.environ["RQ5TERM_BIN"] = rq5term
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    import rq5e2e  # noqa: E402,F401 - reads RQ5TERM_BIN; sets its signals here, in the main thread
    data = os.urandom(int(a.line_mib * (1 << 20)))
    for baud in (int(b) for b in a.baud.split(",")):
        rate = baud / 10
        rows = [(name, lambda xmd, data, timeout, baud, snd=snd, rcv=rcv: transfer(xmd, data, snd(), rcv(), timeout,
                                                                                   baud))
                for name, snd, rcv in pairings(1) + [("xmd send -k -> xmd recv -c", lambda: End("xmd", ["send", "-k"]),
                                                      lambda: End("xmd", ["recv", "-c"]))]]
        rows += [("rq5term -> rq5term (tmux)", lambda xmd, data, timeout, baud: term_to_term(data, timeout, baud)),
                 ("relay alone (1K blocks+ACK)",
                  lambda xmd, data, timeout, baud: relay_alone(data, timeout, baud, True)),
                 ("relay alone (byte stream)", lambda xmd, data, timeout, baud: relay_alone(data, timeout, baud))]
        print("relay at %d baud (%d B/s nominal), %g MiB random, 1K blocks" % (baud, rate, a.line_mib))
        print("%-28s %8s %8s %9s %9s" % ("", "wall s", "B/s", "of line", "of relay"))
        res = at_once([(name, lambda run=run: run(xmd, data, 3600, baud)) for name, run in rows])
        walls = [(name, r[0]) for name, r in res]
        relay = len(data) / walls[-1][1]
        for name, w in walls:
            print("%-28s %8.2f %8.0f %8.1f%% %8.1f%%" % (name, w, len(data) / w, 100 * len(data) / w / rate,
                                                       100 * len(data) / w / relay))
        sys.stdout.flush()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--ru":
        return ru_main(sys.argv[2:])
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--xmd")
    ap.add_argument("--bin")
    ap.add_argument("--mib", type=int, default=10)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--line-mib", type=float, default=1)
    ap.add_argument("--baud", default="115200,460800", help="speeds, comma-separated")
    ap.add_argument("--only", choices=("pty", "line"))
    a = ap.parse_args()
    for t in ("socat", "sx", "rx"):
        if not shutil.which(t):
            sys.exit("need " + t)
    bdir = os.path.join(ROOT, "build-bench-xmd")
    targets = [t for t, given in (("xmd", a.xmd), ("rq5term", a.bin)) if not given and (t == "xmd" or a.only != "pty")]
    if targets:
        subprocess.run(["cmake", "-S", ROOT, "-B", bdir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", bdir, "-j%d" % os.cpu_count(), "--target"] + targets,
                       check=True, stdout=subprocess.DEVNULL)
    xmd = os.path.abspath(a.xmd) if a.xmd else os.path.join(bdir, "xmd")
    rq5term = os.path.abspath(a.bin) if a.bin else os.path.join(bdir, "rq5term")
    if a.only != "line":
        bench_pty(a, xmd)
    if a.only != "pty":
        bench_line(a, xmd, rq5term)
    return 0


if __name__ == "__main__":
    sys.exit(main())
