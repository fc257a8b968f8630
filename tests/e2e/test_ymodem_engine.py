"""The YMODEM batch engine on real ptys against lrzsz (sb, rb), and on an
impaired line.

The engine runs in the ymd tool (built next to the program); lrzsz runs
behind socat, as it loses its last bytes on a bare pty. Each transfer is a
batch: the files go from a directory of their own into another one, and
must arrive under their names, exact (no padding) and with their times, or,
on the impaired line, each be exact or absent. lrzsz at both ends through
the same relay is the reference; its outcomes are reported, not judged.
"""
import concurrent.futures
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_xmodem_engine import Line, spawn, stop  # noqa: E402


def ymdbin():
    if os.environ.get("YMD_BIN"):
        return os.path.abspath(os.environ["YMD_BIN"])
    return os.path.join(os.path.dirname(os.path.abspath(os.environ.get("RQ5TERM_BIN", "build/rq5term"))), "ymd")


def ymd(mode, *flags):
    return ("ymd", mode, list(flags))


def lrz(cmd):
    return ("lrzsz", cmd, [])


def run_end(end, dev, cwd, files, log):
    kind, mode, flags = end
    if kind == "lrzsz":
        with open(os.path.join(cwd, "peer.sh"), "w") as f:
            f.write("exec %s %s\n" % (mode, " ".join(shlex.quote(n) for n in files)))
        return spawn(["socat", dev, "SYSTEM:sh peer.sh"], cwd, log)
    env = dict(os.environ, RQ5TERM_COM1=dev)
    return spawn([ymdbin(), mode] + flags + (files if mode == "send" else []), cwd, log, env)


def batch(files, sender, receiver, timeout, rate=0.0, seed=1, baud=0, before=None):
    """One batch on a fresh line. files: {name: bytes}; before: files the
    receiving directory holds first. Returns the outcome."""
    d = tempfile.mkdtemp(prefix="rq5ym")
    try:
        sd, rd = os.path.join(d, "s"), os.path.join(d, "r")
        os.mkdir(sd)
        os.mkdir(rd)
        t = 1500000000
        for name, data in files.items():
            with open(os.path.join(sd, name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(sd, name), (t, t))
            t += 86400 + 7
        for name, data in (before or {}).items():
            with open(os.path.join(rd, name), "wb") as f:
                f.write(data)
        line = Line(d, rate, seed, baud)
        slog = open(os.path.join(d, "send.log"), "w+")
        rlog = open(os.path.join(d, "recv.log"), "w+")
        try:
            r = run_end(receiver, line.a, rd, [], rlog)
            s = run_end(sender, line.b, sd, list(files), slog)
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
            logs.append(f.read()[-600:])
            f.close()
        got = {}
        for name in os.listdir(rd):
            if name == "peer.sh":
                continue
            p = os.path.join(rd, name)
            with open(p, "rb") as f:
                got[name] = (f.read(), int(os.stat(p).st_mtime))
        sent_times = {n: int(os.stat(os.path.join(sd, n)).st_mtime) for n in files}
        return {"send": s.returncode, "recv": r.returncode, "got": got, "times": sent_times, "hung": hung,
                "secs": secs, "log": "send: %s\nrecv: %s" % tuple(logs)}
    finally:
        shutil.rmtree(d, ignore_errors=True)


def sample(n, seed):
    return random.Random(seed).randbytes(n)


SIZES = [0, 1, 127, 128, 1023, 1024, 1025, 1 << 20]


def sized_files(seed):
    files = {"f%07d.bin" % n: sample(n, seed + n) for n in SIZES}
    files["name with spaces.txt"] = b"three files and more\n" * 50
    return files


class EngineAgainstLrzsz(unittest.TestCase):
    """A clean pty pair: every size in one batch, both block sizes, both
    directions; the files exact, unpadded, with their times."""

    def test_clean_line(self):
        modes = [
            ("sb -k -> ymd recv", lrz("sb -k"), ymd("recv")),
            ("sb -> ymd recv", lrz("sb"), ymd("recv")),
            ("ymd send -k -> rb", ymd("send", "-k"), lrz("rb")),
            ("ymd send -> rb", ymd("send"), lrz("rb")),
            ("ymd send -k -> ymd recv", ymd("send", "-k"), ymd("recv")),
        ]
        with concurrent.futures.ThreadPoolExecutor(len(modes)) as ex:
            jobs = [(name, files, ex.submit(batch, files, snd, rcv, 180))
                    for name, snd, rcv in modes for files in [sized_files(len(name))]]
        for name, files, fut in jobs:
            with self.subTest(mode=name):
                r = fut.result()
                self.assertFalse(r["hung"], r["log"])
                self.assertEqual((r["send"], r["recv"]), (0, 0), r["log"])
                self.assertEqual(sorted(r["got"]), sorted(files), r["log"])
                for n, data in files.items():
                    self.assertEqual(len(r["got"][n][0]), len(data), n)
                    self.assertTrue(r["got"][n][0] == data, n + " differs")
                    self.assertEqual(r["got"][n][1], r["times"][n], n + ": the time of the file")

    def test_existing_file_skipped(self):
        """The receiver skips a file it has already: the old one stays, the
        batch goes on with the next file."""
        files = {"a.bin": sample(5000, 1), "b.bin": sample(3000, 2), "c.bin": sample(200, 3)}
        r = batch(files, lrz("sb -k"), ymd("recv", "-n"), 60, before={"b.bin": b"old"})
        self.assertEqual((r["send"], r["recv"]), (0, 0), r["log"])
        self.assertEqual(r["got"]["a.bin"][0], files["a.bin"])
        self.assertEqual(r["got"]["b.bin"][0], b"old")
        self.assertEqual(r["got"]["c.bin"][0], files["c.bin"])


class ImpairedLine(unittest.TestCase):
    """The relay at 115200 baud damaging bytes: each file exact or absent,
    never damaged, no file left partial; no end hangs."""

    CASES = [  # (rate, seeds)
        (1e-4, (11, 12)),
        (1e-3, (21, 22, 23)),
    ]

    def test_impaired_line(self):
        modes = [
            ("sb -k -> ymd recv", lrz("sb -k"), ymd("recv"), "recv"),
            ("ymd send -k -> rb", ymd("send", "-k"), lrz("rb"), "send"),
            ("ymd send -k -> ymd recv", ymd("send", "-k"), ymd("recv"), "both"),
            ("ymd send -> ymd recv", ymd("send"), ymd("recv"), "both"),
            ("sb -k -> rb (reference)", lrz("sb -k"), lrz("rb"), None),
        ]
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(12) as ex:
            for rate, seeds in self.CASES:
                for seed in seeds:
                    files = {"one.bin": sample(12 * 1024 if rate < 1e-3 else 4000, seed),
                             "two parts.bin": sample(16 * 1024 if rate < 1e-3 else 5000, seed + 1),
                             "three.bin": sample(700, seed + 2)}
                    for name, snd, rcv, ours in modes:
                        fut = ex.submit(batch, files, snd, rcv, 600, rate, seed, 115200)
                        jobs.append((rate, seed, name, ours, files, fut))
        report = []
        for rate, seed, name, ours, files, fut in jobs:
            r = fut.result()
            exact = [n for n in files if n in r["got"] and r["got"][n][0] == files[n]]
            damaged = [n for n in r["got"] if n not in exact]
            report.append("%-26s rate %g seed %d: send %s recv %s, %d exact, %d damaged, %.1f s" % (
                name, rate, seed, r["send"], r["recv"], len(exact), len(damaged), r["secs"]))
            if not ours:
                continue
            with self.subTest(mode=name, rate=rate, seed=seed):
                self.assertFalse(r["hung"], r["log"])
                if ours in ("recv", "both"):
                    self.assertEqual(damaged, [], "damaged or partial files left\n" + r["log"])
                    self.assertIn(r["recv"], (0, 2))
                    if r["recv"] == 0:
                        self.assertEqual(len(exact), len(files), r["log"])
                if ours in ("send", "both"):
                    self.assertIn(r["send"], (0, 2))
                    if r["send"] == 0 and r["recv"] == 0:
                        self.assertEqual(damaged, [], "both ends done, a file damaged\n" + r["log"])
                        self.assertEqual(len(exact), len(files), r["log"])
        sys.stderr.write("\n" + "\n".join(report) + "\n")


if __name__ == "__main__":
    unittest.main()
