"""The ZMODEM engine on real ptys against lrzsz (sz, rz), and on an impaired
line.

The engine runs in the zmd tool (built next to the program), lrzsz behind
socat. A batch carries every size that has an edge (0, 1, a block and one
byte either side, 1 MiB) and a name with spaces; every file must arrive
byte-exact, unpadded. On the impaired relay a transfer ends exact or fails
with no file left; lrzsz at both ends through the same relay is the
reference, reported, not judged.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_xmodem_engine import Line, sample, spawn, stop  # noqa: E402


def zmdbin():
    return os.path.join(os.path.dirname(os.path.abspath(os.environ.get("RQ5TERM_BIN", "build/rq5term"))), "zmd")


def zmd(*args):
    """Our end: zmd send FILES... or zmd recv ARGS."""
    return ("zmd",) + args


def lrz(cmd):
    return ("lrz", cmd)


def start(end, dev, cwd, names, log):
    kind, rest = end[0], end[1:]
    if kind == "lrz":
        # socat's address syntax has quotes of its own: the command goes in a script
        with open(os.path.join(cwd, ".run.sh"), "w") as f:
            f.write(rest[0] + "".join(" '%s'" % n for n in names) + "\n")
        return spawn(["socat", dev, "SYSTEM:sh .run.sh"], cwd, log)
    args = [zmdbin()] + list(rest) + (list(names) if rest[0] == "send" else [])
    return spawn(args, cwd, log, dict(os.environ, RQ5TERM_COM1=dev))


def ztransfer(files, sender, receiver, timeout=120, rate=0.0, seed=1, baud=0, before=None):
    """Sends files (name -> bytes) from a directory of their own into another.
    before (name -> bytes) is in the receiving directory first. Returns the
    results, the receiving directory's files and the logs."""
    d = tempfile.mkdtemp(prefix="rq5zm")
    try:
        src, dst = os.path.join(d, "src"), os.path.join(d, "dst")
        os.mkdir(src)
        os.mkdir(dst)
        for where, fs in ((src, files), (dst, before or {})):
            for n, data in fs.items():
                with open(os.path.join(where, n), "wb") as f:
                    f.write(data)
        line = Line(d, rate, seed, baud)
        slog = open(os.path.join(d, "send.log"), "w+")
        rlog = open(os.path.join(d, "recv.log"), "w+")
        try:
            r = start(receiver, line.a, dst, [], rlog)
            s = start(sender, line.b, src, list(files), slog)
            t0 = time.monotonic()
            for p in (s, r):
                try:
                    p.wait(max(0.1, t0 + timeout - time.monotonic()))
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
            logs.append(f.read())
            f.close()
        got = {}
        for n in os.listdir(dst):
            if n == ".run.sh":
                continue
            with open(os.path.join(dst, n), "rb") as f:
                got[n] = f.read()
        return {"send": s.returncode, "recv": r.returncode, "got": got, "hung": hung, "secs": secs,
                "log": "send: %s\nrecv: %s" % tuple(x[-600:] for x in logs), "recvlog": logs[1], "sendlog": logs[0]}
    finally:
        shutil.rmtree(d, ignore_errors=True)


SIZES = [0, 1, 127, 128, 1023, 1024, 1025, 1 << 20]


def batch():
    fs = {"f%d.bin" % n: sample(n, n + 3) for n in SIZES}
    fs["name with spaces.txt"] = sample(3000, 9)
    return fs


class Clean(unittest.TestCase):
    """A clean pty pair, both directions, and against itself."""

    def test_batch_both_directions(self):
        fs = batch()
        modes = [("sz -> zmd", lrz("sz"), zmd("recv")),
                 ("zmd -> rz", zmd("send"), lrz("rz")),
                 ("zmd -> zmd", zmd("send"), zmd("recv"))]
        with concurrent.futures.ThreadPoolExecutor(len(modes)) as ex:
            jobs = [(m, ex.submit(ztransfer, fs, snd, rcv)) for m, snd, rcv in modes]
        for m, fut in jobs:
            with self.subTest(mode=m):
                r = fut.result()
                self.assertFalse(r["hung"], r["log"])
                self.assertEqual((r["send"], r["recv"]), (0, 0), r["log"])
                self.assertEqual(sorted(r["got"]), sorted(fs), r["log"])
                for n, data in fs.items():
                    self.assertTrue(r["got"][n] == data, "%s: %d bytes for %d" % (n, len(r["got"][n]), len(data)))

    def test_existing_files(self):
        """Skip keeps the old file and takes the rest; resume goes on from a
        partial file's end and the result is the whole file."""
        whole = sample(200000, 4)
        other = sample(5000, 5)
        fs = {"a.bin": whole, "b.bin": other}
        r = ztransfer(fs, lrz("sz"), zmd("recv", "-s"), before={"a.bin": b"old"})
        self.assertEqual((r["send"], r["recv"]), (0, 0), r["log"])
        self.assertEqual(r["got"], {"a.bin": b"old", "b.bin": other})
        r = ztransfer({"a.bin": whole}, lrz("sz"), zmd("recv", "-r", "-v"), before={"a.bin.part": whole[:77777]})
        self.assertEqual((r["send"], r["recv"]), (0, 0), r["log"])
        self.assertEqual(r["got"], {"a.bin": whole})
        self.assertIn("1/1 a.bin 77777/200000", r["recvlog"], "it went on from the partial file's end")


class ImpairedLine(unittest.TestCase):
    """The relay at 115200 baud damaging bytes: exact or failed with no file,
    never damaged."""

    CASES = [(1e-4, 32 * 1024, (11, 12)), (1e-3, 10 * 1024, (21, 22, 23))]

    def test_impaired_line(self):
        modes = [("sz -> zmd", lrz("sz"), zmd("recv"), "recv"),
                 ("zmd -> rz", zmd("send"), lrz("rz"), "send"),
                 ("zmd -> zmd", zmd("send"), zmd("recv"), "both"),
                 ("sz -> rz (reference)", lrz("sz"), lrz("rz"), None)]
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(8) as ex:
            for rate, size, seeds in self.CASES:
                for seed in seeds:
                    fs = {"in.bin": sample(size, seed)}
                    for name, snd, rcv, ours in modes:
                        jobs.append((rate, seed, name, ours, fs,
                                     ex.submit(ztransfer, fs, snd, rcv, 600, rate, seed, 115200)))
        report = []
        for rate, seed, name, ours, fs, fut in jobs:
            r = fut.result()
            got = r["got"].get("in.bin")
            exact = got == fs["in.bin"]
            report.append("%-22s rate %g seed %d: send %s recv %s %s %.1f s" % (
                name, rate, seed, r["send"], r["recv"],
                "exact" if exact else ("no file" if got is None else "DAMAGED"), r["secs"]))
            if not ours:
                continue
            with self.subTest(mode=name, rate=rate, seed=seed):
                self.assertFalse(r["hung"], r["log"])
                if r["recv"] == 0 or ours == "send" and r["send"] == 0:
                    self.assertTrue(exact, "a transfer reported done with the file damaged\n" + r["log"])
                else:
                    self.assertIsNone(got, "a file left after a failure\n" + r["log"])
                    self.assertEqual([n for n in r["got"] if not n.endswith(".part")], [], r["log"])
        sys.stderr.write("\n" + "\n".join(report) + "\n")


if __name__ == "__main__":
    unittest.main()
