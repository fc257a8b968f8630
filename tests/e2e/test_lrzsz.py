"""Transfers as lrzsz users expect them, end to end against the real sz,
rz, sb and sx: names typed in the prompts, a sender killed mid-file, skip
and cancel, a resume whose part differs, files past 4 GiB, sz's -p, -y, -+
and -a, the modes files get, and the results."""

import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
import test_ymodem  # noqa: E402
import test_zmodem  # noqa: E402
import xmline  # noqa: E402

data = test_ymodem.data
QUESTION = "File already exist!"


def killcmd(peer, names):
    """SIGKILL to the lrzsz command itself, not the socat in front of it."""
    for pid, comm, fields in rq5e2e.processes():
        if int(fields[2]) == peer.proc.pid and comm in names:
            os.kill(pid, signal.SIGKILL)
            return True
    return False


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def cells(text):
    """The columns text takes on the terminal: two for a wide character."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 0 if unicodedata.combining(c) else 1
               for c in text)


class Names:
    """Names through the prompts and the windows, end to end: typed ones
    reach the file system in UTF-8, and the file system's show as
    themselves in VT mode and as their CP437 look-alikes in ANSI mode, in
    the transfer windows, the question, the results and the directory
    window (whose title holds the download directory's name, and whose
    mask is typed as names are)."""

    # name, as ANSI mode shows it, and whether ANSI mode can type it
    NAMES = [
        ("Été.bin", "Été.bin", True),             # CP437's Latin
        ("Grüße.txt", "Grüße.txt", True),
        ("░█απ.dat", "░█απ.dat", True),           # CP437 beyond Latin
        ("Łódź-ő€.bin", "Lódz-o?.bin", False),    # what CP437 lacks
        ("日本語.txt", "???.txt", False),          # wide characters
    ]
    DIR = ("rq5Ördner名.", "rq5Ördner?.")         # the download directory's name
    VT = False

    def setUp(self):
        base = tempfile.mkdtemp(prefix="rq5names.")
        self.addCleanup(shutil.rmtree, base, True)
        self.dl = tempfile.mkdtemp(prefix=self.DIR[0], dir=base)
        self.shown_dl = self.dl.replace(self.DIR[0], self.DIR[0 if self.VT else 1])
        args = {"args": ["--emulation", "vt"], "term": "tmux-256color"} if self.VT else {}
        self.t = xmline.Term(self, cwd=self.dl, **args)
        self.r = self.t.rig
        self.peerdir = self.t.peerdir

    def shown(self, name, ansi):
        return name if self.VT else ansi

    def type_name(self, name, shown):
        """Types the name into the open prompt (in VT mode with a slip that
        is mended by character), sees it in the field, and Enter."""
        if self.VT:
            self.r.type(name[1:] + "€")
            self.r.keys("BSpace", "Home")
            self.r.type(name[0])
            self.r.keys("End")
        else:
            self.r.type(name)
        self.t.screen_has(shown, "the typed name in the field")
        self.r.keys("Enter")

    def window(self):
        return "\n".join(self.r.rows())

    def test_names(self):
        for name, ansi, typable in self.NAMES:
            shown = self.shown(name, ansi)
            with self.subTest(name=name):
                body = data(3000, len(name))
                if self.VT or typable:
                    # Alt-R XMODEM CRC into the typed name, from sx
                    self.make(self.peerdir, {"src.bin": body})
                    self.t.newline()
                    self.r.keys("M-r")
                    self.t.screen_has("-- Download --")
                    self.r.keys("1")
                    self.t.screen_has("Enter Filename and Path to Download")
                    self.type_name(name, shown)
                    peer = self.t.start_peer("sx src.bin")
                    self.t.screen_has("[any key] Close", "the result of " + name, 60)
                    self.assertIn(shown, self.window(), "the name in the window")
                    self.r.keys("Space")
                    self.assertEqual(peer.wait(), 0)
                    self.assertEqual(self.read(self.dl, name)[:len(body)], body)
                    # Alt-S XMODEM of the typed name, to rx
                    self.t.newline()
                    self.r.keys("M-s")
                    self.t.screen_has("-- Upload --")
                    self.r.keys("1")
                    self.t.screen_has("Enter Filename and Path to Upload")
                    self.type_name(name, shown)
                    peer = self.t.start_peer("rx -c out.bin")
                    self.t.screen_has("[any key] Close", "the result of the upload", 60)
                    self.assertIn(shown, self.window(), "the name in the window")
                    self.assertIn(">> Complete", self.window())
                    self.r.keys("Space")
                    self.assertEqual(peer.wait(), 0)
                    self.assertEqual(self.read(self.peerdir, "out.bin")[:len(body)], body)
                    # Alt-S ZMODEM of the typed name, to rz: the far end has it
                    # by its name
                    self.t.newline()
                    self.r.keys("M-s")
                    self.t.screen_has("5   -  Zmodem")
                    self.r.keys("5")
                    self.t.screen_has("Enter Filename(s) or Wildcard to Upload")
                    self.type_name(name, shown)
                    peer = self.peer("rz")
                    rows, reason = self.result(60)
                    self.assertEqual(peer.wait(), 0)
                    self.assertEqual(reason, ">> Transfer complete <<")
                    self.assertEqual([r.split("  ")[0] for r in rows], [shown])
                    self.assertEqual(self.read(self.peerdir, name), self.read(self.dl, name))
                    os.unlink(os.path.join(self.peerdir, name))
                else:
                    with open(os.path.join(self.dl, name), "wb") as f:
                        f.write(b"old")
                # ZMODEM from sz of a name that is there: the question, the
                # result and the directory window show it
                theirs = data(5000, len(name) + 1)
                self.make(self.peerdir, {name: theirs})
                self.t.newline()
                peer = self.peer("sz " + shlex.quote(name))
                self.t.screen_has(" Download ", "the receive to start by itself")
                self.t.screen_has("File already exist!")
                self.assertIn(shown, self.window(), "the name in the question")
                self.r.keys("Enter")
                rows, reason = self.result(60)
                self.assertEqual(peer.wait(), 0)
                self.assertEqual([r.split("  ")[0] for r in rows], [shown])
                self.assertEqual(self.read(self.dl, name), theirs)
                # the mask: the name's first character and a star, where it
                # can be typed
                mask = name[0] + "*" if self.VT or typable else ""
                self.r.keys("M-i")
                self.t.screen_has("Mask:")
                self.r.type(mask)
                self.r.keys("Enter")
                self.t.screen_has("Files use", "the directory window")
                rows = self.r.rows()
                self.assertIn("1 Files use" if mask else "Files use", rows[7])
                self.assertIn(" %s/%s " % (self.shown_dl, mask or "*.*"), rows[5], "the title")
                slot = shown + " " * (12 - cells(shown)) + " %6d Byte" % len(theirs)
                self.assertTrue(any(slot in r for r in rows), "%r in\n%s" % (slot, self.r.show()))
                self.r.keys("Escape")
                self.r.wait_screen(lambda rows: "Files use" not in "\n".join(rows), "the window to close")
                os.unlink(os.path.join(self.dl, name))
        self.assertEqual(sorted(os.listdir(self.dl)), [], "no name in another encoding")


class NamesAnsi(Names, test_ymodem.Batch):
    pass


class NamesVt(Names, test_ymodem.Batch):
    VT = True


class Quiet(test_zmodem.ZmodemBatch):
    """A sender killed mid-file (SIGKILL, through the slow relay): the
    result says it went quiet, well before the retries would run out, and
    nothing partial is left."""

    def check(self, peer, names):
        self.r.wait_screen(lambda rows: test_ymodem.done(rows) > 20000, "a part of the file", 60)
        t0 = time.monotonic()
        self.assertTrue(killcmd(peer, names), "the sender's process")
        rows, reason = self.result(60)
        self.assertLess(time.monotonic() - t0, 50)
        self.assertEqual(reason, ">> Sender went quiet <<")
        self.assertEqual([r.split()[-1] for r in rows], ["failed"], rows)
        self.assertEqual(os.listdir(self.dl), [], "nothing partial")
        peer.kill()

    def test_sz_killed(self):
        self.make(self.peerdir, {"big.bin": data(300 * 1024, 20)})
        self.check(self.auto("sz big.bin", baud=57600), ("sz", "lsz"))

    def test_sb_killed(self):
        self.make(self.peerdir, {"big.bin": data(300 * 1024, 21)})
        self.RECV = test_ymodem.Batch.RECV
        self.check(self.receive("sb big.bin", baud=57600), ("sb", "lsb", "sz", "lsz"))


class Zmodem(test_zmodem.ZmodemBatch):
    """Skip, cancel, resume checks, sizes and the sender's options."""

    def test_skipped_by_rz_shows_skipped(self):
        self.make(self.peerdir, {"one.bin": b"theirs"})
        with open(os.path.join(self.dl, "one.bin"), "wb") as f:
            f.write(data(5000, 22))
        peer = self.send("one.bin", "rz")
        rows, reason = self.result(60)
        peer.wait()
        self.assertEqual([r.split()[-1] for r in rows], ["skipped"], rows)
        self.assertEqual(self.read(self.peerdir, "one.bin"), b"theirs")

    def test_esc_at_the_question_cancels_the_batch(self):
        """Esc at the question for the first of two files: sz ends
        non-zero, and not a byte of the second file is written."""
        self.make(self.peerdir, {"a.bin": data(2000, 23), "b.bin": data(200000, 24)})
        with open(os.path.join(self.dl, "a.bin"), "wb") as f:
            f.write(b"old")
        peer = self.auto("sz a.bin b.bin", answers=("Escape",))
        rows, reason = self.result(60)
        self.assertNotEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Aborted by user <<")
        self.assertEqual(self.read(self.dl, "a.bin"), b"old")
        self.assertFalse(os.path.exists(os.path.join(self.dl, "b.bin")))
        self.assertEqual(sorted(os.listdir(self.dl)), ["a.bin"], "nothing of b.bin")

    def test_resume_where_the_part_differs(self):
        """R on a file whose part here is not the sender's beginning: the
        CRCs differ, and the file comes whole, exact."""
        body = data(100000, 25)
        self.make(self.peerdir, {"c.bin": body})
        part = bytearray(body[:40000])
        part[100] ^= 0xFF
        with open(os.path.join(self.dl, "c.bin"), "wb") as f:
            f.write(part)
        peer = self.auto("sz c.bin", answers=("r",))
        rows, reason = self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Transfer complete <<")
        self.assertTrue(self.read(self.dl, "c.bin") == body, "the file is exact")

    def test_4gib_refused_both_ways(self):
        big = os.path.join(self.peerdir, "big.bin")
        sparse(big, (1 << 32) + 1)
        peer = self.auto("sz big.bin")
        rows, reason = self.result(60)
        peer.wait()
        self.assertEqual(reason, ">> 4 GiB or more: too large for Zmodem <<")
        self.assertEqual(rows[0].split()[-2:], ["too", "large"], rows)
        self.assertEqual(os.listdir(self.dl), [])
        os.unlink(big)
        sparse(os.path.join(self.dl, "up.bin"), (1 << 32) + 1)
        self.t.newline()
        self.r.keys("M-s")
        self.t.screen_has(self.SEND[0])
        self.r.keys(self.SEND[1])
        self.t.screen_has("Enter Filename(s) or Wildcard to Upload")
        self.r.type("up.bin")
        self.r.keys("Enter")
        rows, reason = self.result(30)
        self.assertEqual(reason, ">> 4 GiB or more: too large for Zmodem <<")

    def test_sender_options(self):
        """sz -p keeps the file without a question; -y asks (no
        --zmodem-overwrite here); -+ appends after the question; -a turns
        CR LF into LF."""
        cases = [
            # option, the file here, the key at the question (None: no question), what is kept, state
            ("-p", b"mine", None, b"mine", "skipped"),
            ("-y", b"mine", "Enter", b"theirs\r\n", "complete"),
            ("-+", b"mine", "Enter", b"minetheirs\r\n", "complete"),
            ("-a", None, None, b"theirs\n", "complete"),
        ]
        for opt, have, key, kept, state in cases:
            with self.subTest(opt=opt):
                self.make(self.peerdir, {"t.txt": b"theirs\r\n"})
                target = os.path.join(self.dl, "t.txt")
                if have is not None:
                    with open(target, "wb") as f:
                        f.write(have)
                peer = self.auto("sz %s t.txt" % opt, answers=(key,) if key else ())
                rows, reason = self.result(60)
                self.assertEqual(peer.wait(), 0)
                self.assertEqual(self.read(self.dl, "t.txt"), kept)
                self.assertEqual(rows[0].split()[-1], state, rows)
                os.unlink(target)

    def test_append_question_says_append(self):
        self.make(self.peerdir, {"t.txt": b"x"})
        with open(os.path.join(self.dl, "t.txt"), "wb") as f:
            f.write(b"y")
        peer = self.auto("sz -+ t.txt")
        self.t.screen_has(QUESTION)
        self.assertIn("[CR]  -  Append to File", "\n".join(self.r.rows()))
        self.r.keys("Enter")
        self.result(60)
        peer.wait()

    def test_modes(self):
        """A 0644 file sent to rz arrives 0644; from sz a file arrives with
        its mode less the umask, and never more than 0666."""
        with open(os.path.join(self.dl, "m.bin"), "wb") as f:
            f.write(b"mode")
        os.chmod(os.path.join(self.dl, "m.bin"), 0o644)
        peer = self.send("m.bin", "rz")
        self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.peerdir, "m.bin")).st_mode), 0o644)
        os.unlink(os.path.join(self.dl, "m.bin"))
        for mode, want in ((0o640, 0o640), (0o755, 0o644), (0o600, 0o600)):
            with self.subTest(mode=oct(mode)):
                p = os.path.join(self.peerdir, "s.bin")
                with open(p, "wb") as f:
                    f.write(b"x" * 100)
                os.chmod(p, mode)
                peer = self.auto("sz s.bin")
                self.result(60)
                self.assertEqual(peer.wait(), 0)
                got = os.path.join(self.dl, "s.bin")
                self.assertEqual(stat.S_IMODE(os.stat(got).st_mode), want)
                os.unlink(got)
                os.unlink(p)

    def test_result_names_the_directory_and_totals(self):
        self.make(self.peerdir, {"a.bin": data(1000, 26), "b.bin": data(2000, 27)})
        peer = self.auto("sz a.bin b.bin")
        rows, reason = self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(len(rows), 2, rows)
        self.assertTrue(self.total.startswith("Total: 3000 Bytes in "), self.total)
        self.assertTrue(os.path.realpath(self.dl).endswith(self.directory.lstrip(".")), self.directory)


class ReadOnly(test_zmodem.ZmodemBatch):
    """A download directory on a read-only file system (a read-only bind
    mount of it; root is not kept out by permissions)."""

    def setUp(self):
        # mounted before the program starts in it, so that its working
        # directory is the read-only one
        self.dl = tempfile.mkdtemp(prefix="rq5ro.")
        self.addCleanup(shutil.rmtree, self.dl, True)
        if subprocess.call(["mount", "--bind", self.dl, self.dl], stderr=subprocess.DEVNULL) != 0:
            self.skipTest("no bind mount here")
        self.addCleanup(subprocess.call, ["umount", "-l", self.dl])
        if subprocess.call(["mount", "-o", "remount,bind,ro", self.dl], stderr=subprocess.DEVNULL) != 0:
            self.skipTest("no read-only remount here")
        self.t = xmline.Term(self, cwd=self.dl, **self.TERM)
        self.r = self.t.rig
        self.peerdir = self.t.peerdir

    def test_one_question_for_the_batch(self):
        """Three files from sz: the HARDWARE ERROR box comes once; Ignore
        gives up, and sz is cancelled, not told "skipped"."""
        self.make(self.peerdir, {"a.bin": data(100, 30), "b.bin": data(100, 31), "c.bin": data(100, 32)})
        self.t.newline()
        peer = self.peer("sz a.bin b.bin c.bin")
        self.t.screen_has(" HARDWARE ERROR ", "the box", 30)
        self.r.keys("1")
        boxes, seen = 1, True
        end = time.monotonic() + 30
        while time.monotonic() < end:
            text = "\n".join(self.r.rows())
            if test_ymodem.CLOSE in text:
                break
            box = " HARDWARE ERROR " in text
            if box and not seen:
                boxes += 1
                self.r.keys("1")
            seen = box
            time.sleep(0.1)
        rows, reason = self.result(30)
        self.assertEqual(boxes, 1, "one question for the batch")
        self.assertNotEqual(peer.wait(), 0, "sz is cancelled")
        self.assertEqual(reason, ">> Write Error / Disk full <<")
        self.assertEqual(os.listdir(self.dl), [])


class Overwrite(test_zmodem.ZmodemBatch):
    """--zmodem-overwrite: sz -y overwrites without the question."""

    TERM = dict(args=["--zmodem-overwrite"])

    def test_y_without_the_question(self):
        self.make(self.peerdir, {"t.bin": b"theirs"})
        with open(os.path.join(self.dl, "t.bin"), "wb") as f:
            f.write(b"mine")
        peer = self.auto("sz -y t.bin")
        rows, reason = self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(self.read(self.dl, "t.bin"), b"theirs")
        self.assertNotIn(QUESTION, "\n".join(self.r.rows()))


class Ymodem(test_ymodem.Batch):
    """YMODEM carries sizes past 4 GiB: sb's size of a sparse file is read
    right, then Esc."""

    def test_size_past_4gib(self):
        sparse(os.path.join(self.peerdir, "huge.bin"), (1 << 32) + 1)
        peer = self.receive("sb huge.bin")
        self.t.screen_has("4294967297 Bytes", "the size", 60)
        self.r.keys("Escape")
        rows, reason = self.result(30)
        self.assertNotEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Aborted by user <<")
        self.assertEqual(os.listdir(self.dl), [])


if __name__ == "__main__":
    unittest.main()
