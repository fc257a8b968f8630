"""Transfers on an impaired line: the project's relay between rq5term and
lrzsz corrupts, drops and doubles bytes at a fixed rate with a fixed seed.
A transfer ends byte-exact with result 0, or with a failure result and no
file; the same relay between sx and rx is the reference."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xmline  # noqa: E402
from xmline import content, padding_only  # noqa: E402


def log(*a):
    print(*a, file=sys.stderr, flush=True)


@unittest.skipUnless(os.path.exists(xmline.RELAY), "no impaired-line relay")
class ImpairedLine(unittest.TestCase):
    """CRC-16 throughout: the 8-bit checksum lets about one damaged block in
    256 through, which no receiver can help."""

    SIZE = 8 * 1024

    def setUp(self):
        self.t = xmline.Term(self)
        self.dir = self.t.rig.dir
        self.src = os.path.join(self.dir, "imp.src")
        with open(self.src, "wb") as f:
            f.write(content(self.SIZE, 0, seed=5))
        with open(self.src, "rb") as f:
            self.data = f.read()

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def check(self, rate, seed, blocks):
        onek = "-k " if blocks == 1024 else ""
        target = os.path.join(self.dir, "imp.bin")
        out = os.path.join(self.t.peerdir, "out.bin")
        line = dict(rate=rate, seed=seed)
        reference = self.reference(line, onek)

        t0 = time.monotonic()
        res, st = self.t.receive("crc", target, "sx %s%s" % (onek, self.src), timeout=300, **line)
        self.t.line.close()
        stats = self.t.line.stats()
        log("relay %.0e seed %d sx %s -> rq5term: %s (sx %s) %.1f s, damaged %s" % (
            rate, seed, onek, res, st, time.monotonic() - t0, stats))
        if res == "ok":
            self.assertIsNone(padding_only(self.read(target), self.data, 0x1A))
        else:
            self.assertIn(res, (">> Abort Transfer <<", ">> Write Error / Disk full <<"))
            self.assertFalse(os.path.exists(target))
        if os.path.exists(target):
            os.unlink(target)

        t0 = time.monotonic()
        res, st = self.t.send("y" if blocks == 1024 else "x", self.src, "rx -c out.bin",
                              timeout=300, **line)
        self.t.line.close()
        log("relay %.0e seed %d rq5term -> rx -c: %s (rx %s) %.1f s, damaged %s" % (
            rate, seed, res, st, time.monotonic() - t0, self.t.line.stats()))
        if res == "ok":
            self.assertIsNone(padding_only(self.read(out), self.data, 0))
        else:
            self.assertIn(res, (">> Transfer aborted <<", ">> EOF not accepted <<"))
        if os.path.exists(out):
            os.unlink(out)

        reference()

    def reference(self, line, onek):
        """Starts sx to rx through a relay of the same kind, beside the
        transfers of rq5term; the function returned waits for it and
        reports it. The reference is not judged."""
        d = os.path.join(self.dir, "ref")
        rdir, sdir = os.path.join(d, "rx"), os.path.join(d, "sx")
        os.makedirs(rdir)
        os.makedirs(sdir)
        ref = xmline.Line(d, os.path.join(d, "near"), os.path.join(d, "far"), **line)
        self.addCleanup(ref.close)
        t0 = time.monotonic()
        recv = xmline.Peer(ref.near, "rx -c out.bin", rdir)
        self.addCleanup(recv.kill)
        send = xmline.Peer(ref.far, "sx %s%s" % (onek, self.src), sdir)
        self.addCleanup(send.kill)

        def done():
            sst, rst = send.wait(300), recv.wait(300)
            took = max(send.end, recv.end) - t0
            ref.close()
            out = os.path.join(rdir, "out.bin")
            exact = os.path.exists(out) and padding_only(self.read(out), self.data, 0x1A) is None
            log("relay %.0e reference sx %s-> rx -c: sx %s rx %s exact %s %.1f s, damaged %s" % (
                line["rate"], onek, sst, rst, exact, took, ref.stats()))
        return done

    def test_rate_1e4_1k_blocks(self):
        self.check(1e-4, 11, 1024)

    def test_rate_1e3_128_byte_blocks(self):
        self.check(1e-3, 12, 128)

    def test_rate_1e3_1k_blocks(self):
        self.check(1e-3, 13, 1024)


if __name__ == "__main__":
    unittest.main()
