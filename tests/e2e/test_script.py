"""Scripts end to end: the real binary runs a Lua script against a board's
console (bootpeer.py on a socat pty) in tmux and in batch mode, fetches a
file from a real sz, runs the example scripts that the package ships, and
passes a file through the line exactly in batch mode."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
from rq5e2e import wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
BOOT = os.path.join(HERE, "boot.lua")
PEER = os.path.join(HERE, "bootpeer.py")


def opened(pid, dev):
    """True once process `pid` holds device `dev` open."""
    real = os.path.realpath(dev)
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == real:
                    return True
            except OSError:
                continue
    except OSError:
        pass
    return False


class Line(unittest.TestCase):
    """rq5term --batch on one end of a pty pair; the test, bootpeer.py or
    sz at the other."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rq5script.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.pair = rq5e2e.PtyPair(self.dir)
        self.addCleanup(self.pair.close)

    def start(self, args, stdin=subprocess.DEVNULL, env=None):
        env = dict(os.environ, RQ5TERM_COM1="", RQ5TERM_COM2="", RQ5TERM_COM3="", RQ5TERM_COM4="",
                   **(env or {}))
        with open(os.path.join(self.dir, "out"), "wb") as out, open(os.path.join(self.dir, "err"), "wb") as err:
            p = subprocess.Popen([rq5e2e.BIN, "--batch"] + args + [self.pair.near], stdin=stdin,
                                 stdout=out, stderr=err, env=env, cwd=self.dir)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        wait_for(lambda: opened(p.pid, self.pair.near) or p.poll() is not None, what="the line to open")
        return p

    def output(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()


class Batch(Line):

    def test_script_gives_output_and_status(self):
        os.close(self.pair.fd)   # bootpeer is the far end
        self.pair.fd = -1
        p = self.start(["--script", BOOT])
        peer = subprocess.run([sys.executable, PEER, self.pair.far], capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(peer.returncode, 0, peer.stderr)
        self.assertEqual(p.wait(60), 0, self.output("err"))
        out = self.output("out")
        for text in (b"Hit any key to stop autoboot:  3", b"board login: root", b"Password: ",
                     b"root@board:~# echo hi-from-script\r\nhi-from-script\r\n"):
            self.assertIn(text, out)
        self.assertNotIn(b"secret", out)
        self.assertIn(b"board ready", self.output("err"))

    def test_exit_code_and_error(self):
        script = os.path.join(self.dir, "x.lua")
        for text, status, err in (("send('a')\nexit(5)\n", 5, b""),
                                  ("send('a')\n\nnosuch()\n", 1, b"x.lua:3: "),
                                  ("expect('never')\n", 124, b"timed out")):
            with open(script, "w") as f:
                f.write(text)
            p = self.start(["--script", script, "--timeout", "2"])
            self.assertEqual(p.wait(60), status, self.output("err"))
            self.assertIn(err, self.output("err"))
            self.assertEqual(self.output("err").count(b"\n"), 1 if err else 0, self.output("err"))

    def test_zmodem_fetch_from_sz(self):
        os.close(self.pair.fd)   # sz is the far end
        self.pair.fd = -1
        src = os.path.join(self.dir, "src")
        os.mkdir(src)
        data = random.Random(7).randbytes(200000)
        with open(os.path.join(src, "fetched.bin"), "wb") as f:
            f.write(data)
        script = os.path.join(self.dir, "z.lua")
        with open(script, "w") as f:
            f.write("local ok, why = receive_file('zmodem')\nmessage(why)\nif not ok then exit(1) end\n")
        p = self.start(["--script", script])
        with open(self.pair.far, "r+b", buffering=0) as far:
            sz = subprocess.run(["sz", "-q", "fetched.bin"], stdin=far, stdout=far, cwd=src,
                                capture_output=False, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(sz.returncode, 0, sz.stderr)
        self.assertEqual(p.wait(60), 0, self.output("err"))
        self.assertIn(b"Transfer complete", self.output("err"))
        with open(os.path.join(self.dir, "fetched.bin"), "rb") as f:
            self.assertTrue(f.read() == data, "the fetched file differs")

    def test_passthrough_is_exact(self):
        rnd = random.Random(26)
        sent = bytes(rnd.getrandbits(8) for _ in range(300000))
        back = bytes(rnd.getrandbits(8) for _ in range(300000))
        src = os.path.join(self.dir, "in")
        with open(src, "wb") as f:
            f.write(sent)
        with open(src, "rb") as stdin:
            p = self.start([], stdin=stdin)
        # the far end answers while it takes what comes
        writer = threading.Thread(target=self.pair.write, args=(back,))
        writer.start()
        wait_for(lambda: len(self.pair.received()) >= len(sent), 120, "the file at the far end")
        writer.join()
        self.assertEqual(p.wait(60), 0, self.output("err"))
        for name, data in (("far", self.pair.received()), ("back", back)):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        for a, b in (("in", "far"), ("back", "out")):
            r = subprocess.run(["cmp", os.path.join(self.dir, a), os.path.join(self.dir, b)],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class Examples(Line):
    """The scripts that the package ships, in batch mode against a far end
    that answers as the board would."""

    def converse(self, steps):
        for say, want in steps:
            self.pair.write(say)
            if want:
                self.assertEqual(self.pair.expect(want), want)

    LOGIN = [(b"", b"\r"), (b"\r\nboard login: ", b"root\r"), (b"Password: ", b"pw\r"),
             (b"\r\nroot@board:~# ", None)]

    def test_uboot_autoboot(self):
        p = self.start(["--script", os.path.join(EXAMPLES, "uboot-autoboot.lua")])
        self.converse([(b"Hit any key to stop autoboot:  3", b" "), (b"\r\n=> ", b"printenv bootcmd\r"),
                       (b"bootcmd=run netboot\r\n=> ", b"run netboot\r")])
        self.assertEqual(p.wait(60), 0, self.output("err"))
        self.assertIn(b"netboot started", self.output("err"))

    def test_linux_login(self):
        p = self.start(["--script", os.path.join(EXAMPLES, "linux-login.lua")], env={"BOARD_PASSWORD": "pw"})
        self.converse(self.LOGIN[:-1] + [(self.LOGIN[-1][0], b"uname -a\r"),
                                         (b"Linux board 6.1\r\nroot@board:~# ", None)])
        self.assertEqual(p.wait(60), 0, self.output("err"))
        self.assertIn(b"logged in", self.output("err"))

    def test_zmodem_fetch(self):
        src = os.path.join(self.dir, "src")
        os.mkdir(src)
        data = random.Random(8).randbytes(50000)
        with open(os.path.join(src, "messages"), "wb") as f:
            f.write(data)
        name = os.path.join(src, "messages")
        p = self.start(["--script", os.path.join(EXAMPLES, "zmodem-fetch.lua")],
                       env={"BOARD_PASSWORD": "pw", "BOARD_FILE": name})
        want = b"sz " + name.encode() + b"\r"
        self.converse(self.LOGIN[:-1] + [(self.LOGIN[-1][0], want)])
        with open(self.pair.far, "r+b", buffering=0) as far:
            sz = subprocess.run(["sz", "-q", name], stdin=far, stdout=far, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(sz.returncode, 0, sz.stderr)
        self.assertEqual(p.wait(60), 0, self.output("err"))
        with open(os.path.join(self.dir, "messages"), "rb") as f:
            self.assertTrue(f.read() == data, "the fetched file differs")


class Screen(unittest.TestCase):
    """The same script on the full screen in tmux."""

    def test_autoboot_and_login(self):
        rig = rq5e2e.Rig(["--script", BOOT])
        self.addCleanup(rig.close)
        rig.wait_screen(lambda rows: "SCRIPT" in rows[24], "SCRIPT on the status row")
        os.close(rig.pair.fd)   # bootpeer is the far end
        rig.pair.fd = -1
        peer = subprocess.run([sys.executable, PEER, rig.pair.far], capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(peer.returncode, 0, peer.stderr + rig.show())
        rig.see("board ready")
        text = rig.text()
        self.assertIn("board login: root", text)
        self.assertIn("root@board:~# echo hi-from-script", text)
        rig.wait_screen(lambda rows: "SCRIPT" not in rows[24], "SCRIPT to leave the status row")
        rig.keys("M-x")
        self.assertEqual(rig.exitstatus(), 0)

    def test_esc_stops_and_keys_go_through(self):
        d = tempfile.mkdtemp(prefix="rq5script.")
        self.addCleanup(shutil.rmtree, d, True)
        script = os.path.join(d, "wait.lua")
        with open(script, "w") as f:
            f.write("send('started\\r')\nexpect('never')\n")
        rig = rq5e2e.Rig(["--script", script])
        self.addCleanup(rig.close)
        self.assertEqual(rig.pair.expect(b"started\r"), b"started\r")
        rig.type("typed while it waits")
        self.assertEqual(rig.pair.expect(b"typed while it waits"), b"typed while it waits")
        rig.keys("Escape")
        rig.see("Script stopped: Esc")
        rig.wait_screen(lambda rows: "SCRIPT" not in rows[24], "SCRIPT to leave the status row")
        rig.keys("Escape")   # now the far end's
        self.assertEqual(rig.pair.expect(b"\x1b"), b"\x1b")
        # Alt-1 runs it again
        rig.keys("M-1")
        rig.see("Run Script")
        rig.type(script)
        rig.keys("Enter")
        self.assertEqual(rig.pair.expect(b"started\r"), b"started\r")
        rig.keys("M-x")
        self.assertEqual(rig.exitstatus(), 0)


if __name__ == "__main__":
    unittest.main()
