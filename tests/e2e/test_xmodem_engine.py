"""The XMODEM engine on real ptys against lrzsz, and on an impaired line.

The engine runs in the xmd tool (built next to the program); lrzsz runs
behind socat, as it loses its last bytes on a bare pty. A clean line is a
socat pty pair; the impaired line is the project's relay, which damages
bytes at a given rate with a fixed seed and runs at 115200 baud.

Every transfer must end byte-exact with result 0 (the received file is the
sent one followed only by padding up to a multiple of 128) or, on the
impaired line, fail with no file left. lrzsz at both ends through the same
relay is the reference; its outcomes are reported, not judged.
"""
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RELAY = os.path.join(HERE, "..", "tools", "relay.py")


def xmdbin():
    if os.environ.get("XMD_BIN"):
        return os.path.abspath(os.environ["XMD_BIN"])
    return os.path.join(os.path.dirname(os.path.abspath(os.environ.get("RQ5TERM_BIN", "build/rq5term"))), "xmd")


def readall(path):
    with open(path, errors="replace") as f:
        return f.read()


def waitfor(cond, timeout, what):
    end = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def stop(p):
    if p.poll() is None:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def spawn(args, cwd, log, env=None):
    return subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            env=env, start_new_session=True)


class Line:
    """A fresh pty pair, plain (socat) or impaired (the relay); ends A and B."""

    def __init__(self, d, rate=0.0, seed=1, baud=0):
        # names of their own: a serial program locks a device by the name it is given
        tag = os.path.basename(d)
        self.a, self.b = os.path.join(d, tag + "A"), os.path.join(d, tag + "B")
        self.log = open(os.path.join(d, "line.log"), "w+")
        if rate or baud:
            args = [sys.executable, RELAY, "--link-a", self.a, "--link-b", self.b,
                    "--rate", str(rate), "--seed", str(seed), "--stats", os.path.join(d, "stats.json")]
            if baud:
                args += ["--baud", str(baud)]
            self.p = spawn(args, d, self.log)
            waitfor(lambda: os.path.exists(self.a) and os.path.exists(self.b), 20, "the relay")
        else:
            self.p = spawn(["socat", "-d", "-d", "pty,raw,echo=0,link=" + self.a,
                            "pty,raw,echo=0,link=" + self.b], d, self.log)
            waitfor(lambda: "starting data transfer loop" in readall(self.log.name), 20, "socat")

    def close(self):
        stop(self.p)
        self.log.close()


# One end of a transfer: (argv, runs behind socat). {dev} and {file} are filled in.
def xmd(mode, flag):
    return ([xmdbin(), mode] + ([flag] if flag else []) + ["{file}"], False)


def lrz(cmd):
    return (cmd + " {file}", True)


def run_end(end, dev, d, name, log):
    cmd, behind = end
    if behind:
        return spawn(["socat", dev, "SYSTEM:" + cmd.format(file=name)], d, log)
    env = dict(os.environ, RQ5TERM_COM1=dev)
    return spawn([c.format(file=name) for c in cmd], d, log, env)


def transfer(data, sender, receiver, timeout, rate=0.0, seed=1, baud=0):
    """Runs one transfer on a fresh line; returns a dict with the outcome."""
    d = tempfile.mkdtemp(prefix="rq5xm")
    try:
        with open(os.path.join(d, "in.bin"), "wb") as f:
            f.write(data)
        line = Line(d, rate, seed, baud)
        slog = open(os.path.join(d, "send.log"), "w+")
        rlog = open(os.path.join(d, "recv.log"), "w+")
        try:
            r = run_end(receiver, line.a, d, "out.bin", rlog)
            s = run_end(sender, line.b, d, "in.bin", slog)
            t0 = time.monotonic()
            end = t0 + timeout
            for p in (s, r):
                try:
                    p.wait(max(0.1, end - time.monotonic()))
                except subprocess.TimeoutExpired:
                    pass
            secs = time.monotonic() - t0
            hung = s.poll() is None or r.poll() is None
            stop(s)
            stop(r)
        finally:
            line.close()
        logs = []
        for f in (slog, rlog):
            f.seek(0)
            logs.append(f.read()[-400:])
            f.close()
        out = os.path.join(d, "out.bin")
        got = None
        if os.path.exists(out):
            with open(out, "rb") as f:
                got = f.read()
        return {"send": s.returncode, "recv": r.returncode, "got": got, "hung": hung, "secs": secs,
                "log": "send: %s\nrecv: %s" % tuple(logs)}
    finally:
        shutil.rmtree(d, ignore_errors=True)


def sample(n, seed, zerotail=0):
    b = bytearray(random.Random(seed).randbytes(n))
    if n and not zerotail:
        b[-1] = b[-1] or 1
    for i in range(max(0, n - zerotail), n):
        b[i] = 0
    return bytes(b)


def padded_ok(sent, got, zeros):
    """The received file is the sent one and padding up to a multiple of 128."""
    if got is None or got[:len(sent)] != sent:
        return False
    pad = got[len(sent):]
    if len(got) % 128 or len(pad) >= 128:
        return False
    return not zeros or pad == bytes(len(pad))


SIZES = [0, 1, 127, 128, 129, 1000, 1023, 1024, 1025, 1 << 20]
WORKERS = 4


class EngineAgainstLrzsz(unittest.TestCase):
    """A clean pty pair: every size, both block sizes, both check methods."""

    def test_clean_line(self):
        files = []
        for n in SIZES:
            files.append((n, 0))
            if n:
                files.append((n, min(n, 300)))
        # (name, sender, receiver, our engine sends)
        modes = [
            ("sx -> xmd recv -c", lrz("sx"), xmd("recv", "-c"), False),
            ("sx -> xmd recv", lrz("sx"), xmd("recv", None), False),
            ("sx -k -> xmd recv -c", lrz("sx -k"), xmd("recv", "-c"), False),
            ("sx -k -> xmd recv", lrz("sx -k"), xmd("recv", None), False),
            ("xmd send -> rx -c", xmd("send", None), lrz("rx -c"), True),
            ("xmd send -> rx", xmd("send", None), lrz("rx"), True),
            ("xmd send -k -> rx -c", xmd("send", "-k"), lrz("rx -c"), True),
            ("xmd send -k -> rx", xmd("send", "-k"), lrz("rx"), True),
        ]
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as ex:
            for name, snd, rcv, ours in modes:
                for n, zt in files:
                    data = sample(n, n * 7 + zt, zt)
                    jobs[(name, n, zt)] = (ex.submit(transfer, data, snd, rcv, 120), data, ours)
        for (name, n, zt), (fut, data, ours) in jobs.items():
            with self.subTest(mode=name, size=n, zerotail=zt):
                r = fut.result()
                self.assertFalse(r["hung"], r["log"])
                self.assertEqual((r["send"], r["recv"]), (0, 0), r["log"])
                self.assertTrue(padded_ok(data, r["got"], ours),
                                "received %s bytes for %d\n%s" % (len(r["got"] or b""), n, r["log"]))


def stty(dev):
    out = subprocess.run(["stty", "-F", dev, "-a"], capture_output=True, text=True).stdout
    words = out.replace(";", " ").split()
    speed = words[words.index("speed") + 1] if "speed" in words else None
    return speed, "cstopb" in words, "cs8" in words, "parenb" in words


class LineFormat(unittest.TestCase):
    """A pty at 9600 8N2 (a pty keeps no other format): 8N1 at 9600 during the
    transfer, 8N2 again after it."""

    def test_8n1_during_and_restored(self):
        d = tempfile.mkdtemp(prefix="rq5xm")
        line = Line(d)
        procs = []
        try:
            with open(os.path.join(d, "in.bin"), "wb") as f:
                f.write(sample(3000, 5))
            subprocess.run(["stty", "-F", line.a, "9600", "cstopb"], check=True)
            self.assertEqual(stty(line.a), ("9600", True, True, False))
            env = dict(os.environ, RQ5TERM_COM1=line.a)
            x = subprocess.Popen([xmdbin(), "recv", "-c", "-h", "out.bin"], cwd=d, env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
            procs.append(x)
            waitfor(lambda: stty(line.a) == ("9600", False, True, False), 20, "8N1 at 9600 during the transfer")
            s = spawn(["socat", line.b, "SYSTEM:sx in.bin"], d, subprocess.DEVNULL)
            procs.append(s)
            self.assertEqual(x.stdout.readline(), b"result 0\n")
            self.assertEqual(stty(line.a), ("9600", True, True, False), "8N2 again after it")
            x.stdin.close()
            self.assertEqual(x.wait(20), 0)
            s.wait(20)
        finally:
            for p in procs:
                stop(p)
                for f in (p.stdin, p.stdout):
                    if f:
                        f.close()
            line.close()
            shutil.rmtree(d, ignore_errors=True)


class ImpairedLine(unittest.TestCase):
    """The relay at 115200 baud damaging bytes: exact or failed, never damaged."""

    CASES = [  # (rate, size, seeds)
        (1e-4, 32 * 1024, (11, 12)),
        (1e-3, 6 * 1024, (21, 22, 23)),
    ]

    def test_impaired_line(self):
        modes = [
            ("sx -k -> xmd recv -c", lrz("sx -k"), xmd("recv", "-c"), "recv"),
            ("sx -> xmd recv -c", lrz("sx"), xmd("recv", "-c"), "recv"),
            ("xmd send -k -> rx -c", xmd("send", "-k"), lrz("rx -c"), "send"),
            ("xmd send -> xmd recv -c", xmd("send", None), xmd("recv", "-c"), "both"),
            ("xmd send -k -> xmd recv -c", xmd("send", "-k"), xmd("recv", "-c"), "both"),
            ("sx -k -> rx -c (reference)", lrz("sx -k"), lrz("rx -c"), None),
        ]
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(WORKERS * 2) as ex:
            for rate, size, seeds in self.CASES:
                for seed in seeds:
                    data = sample(size, seed, 200 if seed % 2 else 0)
                    for name, snd, rcv, ours in modes:
                        fut = ex.submit(transfer, data, snd, rcv, 600, rate, seed, 115200)
                        jobs.append((rate, seed, name, ours, data, fut))
        report = []
        for rate, seed, name, ours, data, fut in jobs:
            r = fut.result()
            exact = padded_ok(data, r["got"], False)
            report.append("%-30s rate %g seed %d: send %s recv %s %s %.1f s" % (
                name, rate, seed, r["send"], r["recv"],
                "exact" if exact else ("no file" if r["got"] is None else "DAMAGED"), r["secs"]))
            if not ours:
                continue
            with self.subTest(mode=name, rate=rate, seed=seed):
                self.assertFalse(r["hung"], r["log"])
                if ours in ("recv", "both"):
                    if r["recv"] == 0:
                        self.assertTrue(exact, "result 0 with a damaged file\n" + r["log"])
                    else:
                        self.assertIsNone(r["got"], "a file left after result %s" % r["recv"])
                        self.assertIn(r["recv"], (2, 4))
                if ours in ("send", "both"):
                    self.assertIn(r["send"], (0, 2, 3))
                    if r["send"] == 0 and r["recv"] == 0:
                        self.assertTrue(exact, "both ends done, the file damaged\n" + r["log"])
        sys.stderr.write("\n" + "\n".join(report) + "\n")


if __name__ == "__main__":
    unittest.main()
