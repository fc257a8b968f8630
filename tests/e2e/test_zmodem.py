"""ZMODEM end to end: the real binary in tmux, lrzsz's sz and rz on the far
end of a fresh line for every transfer. sz started there is received by
itself, its start neither shown nor logged; Alt-S and Alt-R "Zmodem"; the
question for an existing file with overwrite, skip and resume; Esc."""

import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
import test_ymodem  # noqa: E402  (the batch window's looks and the peer's script)
import xmline  # noqa: E402

START = b"**\x18B00"
data, done = test_ymodem.data, test_ymodem.done


class ZmodemBatch(test_ymodem.Batch):
    """The batch window's fixture with the Zmodem entries, and the receive
    that starts by itself."""

    RECV = ("4   -  Zmodem", "4")
    SEND = ("5   -  Zmodem", "5")

    def auto(self, cmd, answers=(), **line):
        """A fresh line and cmd on its far end; the receive starts by itself."""
        self.t.newline(**line)
        peer = self.peer(cmd)
        self.t.screen_has(" Download ", "the receive to start by itself")
        for a in answers:
            self.t.screen_has("File already exist!")
            self.r.keys(a)
            self.r.wait_screen(lambda rows: "File already exist!" not in "\n".join(rows), "the question to go")
        return peer


class Zmodem(ZmodemBatch):
    """ZMODEM both ways against sz and rz through the batch window."""

    def test_sz_is_received_by_itself(self):
        """Every size and a name with blanks from sz started at the far end:
        exact, unpadded, with the sender's times, each listed complete; the
        start sequence is on neither the screen nor in the usage log."""
        log = os.path.join(self.dl, "usage.log")
        self.r.keys("M-u")
        self.t.screen_has("Open Usage Log")
        self.r.type(log)
        self.r.keys("Enter")
        files = {"f%d.bin" % n: data(n, 1) for n in test_ymodem.SIZES}
        files["name with spaces.txt"] = b"a line\n" * 100
        times = self.make(self.peerdir, files)
        names = sorted(files)
        peer = self.auto("sz " + " ".join(shlex.quote(n) for n in names))
        rows, reason = self.result(120)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Transfer complete <<")
        for n in names:
            self.assertTrue(self.read(self.dl, n) == files[n], n)
            self.assertEqual(int(os.stat(os.path.join(self.dl, n)).st_mtime), times[n], n)
        self.assertTrue(all(r.endswith("complete") for r in rows[:7]), rows)
        screen = "\n".join(self.r.rows())
        self.assertNotIn("B00", screen)
        self.r.keys("M-u")
        with open(log, "rb") as f:
            logged = f.read()
        self.assertNotIn(START, logged)
        self.assertNotIn(b"B0000000", logged)

    def test_send_to_rz(self):
        """Alt-S Zmodem with a quoted name and a wildcard: rz gets the files
        exact."""
        src = os.path.join(self.dl, "src")
        os.mkdir(src)
        files = {"w%d.dat" % n: data(n, 2) for n in test_ymodem.SIZES}
        files["name with spaces.txt"] = b"three files and more\n" * 30
        times = self.make(src, files)
        peer = self.send('"src/name with spaces.txt" src/w*.dat', "rz")
        rows, reason = self.result(120)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Transfer complete <<")
        for n, content in files.items():
            self.assertTrue(self.read(self.peerdir, n) == content, n)
            self.assertEqual(int(os.stat(os.path.join(self.peerdir, n)).st_mtime), times[n], n)

    def test_alt_r_and_existing_files(self):
        """Alt-R Zmodem; four files exist: Enter overwrites, S skips (the old
        one stays), R resumes a file cut off half way; one longer than the
        file sent is not offered to resume; the fourth is new."""
        files = {"a.bin": data(3000, 4), "b.bin": data(5000, 5), "c.bin": data(300000, 6), "d.bin": data(10, 7),
                 "e.bin": data(100, 8)}
        self.make(self.peerdir, files)
        for n, old in (("a.bin", b"old a"), ("b.bin", b"old b"), ("c.bin", files["c.bin"][:150001]),
                       ("e.bin", b"longer" * 100)):
            with open(os.path.join(self.dl, n), "wb") as f:
                f.write(old)
        peer = self.receive("sz a.bin b.bin c.bin d.bin e.bin")
        # The question's window lies at (15, 8): the name on its row 3.
        def asked(rows):
            return rows[11][21:61].strip() if "File already exist!" in "\n".join(rows) else None

        for name, a in (("a.bin", "Enter"), ("b.bin", "s"), ("c.bin", "r"), ("e.bin", "s")):
            self.r.wait_screen(lambda rows: asked(rows) == name, "the question for " + name)
            self.assertEqual("[R]   -  Resume File" in "\n".join(self.r.rows()), name != "e.bin", name)
            self.r.keys(a)
            self.r.wait_screen(lambda rows: asked(rows) != name, "the question to go")
        rows, reason = self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Transfer complete <<")
        self.assertEqual(self.read(self.dl, "a.bin"), files["a.bin"])
        self.assertEqual(self.read(self.dl, "b.bin"), b"old b")
        self.assertTrue(self.read(self.dl, "c.bin") == files["c.bin"], "resumed to the whole file")
        self.assertEqual(self.read(self.dl, "d.bin"), files["d.bin"])
        self.assertEqual(self.read(self.dl, "e.bin"), b"longer" * 100)
        self.assertEqual([r.split()[-1] for r in rows], ["complete", "skipped", "complete", "complete", "skipped"],
                         rows)

    def test_esc_aborts_both_ends(self):
        """Esc in the middle of a slow receive that sz started and of a slow
        send to rz: the peer ends within a few seconds through the slow relay (its
        own data still on the way), nothing partial is
        left, the result says why."""
        big = data(200 * 1024, 8)
        self.make(self.peerdir, {"big.bin": big})
        peer = self.auto("sz big.bin", baud=115200)
        self.abort(peer, rq5e2e.QUICK)
        self.assertEqual(os.listdir(self.dl), [], "nothing partial")

        os.unlink(os.path.join(self.peerdir, "big.bin"))
        with open(os.path.join(self.dl, "up.bin"), "wb") as f:
            f.write(big)
        peer = self.send("up.bin", "rz", baud=115200)
        self.abort(peer, rq5e2e.QUICK)

    def test_resume_after_an_abort(self):
        """A resumed receive cut off half way, by Esc and then by the sender's
        end, keeps what came, exact; sz started again on the same line is
        asked about, R resumes it from there, and the file ends exact."""
        big = data(200 * 1024, 13)
        self.make(self.peerdir, {"big.bin": big})
        with open(os.path.join(self.dl, "big.bin"), "wb") as f:
            f.write(big[:20000])

        def kept():
            got = self.read(self.dl, "big.bin")
            self.assertTrue(got == big[:len(got)], "what came is the file's beginning")
            return len(got)

        peer = self.auto("sz big.bin", answers=("r",), baud=115200)
        self.abort(peer, rq5e2e.QUICK, moved=80000)
        have = kept()
        self.assertTrue(80000 <= have < len(big), have)

        # sz killed half way and started again while the receive still runs
        peer = self.auto("sz big.bin", answers=("r",), baud=115200)
        self.r.wait_screen(lambda rows: done(rows) > have + 40000, "more of the file", 60)
        peer.kill()
        peer = self.peer("sz big.bin")
        self.t.screen_has("File already exist!", "the question for the file sent again", 60)
        self.assertIn("[R]   -  Resume File", "\n".join(self.r.rows()))
        self.r.keys("r")
        rows, reason = self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Transfer complete <<")
        self.assertEqual([r.split()[-1] for r in rows], ["failed", "complete"], rows)
        self.assertTrue(self.read(self.dl, "big.bin") == big, "resumed to the whole file")


class VtMode(ZmodemBatch):
    """The receive that sz starts, in VT mode."""

    TERM = dict(args=["--emulation", "vt"], term="tmux-256color")

    def test_sz_after_text(self):
        """Text and sz's start in one write, several times: each starts the
        receive by itself, the text before it is shown, the start neither
        shown nor logged, the files exact."""
        log = os.path.join(self.dl, "usage.log")
        self.r.keys("M-u")
        self.t.screen_has("Open Usage Log")
        self.r.type(log)
        self.r.keys("Enter")
        files = {"v%d.bin" % n: data(n, 9) for n in (0, 1, 1025, 70000)}
        self.make(self.peerdir, files)
        names = sorted(files)
        for i in range(3):
            for n in names:
                if os.path.exists(os.path.join(self.dl, n)):
                    os.unlink(os.path.join(self.dl, n))
            peer = self.auto("printf 'round %d ** $ '; sz " % i + " ".join(names))
            rows, reason = self.result(120)
            self.assertEqual(peer.wait(), 0)
            self.assertEqual(reason, ">> Transfer complete <<")
            for n in names:
                self.assertTrue(self.read(self.dl, n) == files[n], n)
            self.t.screen_has("round %d ** $" % i)
        self.assertNotIn("B00", "\n".join(self.r.rows()))
        self.r.keys("M-u")
        with open(log, "rb") as f:
            logged = f.read()
        self.assertIn(b"round 2 ** $ ", logged)
        self.assertNotIn(START, logged)
        self.assertNotIn(b"B0000000", logged)


class NoAuto(unittest.TestCase):
    def test_off_by_option(self):
        """With --no-zmodem-auto, sz at the far end is text on the screen and
        no receive starts."""
        t = xmline.Term(self, args=["--no-zmodem-auto"])
        with open(os.path.join(t.peerdir, "x.bin"), "wb") as f:
            f.write(b"x" * 100)
        with open(os.path.join(t.peerdir, ".peer.sh"), "w") as f:
            f.write("sz x.bin\n")
        t.newline()
        peer = t.start_peer("sh .peer.sh")
        t.screen_has("B00000", "the start as text")
        self.assertNotIn(" Download ", "\n".join(t.rig.rows()))
        peer.kill()


if __name__ == "__main__":
    unittest.main()
