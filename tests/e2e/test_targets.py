"""Download targets end to end: the real binary in tmux, lrzsz's sz and sb
(or a YMODEM sender of the test's own, for names no file system holds) on
the far end. Whatever the far end names - a directory, a pipe, a link, the
open usage log, a file the user cannot read, a path or a name too long -
nothing is written unseen, nothing hangs, and the result says what became
of each name."""

import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
import test_rfc2217  # noqa: E402
import test_ymodem  # noqa: E402
import test_zmodem  # noqa: E402
from rq5e2e import wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
data = test_ymodem.data


def asked(rows):
    """The question's name row and the row below it, while it shows."""
    return (rows[11][21:61].strip(), rows[12][21:61].strip()) if "File already exist!" in "\n".join(rows) else None


class Targets(test_zmodem.ZmodemBatch):
    def quits_at_once(self):
        """Alt-X ends the program within a second, the terminal as it was."""
        t0 = time.monotonic()
        self.r.keys("M-x")
        self.assertEqual(self.r.exitstatus(), 0)
        self.assertLess(time.monotonic() - t0, 1.0, "Alt-X took that long")

    def test_names_that_are_no_place_for_a_file(self):
        """A directory and a pipe of the names offered by ZMODEM and by
        YMODEM batch are skipped with a reason, never opened; the rest of
        the batch comes, and Alt-X still ends the program at once."""
        os.mkdir(os.path.join(self.dl, "d.bin"))
        os.mkfifo(os.path.join(self.dl, "p.bin"))
        files = {"d.bin": data(100, 1), "p.bin": data(200, 2), "ok.bin": data(300, 3)}
        self.make(self.peerdir, files)
        for proto in ("zmodem", "ymodem"):
            if os.path.exists(os.path.join(self.dl, "ok.bin")):
                os.unlink(os.path.join(self.dl, "ok.bin"))
            if proto == "zmodem":
                peer = self.auto("sz d.bin p.bin ok.bin")
            else:
                peer = self.receive("sb d.bin p.bin ok.bin")
            rows, reason = self.result(60)
            peer.wait()
            self.assertEqual(reason, ">> Transfer complete <<", proto)
            self.assertEqual([r.split()[0] for r in rows], ["d.bin", "p.bin", "ok.bin"], rows)
            self.assertTrue(rows[0].endswith("a directory"), rows)
            self.assertTrue(rows[1].endswith("not a file"), rows)
            self.assertTrue(rows[2].endswith("complete"), rows)
            self.assertTrue(os.path.isdir(os.path.join(self.dl, "d.bin")))
            self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(self.dl, "p.bin")).st_mode))
            self.assertEqual(self.read(self.dl, "ok.bin"), files["ok.bin"])
        self.quits_at_once()

    RECV_Y = ("3   -  Ymodem batch", "3")

    def receive(self, cmd, answers=(), **line):
        """Alt-R Ymodem batch (this class's own receive is ZMODEM's, which
        starts by itself)."""
        self.RECV = self.RECV_Y
        try:
            return super().receive(cmd, answers, **line)
        finally:
            self.RECV = test_zmodem.ZmodemBatch.RECV

    def test_links_are_asked_about_and_replaced(self):
        """A link to a file outside the directory and a dangling link, of
        the names offered: each question says it is a link and where it
        points; Enter replaces the link, and the file outside stays."""
        outside = tempfile.mkdtemp(prefix="rq5out.")
        self.addCleanup(shutil.rmtree, outside, True)
        sentinel = os.path.join(outside, "sentinel")
        with open(sentinel, "wb") as f:
            f.write(b"keep me")
        os.symlink(sentinel, os.path.join(self.dl, "link.bin"))
        os.symlink(os.path.join(outside, "nowhere"), os.path.join(self.dl, "dangling.bin"))
        files = {"link.bin": data(1000, 4), "dangling.bin": data(2000, 5)}
        self.make(self.peerdir, files)
        peer = self.auto("sz link.bin dangling.bin")
        for name, to in (("link.bin", sentinel), ("dangling.bin", os.path.join(outside, "nowhere"))):
            rows = self.r.wait_screen(lambda rows: asked(rows) and asked(rows)[0] == name, "the question for " + name)
            where = asked(rows)[1]
            self.assertTrue("link to" in where and where.endswith(to[-20:]), where)
            self.assertIn("[CR]  -  Replace Link", "\n".join(rows))
            self.assertNotIn("Resume", "\n".join(rows))
            self.r.keys("Enter")
            self.r.wait_screen(lambda rows: not asked(rows) or asked(rows)[0] != name, "the question to go")
        rows, reason = self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Transfer complete <<")
        for n, content in files.items():
            self.assertFalse(os.path.islink(os.path.join(self.dl, n)), n)
            self.assertEqual(self.read(self.dl, n), content, n)
        with open(sentinel, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertFalse(os.path.exists(os.path.join(outside, "nowhere")))

    def test_long_names(self):
        """A 608-byte path sent by sz -f keeps its last part; a 300-byte
        UTF-8 name with an extension loses part of its stem, never the
        extension and never half a character."""
        deep = "d/" * 300 + "real.txt"
        os.makedirs(os.path.join(self.peerdir, "d/" * 300))
        with open(os.path.join(self.peerdir, deep), "wb") as f:
            f.write(b"deep inside\n")
        peer = self.auto("sz -f " + deep)
        rows, reason = self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Transfer complete <<")
        self.assertEqual(os.listdir(self.dl), ["real.txt"])
        self.assertEqual(self.read(self.dl, "real.txt"), b"deep inside\n")
        os.unlink(os.path.join(self.dl, "real.txt"))

        name = ("\u00e9" * 148 + ".txt").encode()
        self.assertEqual(len(name), 300)
        src = os.path.join(self.peerdir, "src.bin")
        with open(src, "wb") as f:
            f.write(data(3000, 6))
        peer = self.receive("python3 %s %s src.bin" % (shlex.quote(os.path.join(HERE, "ysend.py")), name.hex()))
        rows, reason = self.result(60)
        self.assertEqual(peer.wait(), 0)
        self.assertEqual(reason, ">> Transfer complete <<")
        got = os.listdir(os.fsencode(self.dl))
        self.assertEqual(got, [("\u00e9" * 125 + ".txt").encode()])
        self.assertEqual(self.read(self.dl, got[0].decode()), data(3000, 6))

    def test_offer_behind_the_scrollback_view(self):
        """The view looks back (Shift-PgUp) when sz offers a file that
        exists: the live screen comes back with the question on it."""
        with open(os.path.join(self.dl, "old.bin"), "wb") as f:
            f.write(b"old")
        self.make(self.peerdir, {"old.bin": data(500, 7)})
        self.t.newline()
        far = os.open(self.t.far, os.O_WRONLY | os.O_NOCTTY)
        os.write(far, b"".join(b"L%03d some text\r\n" % i for i in range(80)))
        os.close(far)
        self.r.wait_screen(lambda rows: any(r.startswith("L079") for r in rows), "the text")
        self.r.keys("S-PPage")
        self.r.wait_screen(lambda rows: rows[24].startswith(" BACK"), "the view back")
        peer = self.peer("sz old.bin")
        self.t.screen_has("File already exist!", "the question in sight")
        self.assertFalse(self.r.rows()[24].startswith(" BACK"), "the live screen's status row")
        self.r.keys("s")
        rows, reason = self.result(60)
        peer.wait()
        self.assertTrue(rows[0].endswith("skipped"), rows)
        self.assertEqual(self.read(self.dl, "old.bin"), b"old")


class UsageLog(test_zmodem.ZmodemBatch):
    TERM = {"args": ["-l", "usage.log"]}

    def test_the_open_usage_log_is_not_replaced(self):
        """Started with -l usage.log, the far end offers usage.log: it is
        refused without a question, and the log goes on in the same file."""
        log = os.path.join(self.dl, "usage.log")
        self.r.wait_screen(lambda rows: "Usage Log on" in rows[24], "the log on")
        ino = os.stat(log).st_ino
        self.make(self.peerdir, {"usage.log": b"not the log\n" * 10})
        peer = self.auto("sz usage.log")
        rows, reason = self.result(60)
        peer.wait()
        self.assertTrue(rows[0].endswith("in use"), rows)
        self.assertEqual(os.stat(log).st_ino, ino)
        self.t.newline()
        far = os.open(self.t.far, os.O_WRONLY | os.O_NOCTTY)
        os.write(far, b"after the offer\r\n")
        os.close(far)
        self.t.screen_has("after the offer")
        wait_for(lambda: b"after the offer" in open(log, "rb").read(), what="the text in the log")
        self.assertNotIn(b"not the log", open(log, "rb").read())


class Fifos(unittest.TestCase):
    """A pipe that nobody reads, where the user names a file to send and as
    the printer: refused at once, and Alt-X ends the program at once."""

    def test_upload_and_printer(self):
        d = tempfile.mkdtemp(prefix="rq5fifo.")
        self.addCleanup(shutil.rmtree, d, True)
        os.mkfifo(os.path.join(d, "pipe"))
        r = rq5e2e.Rig(env={"RQ5TERM_LPT1": os.path.join(d, "pipe")}, cwd=d)
        self.addCleanup(r.close)
        r.started()
        r.dismiss_title()
        for proto, entry in (("1", "Enter Filename and Path to Upload"), ("5", "Enter Filename(s) or Wildcard")):
            r.keys("M-s")
            r.see("-- Upload --")
            r.keys(proto)
            r.see(entry)
            r.type("pipe")
            r.keys("Enter")
            r.wait_screen(lambda rows: "not a regular file" in "\n".join(rows) or "File not found" in "\n".join(rows),
                          "the refusal")
            r.keys("Escape")
            r.wait_screen(lambda rows: "not a regular file" not in "\n".join(rows) and
                          "File not found" not in "\n".join(rows), "the box to go")
        r.keys("M-z")
        r.see("Printer not ready")
        r.keys("Escape")
        r.gone("Printer not ready")
        t0 = time.monotonic()
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        self.assertLess(time.monotonic() - t0, 1.0)
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(d, "pipe")).st_mode))


class OtherUser(unittest.TestCase):
    """The program run as a user who may not read a file of the name
    offered (mode 000 and 200), on a tcp: line to sz: the file is never
    replaced, and the result names it."""

    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root to become another user")
        self.dl = tempfile.mkdtemp(prefix="rq5user.")
        self.addCleanup(shutil.rmtree, self.dl, True)
        os.chmod(self.dl, 0o777)
        self.peerdir = tempfile.mkdtemp(prefix="rq5upeer.")
        self.addCleanup(shutil.rmtree, self.peerdir, True)
        wrapper = os.path.join(self.peerdir, "rq5term-as-nobody")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups -- %s \"$@\"\n"
                    % shlex.quote(rq5e2e.BIN))
        os.chmod(wrapper, 0o755)
        os.chmod(self.peerdir, 0o755)
        saved, rq5e2e.BIN = rq5e2e.BIN, wrapper
        self.addCleanup(setattr, rq5e2e, "BIN", saved)

    def test_unreadable_files_are_kept(self):
        for n, mode in (("victim.txt", 0o000), ("wonly.txt", 0o200)):
            p = os.path.join(self.dl, n)
            with open(p, "wb") as f:
                f.write(b"precious")
            os.chown(p, 65534, 65534)
            os.chmod(p, mode)
        for n, content in (("victim.txt", b"replaced\n"), ("wonly.txt", b"replaced too\n"), ("fresh.txt", b"new\n")):
            with open(os.path.join(self.peerdir, n), "wb") as f:
                f.write(content)
        port = test_rfc2217.free_port()
        server = subprocess.Popen(
            ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
             "SYSTEM:'sz victim.txt wonly.txt fresh.txt',pty,raw,echo=0"],
            cwd=self.peerdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(server.kill)
        wait_for(lambda: test_rfc2217.listening(port), what="the server")
        r = rq5e2e.Rig(env={"RQ5TERM_COM1": "tcp:127.0.0.1:%d" % port}, com1=False, cwd=self.dl)
        self.addCleanup(r.close)
        r.see(test_ymodem.CLOSE, "the result", 60)
        rows = r.rows()
        files = [rows[i][test_ymodem.RESULT_COL:test_ymodem.RESULT_COL + 60].rstrip()
                 for i in range(test_ymodem.RESULT_ROW, test_ymodem.REASON_ROW)]
        reason = rows[test_ymodem.REASON_ROW][test_ymodem.RESULT_COL:test_ymodem.RESULT_COL + 40].strip()
        self.assertEqual(reason, ">> Transfer complete <<")
        self.assertTrue(files[0].startswith("victim.txt") and files[0].endswith("unreadable"), files)
        self.assertTrue(files[1].startswith("wonly.txt") and files[1].endswith("unreadable"), files)
        self.assertTrue(files[2].endswith("complete"), files)
        for n in ("victim.txt", "wonly.txt"):
            os.chmod(os.path.join(self.dl, n), 0o600)
            with open(os.path.join(self.dl, n), "rb") as f:
                self.assertEqual(f.read(), b"precious", n)
        with open(os.path.join(self.dl, "fresh.txt"), "rb") as f:
            self.assertEqual(f.read(), b"new\n")
        r.keys("Space")
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)


if __name__ == "__main__":
    unittest.main()
