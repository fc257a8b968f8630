"""Disk browsing in the real binary: the directory window and its paging
(Alt-I), changing the directory (Alt-Y) and the drive (Alt-V), and Esc in
each prompt."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402


class Dirs(unittest.TestCase):
    def setUp(self):
        # The program starts in `work`: "..", sub, notes.txt and f01 ... f25.
        self.top = os.path.realpath(tempfile.mkdtemp(prefix="rq5dirs."))
        self.addCleanup(shutil.rmtree, self.top, True)
        self.work = os.path.join(self.top, "work")
        self.other = os.path.join(self.top, "other")
        os.makedirs(os.path.join(self.work, "sub"))
        os.makedirs(os.path.join(self.other, "stuff"))
        with open(os.path.join(self.work, "notes.txt"), "wb") as f:
            f.write(b"x" * 123)
        for i in range(1, 26):
            with open(os.path.join(self.work, "f%02d.dat" % i), "wb") as f:
                f.write(b"y" * i)
        with open(os.path.join(self.other, "far.bin"), "wb") as f:
            f.write(b"z" * 7)
        here = os.getcwd()
        os.chdir(self.work)
        try:
            self.rig = rq5e2e.Rig(env={"RQ5TERM_DRIVE_D": self.other})
        finally:
            os.chdir(here)
        self.addCleanup(self.rig.close)
        self.rig.started()

    # ---- helpers ----

    def open_dir(self, mask=""):
        """Alt-I with `mask`; waits for the directory window."""
        r = self.rig
        r.keys("M-i")
        r.wait_screen(lambda rows: "Show Directory" in rows[12] and "Mask:" in rows[14],
                      "the mask prompt")
        if mask:
            r.type(mask)
        r.keys("Enter")
        return r.wait_screen(lambda rows: "Files use" in rows[7], "the directory window")

    def close_dir(self):
        self.rig.keys("Escape")
        self.rig.wait_screen(lambda rows: "Files use" not in rows[7], "the window to close")

    # The prompts of Alt-Y and Alt-V: the text that shows it and its row.
    SUBDIR = ("M-y", "New Subdirectory:", 7)
    DRIVE = ("M-v", "New diskdrive:", 12)

    def answer(self, prompt, text, closes=True):
        """Opens `prompt`, types `text` and Enter; waits for it to close."""
        key, shown, row = prompt
        r = self.rig
        r.keys(key)
        r.wait_screen(lambda rows: shown in rows[row], "the prompt " + shown)
        r.type(text)
        r.keys("Enter")
        if closes:
            r.wait_screen(lambda rows: shown not in rows[row], "the prompt to close")

    def slot(self, rows, k):
        line = rows[9 + k // 2]
        col = 45 if k % 2 else 10
        return line[col:col + 29].rstrip()

    def title(self, rows):
        return rows[5][6:74]

    # ---- tests ----

    def test_layout_and_paging(self):
        r = self.rig
        rows = self.open_dir()
        self.assertIn(" %s/*.* " % self.work, self.title(rows))
        # 28 entries: "..", sub, f01.dat ... f25.dat, notes.txt
        total = 123 + sum(range(1, 26))
        self.assertRegex(rows[7][10:74], r"^28 Files use %d Bytes; \d+ Bytes free on C:" % total)
        self.assertEqual(self.slot(rows, 0), "..             <DIR>")
        self.assertEqual(self.slot(rows, 1), "sub            <DIR>")
        self.assertEqual(self.slot(rows, 2), "f01.dat           1 Byte")
        self.assertEqual(self.slot(rows, 19), "f18.dat          18 Byte")
        self.assertEqual(rows[9][74], "\u2551")   # the frame, as the terminal shows it
        r.keys("PageDown")
        rows = r.wait_screen(lambda rows: self.slot(rows, 0).startswith("f19.dat"), "the second page")
        self.assertEqual(self.slot(rows, 7), "notes.txt       123 Byte")
        self.assertEqual(self.slot(rows, 8), "")
        r.keys("Home")
        r.wait_screen(lambda rows: self.slot(rows, 0).startswith(".."), "the first page again")
        r.keys("End")
        r.wait_screen(lambda rows: self.slot(rows, 0).startswith("f07.dat")
                      and self.slot(rows, 19).startswith("notes.txt"), "the last page")
        r.keys("Down")
        r.wait_screen(lambda rows: self.slot(rows, 0).startswith("f09.dat"), "a line further")
        self.close_dir()

    def test_mask_case(self):
        rows = self.open_dir("*.txt")
        self.assertIn(" %s/*.TXT " % self.work, self.title(rows))
        self.assertEqual(self.slot(rows, 0), "notes.txt       123 Byte")
        self.assertEqual(self.slot(rows, 1), "")
        self.assertIn("1 Files use 123 Bytes;", rows[7])
        self.close_dir()

    def test_change_directory(self):
        self.answer(self.SUBDIR, "sub")
        rows = self.open_dir()
        self.assertIn(" %s/sub/*.* " % self.work, self.title(rows))
        self.assertEqual(self.slot(rows, 0), "..             <DIR>")
        self.assertEqual(self.slot(rows, 1), "")
        self.close_dir()

    def test_download_lands_in_the_chosen_directory(self):
        r = self.rig
        self.answer(self.SUBDIR, "sub")
        payload = os.urandom(3000)
        src = os.path.join(self.top, "payload.bin")
        with open(src, "wb") as f:
            f.write(payload)
        r.keys("PageDown")
        r.wait_screen(lambda rows: "Enter (Path and) Filename!" in rows[7], "the download prompt")
        r.type("got.bin")
        # The sender at the far end, behind socat as lrzsz needs it.
        log = open(os.path.join(self.top, "sx.log"), "wb")
        self.addCleanup(log.close)
        sx = subprocess.Popen(["socat", r.pair.far, "SYSTEM:sx %s" % shlex.quote(src)],
                              stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.addCleanup(lambda: sx.poll() is None and (sx.kill(), sx.wait()))
        r.keys("Enter")
        self.assertEqual(sx.wait(rq5e2e.TIMEOUT * 3), 0)
        # The result stays until a key; it names the directory the file went to.
        rows = r.wait_screen(lambda rows: "[any key] Close" in "\n".join(rows), "the result")
        self.assertIn(">> Complete", "\n".join(rows))
        r.keys("Space")
        r.wait_screen(lambda rows: "Download" not in rows[5], "the transfer window to close")
        got = os.path.join(self.work, "sub", "got.bin")
        with open(got, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 3072)   # whole blocks, the sender's fill kept
        self.assertEqual(data[:3000], payload)
        self.assertEqual(data[3000:], b"\x1a" * 72)
        self.assertFalse(os.path.exists(os.path.join(self.work, "got.bin")))

    def test_directory_not_there(self):
        r = self.rig
        self.answer(self.SUBDIR, "nowhere", closes=False)
        r.wait_screen(lambda rows: "Subdirectory not exist" in rows[12], "the error box")
        r.keys("Escape")
        r.wait_screen(lambda rows: "Subdirectory not exist" not in rows[12], "the box to close")
        rows = self.open_dir()
        self.assertIn(" %s/*.* " % self.work, self.title(rows))
        self.close_dir()

    def test_change_drive_and_back(self):
        self.answer(self.DRIVE, "d")
        rows = self.open_dir()
        self.assertIn(" %s/*.* " % self.other, self.title(rows))
        self.assertRegex(rows[7][10:74], r"^2 Files use 7 Bytes; \d+ Bytes free on D:")
        self.assertEqual(self.slot(rows, 0), "stuff          <DIR>")   # a drive's root has no ".."
        self.close_dir()
        self.answer(self.DRIVE, "c")
        rows = self.open_dir()
        self.assertIn(" %s/*.* " % self.work, self.title(rows))
        self.assertIn("on C:", rows[7])
        self.close_dir()

    def test_esc_in_each_prompt(self):
        r = self.rig
        before = r.rows()
        for key, prompt, row in (("M-i", "Show Directory", 12), self.SUBDIR, self.DRIVE):
            r.keys(key)
            r.wait_screen(lambda rows: prompt in rows[row], prompt)
            r.type("d")
            r.keys("Escape")
            r.wait_screen(lambda rows: rows[:24] == before[:24], "the screen as it was after Esc in " + prompt)
        rows = self.open_dir()
        self.assertIn(" %s/*.* " % self.work, self.title(rows))
        self.assertIn("on C:", rows[7])
        self.close_dir()


if __name__ == "__main__":
    unittest.main()
