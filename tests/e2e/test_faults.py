"""Faults of the disk and of the line end to end: the real binary in tmux
under a file-size limit, on a full file system, with a pipe for a file,
and with lines that vanish; nothing is lost, nothing hangs, the user is
told, and the host terminal is given back as it was."""

import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
import test_rfc2217  # noqa: E402  (ser2net as a device server)
import test_ymodem  # noqa: E402  (the batch window's looks)
import xmline  # noqa: E402
from xmline import content  # noqa: E402

LIMIT = 65536              # bytes: "ulimit -f 128" in 512-byte blocks (dash)
PRELUDE = ["ulimit -f 128"]


def size(path):
    return os.path.getsize(path) if os.path.exists(path) else -1


class Faults(unittest.TestCase):
    def rig(self, **kw):
        r = rq5e2e.Rig(**kw)
        self.addCleanup(r.close)
        r.started()
        return r

    def assert_restored(self, r):
        before, after = r.modes()
        self.assertEqual(before, after)
        rq5e2e.wait_for(lambda: not r.alternate(), what="the normal screen", show=r.show)
        self.assertTrue(r.cursor()[2], "the cursor shows again")

    def open_log(self, r, path):
        r.keys("M-u")
        r.wait_screen(lambda rows: "Enter filename and path" in "".join(rows), "the log prompt")
        r.type(path)
        r.keys("Enter")

    def log_fills(self, r, log, says):
        """Text past what the disk takes: the box tells why, the log closes
        with what it took, and the terminal runs on and ends as always."""
        self.open_log(r, log)
        r.wait_screen(lambda rows: "Usage Log on" in rows[24], "the log to open")
        line = b"".join(b"%05d the received text goes to the usage log\r\n" % i for i in range(2000))
        r.pair.write(line, timeout=60)
        r.wait_screen(lambda rows: says in "".join(rows), says)
        self.assertNotIn("Usage Log on", r.rows()[24], "the status row says it under the box")
        r.keys("Escape")
        r.pair.write(b"after\r\n")
        r.wait_screen(lambda rows: any(x.startswith("after") for x in rows), "text after the log")
        with open(log, "rb") as f:
            kept = f.read()
        self.assertGreater(len(kept), 0)
        self.assertEqual(kept, line[:len(kept)], "what was written stays written")
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        self.assert_restored(r)
        return len(kept)

    def test_size_limit_closes_the_log(self):
        r = self.rig(prelude=PRELUDE)
        log = os.path.join(r.dir, "usage.log")
        self.assertEqual(self.log_fills(r, log, "Usage Log closed: File too large"), LIMIT)

    def test_full_disk_closes_the_log(self):
        mnt = tempfile.mkdtemp(prefix="rq5full.")
        self.addCleanup(os.rmdir, mnt)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", mnt])
        r = self.rig()
        self.log_fills(r, os.path.join(mnt, "usage.log"), "Usage Log closed: No space left on device")

    def test_size_limit_fails_a_download(self):
        """A download past the limit is a write error like a full disk: the
        program lives on, the sender is cancelled, nothing is left."""
        t = xmline.Term(self, prelude=PRELUDE)
        src = os.path.join(t.rig.dir, "big.src")
        with open(src, "wb") as f:
            f.write(content(4 * LIMIT, 0, seed=3))
        d = os.path.join(t.rig.dir, "in")
        os.mkdir(d)
        t0 = time.monotonic()
        res, st = t.receive("crc", os.path.join(d, "big.bin"), "sx " + src, timeout=120)
        self.assertEqual(res, ">> Write Error / Disk full <<")
        self.assertNotEqual(st, 0)
        self.assertLess(time.monotonic() - t0, 60, "sx is cancelled, not left to retry")
        self.assertEqual(os.listdir(d), [])
        t.rig.keys("M-x")
        self.assertEqual(t.rig.exitstatus(), 0)
        self.assert_restored(t.rig)

    def test_pipe_is_no_file(self):
        """A named pipe as the usage log or the download is named in a
        message at once; the program neither opens it nor hangs, and a
        stop signal still ends it."""
        t = xmline.Term(self)
        r = t.rig
        pipe = os.path.join(r.dir, "pipe")
        os.mkfifo(pipe)
        self.open_log(r, pipe)
        r.wait_screen(lambda rows: "Usage Log not opened: not a regular file" in "".join(rows), "the log's box")
        r.keys("Escape")
        t.start_receive("crc", pipe)
        self.assertEqual(t.outcome("receive"), ">> Not a regular file <<")
        self.assertEqual(r.pair.received(), b"", "no start request went out")
        r.signal(signal.SIGTERM)
        self.assertEqual(r.exitstatus(), 128 + signal.SIGTERM)
        self.assert_restored(r)
        self.assertTrue(stat.S_ISFIFO(os.stat(pipe).st_mode))

    def entries(self, a, b):
        return b"".join(("entry %-24d%d\r\n" % (i, 100000 + i)).encode() for i in range(a, b))

    def directory_change(self, r, add=False):
        """Alt-D, the directory, Del on the first entry (or a new entry),
        Esc, save."""
        r.keys("M-d")
        r.wait_screen(lambda rows: "Enter Dialnumber, or" in "".join(rows), "the dial prompt")
        r.keys("Enter")
        r.wait_screen(lambda rows: "[CR] = Dial, [Ins] = New" in "".join(rows), "the directory")
        if add:
            r.keys("IC")
            r.type("Plant")
            r.keys("Enter")
            r.type("0711")
            r.keys("Enter")
        else:
            r.keys("DC")
        r.keys("Escape")
        r.wait_screen(lambda rows: "Save changes on disk?" in "".join(rows), "the save question")
        r.keys("Enter")

    def test_directory_of_500_loses_nothing(self):
        """A KOLVANT.NUM of 500 entries: the start says that the directory
        shows fewer, and a save after one change keeps the other 499 as
        they were, byte for byte."""
        d = tempfile.mkdtemp(prefix="rq5num.")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "KOLVANT.NUM")
        with open(path, "wb") as f:
            f.write(self.entries(0, 500))
        r = self.rig(cwd=d)
        self.assertIn("KOLVANT.NUM: 480 more lines than the directory shows, kept in the file", r.text())
        self.directory_change(r)
        r.wait_screen(lambda rows: "[CR] = Dial, [Ins] = New" not in "".join(rows), "the directory to close")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), self.entries(1, 500))
        self.assertEqual(os.listdir(d), ["KOLVANT.NUM"])
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)

    def test_unreadable_directory_file_is_kept(self):
        """A KOLVANT.NUM that cannot be read (here a directory of that name,
        since root reads any file) is named at the start and never saved
        over."""
        d = tempfile.mkdtemp(prefix="rq5num.")
        self.addCleanup(shutil.rmtree, d, True)
        os.mkdir(os.path.join(d, "KOLVANT.NUM"))
        r = self.rig(cwd=d)
        self.assertIn("KOLVANT.NUM could not be read", r.text())
        self.directory_change(r, add=True)
        r.wait_screen(lambda rows: "Not saved: KOLVANT.NUM could not be read" in "".join(rows), "the refusal")
        r.keys("Escape")
        self.assertTrue(os.path.isdir(os.path.join(d, "KOLVANT.NUM")))
        self.assertEqual(os.listdir(d), ["KOLVANT.NUM"])
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)

    def test_line_gone_during_a_download(self):
        """The pty pair dies in the middle of a download: the transfer ends
        at once saying so, nothing is left, and the terminal says once that
        the device went and once that it came back."""
        t = xmline.Term(self)
        src = os.path.join(t.rig.dir, "big.src")
        with open(src, "wb") as f:
            f.write(content(1 << 20, 0, seed=4))
        d = os.path.join(t.rig.dir, "in")
        os.mkdir(d)
        t.newline()   # the first line goes and the new one comes: told as well
        t.screen_has("the device is back")
        gone, back = t.rig.text().count("the device is gone"), t.rig.text().count("the device is back")
        t.start_receive("crc", os.path.join(d, "big.bin"))
        t.start_peer("sx " + src)
        rq5e2e.wait_for(lambda: t.blockno() >= 5, rq5e2e.TIMEOUT, "block 5", t.rig.show)
        t0 = time.monotonic()
        t.line.proc.kill()
        t.line.proc.wait()
        res = t.outcome("receive", timeout=30)
        took = time.monotonic() - t0
        self.assertEqual(res, ">> Line gone: no device <<")
        self.assertLess(took, rq5e2e.QUICK, "not the minutes of ten time-outs")
        self.assertEqual(os.listdir(d), [])
        rq5e2e.wait_for(lambda: t.rig.text().count("the device is gone") == gone + 1, what="the device gone",
                        show=t.rig.show)
        t.newline()
        rq5e2e.wait_for(lambda: t.rig.text().count("the device is back") == back + 1, what="the device back",
                        show=t.rig.show)
        self.assertEqual(t.rig.text().count("the device is gone"), gone + 1, "once per change")

    def line_gone_during_transfers(self, kind, which):
        """COM1 is a network line of `kind` ("tcp", "rfc2217", or "modem",
        which dials it) to a device server on a paced pty line with lrzsz
        behind it. The server is killed in the middle of each transfer of
        `which`: it ends within seconds saying the line is gone, and the
        loss is told once, in the line's own words."""
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
        sock.close()
        dev = "modem" if kind == "modem" else "%s:127.0.0.1:%d" % (kind, port)
        up, lost = ("CONNECT", "NO CARRIER") if kind == "modem" else (
            dev + ": connected", dev + ": connection lost; connecting")
        dl = tempfile.mkdtemp(prefix="rq5dl.")
        self.addCleanup(shutil.rmtree, dl, True)
        t = xmline.Term(self, com1=False, env={"RQ5TERM_COM1": dev}, cwd=dl)
        r = t.rig
        big = content(300000, 0, seed=5)
        with open(os.path.join(t.peerdir, "big.src"), "wb") as f:
            f.write(big)
        # what is sent has a name of each protocol's own: the far end takes no name twice
        for p in ("x", "y", "z"):
            with open(os.path.join(r.dir, p + ".up"), "wb") as f:
                f.write(big)

        def batch(keys, entry=None):
            def start():
                for k in keys:
                    r.keys(k)
                if entry:
                    t.screen_has("Enter Filename(s) or Wildcard to Upload")
                    r.type(entry)
                    r.keys("Enter")
            return start

        def server(near):
            """The device server on `near`; what kills it."""
            if kind == "rfc2217":
                s = test_rfc2217.Ser2net(r.dir, near, port)
                self.addCleanup(s.kill)
                return s.kill
            log = open(os.path.join(r.dir, "server.log"), "wb")
            self.addCleanup(log.close)
            p = subprocess.Popen(["socat", "-d", "-d", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                                  near + ",raw,echo=0"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)

            def kill():
                if p.poll() is None:
                    p.kill()
                    p.wait()
            self.addCleanup(kill)
            return kill

        gone = ">> Line gone: no device <<"
        cases = {
            # the window, how it starts (None: by itself), the peer
            "xmodem receive": ("receive", lambda: t.start_receive("crc", os.path.join(dl, "x.bin")), "sx big.src"),
            "xmodem send": ("send", lambda: t.start_send("x", os.path.join(r.dir, "x.up")), "rx -c x.up"),
            "ymodem receive": ("batch", batch(["M-r", "3"]), "sb -k big.src"),
            "ymodem send": ("batch", batch(["M-s", "4"], os.path.join(r.dir, "y.up")), "rb"),
            "zmodem receive": ("batch", None, "sz big.src"),
            "zmodem send": ("batch", batch(["M-s", "5"], os.path.join(r.dir, "z.up")), "rz"),
        }
        for what in which:
            window, start, cmd = cases[what]
            with self.subTest(what):
                r.keys("M-c")
                r.wait_screen(lambda rows: "connect" not in "".join(rows), "a clear screen")
                line = xmline.Line(r.dir, os.path.join(r.dir, "near"), os.path.join(r.dir, "far"), baud=115200)
                self.addCleanup(line.close)
                peer = xmline.Peer(line.far, cmd, t.peerdir)
                self.addCleanup(peer.kill)
                kill = server(line.near)
                if kind == "modem":
                    r.type("ATDT127.0.0.1:%d" % port)
                    r.keys("Enter")
                if start:
                    t.screen_has(up, "the line to connect")
                    start()
                else:
                    # a far end that starts by itself may open the window
                    # before the message is shown: it is told once idle
                    r.wait_screen(lambda rows: up in "\n".join(rows) or " Download " in "\n".join(rows),
                                  "the line to connect")
                if window == "batch":
                    title = " Download " if "receive" in what else " File upload "
                    t.screen_has(title, "the transfer window")

                    def done(rows):
                        m = re.search(r"Done:\s+(\d+) Bytes", "\n".join(rows))
                        return m and int(m.group(1)) >= 8192
                    r.wait_screen(done, "8 KiB done")
                else:
                    rq5e2e.wait_for(lambda: t.blockno() >= 64, what="block 64", show=r.show)
                t0 = time.monotonic()
                kill()
                if window == "batch":
                    t.screen_has(test_ymodem.CLOSE, "the result", 30)
                    res = r.row(test_ymodem.REASON_ROW)[test_ymodem.RESULT_COL:test_ymodem.RESULT_COL + 40].strip()
                    took = time.monotonic() - t0
                    r.keys("Space")
                    r.wait_screen(lambda rows: test_ymodem.CLOSE not in "\n".join(rows), "the result to close")
                else:
                    res = t.outcome(window, timeout=30)
                    took = time.monotonic() - t0
                self.assertEqual(res, gone)
                self.assertLess(took, rq5e2e.QUICK, "not the minutes of the time-outs")
                text = r.text()
                if kind == "modem":
                    # the transfer may have read the modem's NO CARRIER; the carrier tells it
                    r.wait_screen(lambda rows: "Offline" in rows[24], "the carrier off")
                    self.assertLessEqual(text.count(lost), 1)
                else:
                    t.screen_has(lost, "the loss told")
                    text = r.text()
                    self.assertEqual(text.count(lost), 1, "told once")
                self.assertNotIn("the device is gone", text)
                self.assertEqual(os.listdir(dl), [], "nothing left of a download")
                peer.kill()
                line.close()

    def test_tcp_line_gone_during_transfers(self):
        """Every protocol, both ways, on a raw TCP line to socat."""
        self.line_gone_during_transfers("tcp", ["xmodem receive", "xmodem send", "ymodem receive",
                                                "ymodem send", "zmodem receive", "zmodem send"])

    def test_rfc2217_line_gone_during_transfers(self):
        """A download and an upload on an RFC 2217 line to ser2net."""
        self.line_gone_during_transfers("rfc2217", ["zmodem receive", "ymodem send"])

    def test_modem_call_lost_during_transfers(self):
        """A call of the emulated modem that the far end drops: NO CARRIER,
        and the transfer ends as on a line that is gone."""
        self.line_gone_during_transfers("modem", ["xmodem receive", "zmodem send"])

    def test_port_without_a_device(self):
        """COM1 without a device: the start names the setting that gives it
        one, and a download or a dial says at once that there is none."""
        r = self.rig(com1=False)
        self.assertIn("COM1 has no device (RQ5TERM_COM1 names its device; loop to try)", r.text())
        r.keys("PageDown")
        r.wait_screen(lambda rows: "Enter (Path and) Filename!" in "".join(rows), "the name prompt")
        r.type(os.path.join(r.dir, "x.bin"))
        r.keys("Enter")
        r.wait_screen(lambda rows: ">> Line gone: no device <<" in "".join(rows), "the result")
        r.keys("Escape")
        r.keys("M-d")
        r.wait_screen(lambda rows: "Enter Dialnumber, or" in "".join(rows), "the dial prompt")
        r.type("0815")
        r.keys("Enter")
        r.wait_screen(lambda rows: "COM1 has no device to dial with" in "".join(rows), "the dial's box")
        r.keys("Escape")
        self.assertFalse(os.path.exists(os.path.join(r.dir, "x.bin")))
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)


if __name__ == "__main__":
    unittest.main()
