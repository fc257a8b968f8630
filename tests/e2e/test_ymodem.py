"""YMODEM batch transfers end to end: the real binary in tmux, Alt-R and
Alt-S "Ymodem batch", lrzsz's rb and sb on the far end of a fresh line for
every transfer; the result window, the question for an existing file, Esc,
and the impaired-line relay."""

import os
import random
import re
import shlex
import sys
import tempfile
import shutil
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
import xmline  # noqa: E402

MIB = 1 << 20
SIZES = [0, 1, 127, 128, 1023, 1024, 1025, MIB]
# The batch window lies at (8, 3), 64 x 15: the result rows start at row 7,
# column 11; the reason is on row 15.
RESULT_ROW, RESULT_COL, REASON_ROW = 7, 11, 17
CLOSE = "[any key] Close"


def data(n, seed):
    return random.Random(n * 31 + seed).randbytes(n)


def done(rows):
    """The window's count of bytes done, -1 while it shows none."""
    m = re.search(r"Done:\s+(\d+) Bytes", "\n".join(rows))
    return int(m.group(1)) if m else -1


class Batch(unittest.TestCase):
    """The batch window's fixture: a download directory, the peer's
    directory, the menus' entries of one protocol. It holds no tests, so
    that each protocol's class runs its own only."""

    TERM = {}                                   # the Rig's options
    RECV = ("3   -  Ymodem batch", "3")        # Alt-R's entry and its key
    SEND = ("4   -  Ymodem batch", "4")        # Alt-S's

    def setUp(self):
        self.dl = tempfile.mkdtemp(prefix="rq5yb.")
        self.addCleanup(shutil.rmtree, self.dl, True)
        self.t = xmline.Term(self, cwd=self.dl, **self.TERM)
        self.r = self.t.rig
        self.peerdir = self.t.peerdir

    def make(self, where, files):
        t = 1400000000
        for name, content in files.items():
            p = os.path.join(where, name)
            with open(p, "wb") as f:
                f.write(content)
            os.utime(p, (t, t))
            t += 3600 * 24 * 3 + 1
        return {n: int(os.stat(os.path.join(where, n)).st_mtime) for n in files}

    def read(self, where, name):
        with open(os.path.join(where, name), "rb") as f:
            return f.read()

    def result(self, timeout=rq5e2e.TIMEOUT):
        """Waits for the result window: its file rows and reason; closes it
        with a key."""
        self.t.screen_has(CLOSE, "the result window", timeout)
        rows = self.r.rows()
        files = [rows[i][RESULT_COL:RESULT_COL + 60].rstrip() for i in range(RESULT_ROW, REASON_ROW)]
        reason = rows[REASON_ROW][RESULT_COL:RESULT_COL + 50].strip()
        self.total = next((f.strip() for f in files if f.startswith("Total:")), None)
        self.directory = rows[RESULT_ROW - 1][RESULT_COL + 12:RESULT_COL + 60].strip()
        self.r.keys("Space")
        self.r.wait_screen(lambda rows: CLOSE not in "\n".join(rows), "the result window to close")
        return [f for f in files if f.strip() and not f.startswith("Total:")], reason

    def peer(self, cmd):
        """lrzsz through a script: socat would take the quotes of the
        command line for its own."""
        with open(os.path.join(self.peerdir, ".peer.sh"), "w") as f:
            f.write(cmd + "\n")
        return self.t.start_peer("sh .peer.sh")

    def receive(self, cmd, answers=(), **line):
        self.t.newline(**line)
        self.r.keys("M-r")
        self.t.screen_has("-- Download --")
        self.t.screen_has(self.RECV[0])
        self.r.keys(self.RECV[1])
        self.t.screen_has(" Download ")
        peer = self.peer(cmd)
        # (file, key): the question for that file and the answer; the next
        # question may follow at once, so each is told by its file.
        for name, key in answers:
            def asked(rows, name=name):
                text = "\n".join(rows)
                i = text.find("File already exist!")
                return i >= 0 and name in text[i:i + 200]
            self.r.wait_screen(asked, "the question for " + name)
            self.r.keys(key)
            self.r.wait_screen(lambda rows: not asked(rows), "the question for %s to go" % name)
        return peer

    def send(self, entry, cmd, **line):
        self.t.newline(**line)
        self.r.keys("M-s")
        self.t.screen_has("-- Upload --")
        self.t.screen_has(self.SEND[0])
        self.r.keys(self.SEND[1])
        self.t.screen_has("Enter Filename(s) or Wildcard to Upload")
        self.r.type(entry)
        self.r.keys("Enter")
        self.t.screen_has(" File upload ")
        return self.peer(cmd)

    def abort(self, peer, within, moved=0):
        """Esc once more than `moved` bytes are done: the peer ends, failed,
        within `within` seconds of the key, and the result says why."""
        self.r.wait_screen(lambda rows: done(rows) > moved, "more than %d bytes done" % moved, 60)
        t0 = time.time()
        self.r.keys("Escape")
        self.assertNotEqual(peer.wait(), 0)
        self.assertLess(peer.ended_at() - t0, within)
        rows, reason = self.result()
        self.assertEqual(reason, ">> Aborted by user <<")


class YmodemBatch(Batch):

    def test_receive_from_sb(self):
        """Every size and a name with blanks in one batch from sb -k, and a
        batch in 128-byte blocks from sb: exact, unpadded, with the sender's
        times, each listed as complete."""
        files = {"f%d.bin" % n: data(n, 1) for n in SIZES}
        files["name with spaces.txt"] = b"a line\n" * 100
        times = self.make(self.peerdir, files)
        for cmd, sent in (("sb -k", list(files)), ("sb", ["f1025.bin", "f1.bin"])):
            cmd += " " + " ".join(shlex.quote(n) for n in sent)
            for n in files:
                if os.path.exists(os.path.join(self.dl, n)):
                    os.unlink(os.path.join(self.dl, n))
            peer = self.receive(cmd)
            rows, reason = self.result(120)
            self.assertEqual(peer.wait(), 0)
            self.assertEqual(reason, ">> Transfer complete <<")
            # The window has eight rows for the files: the last one says
            # how many more there are when they do not all fit.
            shown = sent if len(sent) <= 8 else sent[:7]
            for n, row in zip(shown, rows):
                self.assertEqual(row.split()[-2:], [str(len(files[n])), "complete"], row)
            if len(sent) > 8:
                self.assertEqual(rows[7].strip(), "... and %d more" % (len(sent) - 7))
            for n in sent:
                self.assertTrue(self.read(self.dl, n) == files[n], n)
                self.assertEqual(int(os.stat(os.path.join(self.dl, n)).st_mtime), times[n], n)

    def test_send_to_rb(self):
        """Alt-S with a quoted name, a plain one and a wildcard: rb gets every
        file exact, with its time."""
        src = os.path.join(self.dl, "src")
        os.mkdir(src)
        files = {"w%d.dat" % n: data(n, 2) for n in SIZES}
        files["name with spaces.txt"] = b"three files and more\n" * 30
        files["plain.bin"] = data(4000, 3)
        times = self.make(src, files)
        peer = self.send('"src/name with spaces.txt" src/plain.bin src/w*.dat', "rb")
        rows, reason = self.result(120)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Transfer complete <<")
        for n, content in files.items():
            self.assertTrue(self.read(self.peerdir, n) == content, n)
            self.assertEqual(int(os.stat(os.path.join(self.peerdir, n)).st_mtime), times[n], n)
        # Eight rows of the window: seven files and what is left.
        self.assertEqual(len(rows), 8, rows)
        self.assertEqual(rows[0].split()[-2:], ["630", "complete"], rows)
        self.assertTrue(all(r.endswith("complete") for r in rows[:7]), rows)
        self.assertEqual(rows[7].strip(), "... and 3 more")

    def test_send_names_not_found(self):
        """A name that stands for no file: "File not found", nothing sent."""
        self.r.keys("M-s")
        self.t.screen_has("-- Upload --")
        self.r.keys("4")
        self.t.screen_has("Enter Filename(s) or Wildcard to Upload")
        self.r.type("nosuch*.zz")
        self.r.keys("Enter")
        self.t.screen_has("File not found")

    def test_existing_files(self):
        """Two files of the batch exist: Enter overwrites the first, S skips
        the second (the old one stays); the third is new."""
        files = {"a.bin": data(3000, 4), "b.bin": data(5000, 5), "c.bin": data(100, 6)}
        self.make(self.peerdir, files)
        for n in ("a.bin", "b.bin"):
            with open(os.path.join(self.dl, n), "wb") as f:
                f.write(b"old " + n.encode())
        peer = self.receive("sb -k a.bin b.bin c.bin", answers=(("a.bin", "Enter"), ("b.bin", "s")))
        rows, reason = self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(self.read(self.dl, "a.bin"), files["a.bin"])
        self.assertEqual(self.read(self.dl, "b.bin"), b"old b.bin")
        self.assertEqual(self.read(self.dl, "c.bin"), files["c.bin"])
        self.assertEqual([r.split()[-1] for r in rows], ["complete", "skipped", "complete"], rows)
        self.assertEqual(reason, ">> Transfer complete <<")

    def test_a_directory_of_the_name_is_skipped(self):
        """A file whose name is taken by a directory is skipped without a
        question, the row says why, and the rest of the batch comes; the
        directory stays."""
        files = {"a.bin": data(300, 10), "d.bin": data(300, 11), "e.bin": data(300, 12)}
        self.make(self.peerdir, files)
        os.mkdir(os.path.join(self.dl, "d.bin"))
        peer = self.receive("sb -k a.bin d.bin e.bin")
        rows, reason = self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Transfer complete <<")
        self.assertEqual([r.split()[-1] for r in rows], ["complete", "directory", "complete"], rows)
        self.assertEqual(self.read(self.dl, "a.bin"), files["a.bin"])
        self.assertTrue(os.path.isdir(os.path.join(self.dl, "d.bin")))
        self.assertEqual(self.read(self.dl, "e.bin"), files["e.bin"])

    def test_esc_aborts_both_ends(self):
        """Esc in the middle of a slow receive and of a slow send: the peer
        ends within about a second, no partial file is left, the result says
        why."""
        big = data(200 * 1024, 7)
        self.make(self.peerdir, {"big.bin": big})
        with open(os.path.join(self.dl, "big.bin"), "wb") as f:
            f.write(b"old")
        peer = self.receive("sb -k big.bin", answers=(("big.bin", "Enter"),), baud=115200)
        self.abort(peer, rq5e2e.QUICK)
        self.assertEqual(self.read(self.dl, "big.bin"), b"old", "the old file stays as it was")
        self.assertEqual(sorted(os.listdir(self.dl)), ["big.bin"], "nothing partial beside it")

        os.unlink(os.path.join(self.peerdir, "big.bin"))
        with open(os.path.join(self.dl, "up.bin"), "wb") as f:
            f.write(big)
        peer = self.send("up.bin", "rb", baud=115200)
        self.abort(peer, rq5e2e.QUICK)
        self.assertFalse(os.path.exists(os.path.join(self.peerdir, "up.bin")) and
                         self.read(self.peerdir, "up.bin") == big)

    def test_impaired_line(self):
        """The relay at 115200 baud damaging one byte in a thousand, both
        directions: each file arrives exact or not at all."""
        files = {"one.bin": data(8000, 8), "two parts.bin": data(3000, 9)}
        self.make(self.peerdir, files)
        for seed in (31, 32):
            for n in files:
                if os.path.exists(os.path.join(self.dl, n)):
                    os.unlink(os.path.join(self.dl, n))
            peer = self.receive("sb -k one.bin 'two parts.bin'", rate=1e-3, seed=seed, baud=115200)
            rows, reason = self.result(300)
            peer.wait(60)
            for n in os.listdir(self.dl):
                self.assertIn(n, files)
                self.assertTrue(self.read(self.dl, n) == files[n], "%s damaged (seed %d)" % (n, seed))
            if reason == ">> Transfer complete <<":
                self.assertEqual(sorted(os.listdir(self.dl)), sorted(files))
        src = os.path.join(self.dl, "src")
        os.mkdir(src)
        self.make(src, files)
        for seed in (41, 42):
            for n in files:
                if os.path.exists(os.path.join(self.peerdir, n)):
                    os.unlink(os.path.join(self.peerdir, n))
            peer = self.send('src/one.bin "src/two parts.bin"', "rb", rate=1e-3, seed=seed, baud=115200)
            rows, reason = self.result(300)
            status = peer.wait(60)
            if status == 0:
                for n in files:
                    self.assertTrue(self.read(self.peerdir, n) == files[n], "%s damaged (seed %d)" % (n, seed))


if __name__ == "__main__":
    unittest.main()
