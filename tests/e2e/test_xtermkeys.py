"""Keys in VT mode in a real xterm (under Xvfb, its default settings, keys
typed with xdotool): the far end gets what xterm itself sends for each key
(measured the same way with a recorder in place of rq5term); Alt sends ESC
while rq5term runs, since it asks xterm for it, and xterm's own setting (the
eighth bit: Alt-b is "â") is back once it ends."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402

# xdotool key name, what xterm sends for it with TERM=xterm-256color.
KEYS = [
    ("Prior", b"\x1b[5~"), ("Next", b"\x1b[6~"), ("ctrl+Prior", b"\x1b[5;5~"), ("alt+Next", b"\x1b[6;3~"),
    ("Up", b"\x1b[A"), ("shift+Up", b"\x1b[1;2A"), ("ctrl+Left", b"\x1b[1;5D"), ("alt+Right", b"\x1b[1;3C"),
    ("ctrl+shift+Down", b"\x1b[1;6B"), ("ctrl+alt+Left", b"\x1b[1;7D"), ("Home", b"\x1b[H"), ("End", b"\x1b[F"),
    ("ctrl+Home", b"\x1b[1;5H"), ("shift+End", b"\x1b[1;2F"), ("Insert", b"\x1b[2~"), ("Delete", b"\x1b[3~"),
    ("shift+Delete", b"\x1b[3;2~"), ("ctrl+Insert", b"\x1b[2;5~"), ("F1", b"\x1bOP"), ("F4", b"\x1bOS"),
    ("shift+F1", b"\x1b[1;2P"), ("ctrl+F4", b"\x1b[1;5S"), ("F5", b"\x1b[15~"), ("shift+F5", b"\x1b[15;2~"),
    ("alt+F9", b"\x1b[20;3~"), ("F12", b"\x1b[24~"), ("ctrl+F12", b"\x1b[24;5~"), ("shift+Tab", b"\x1b[Z"),
    ("ctrl+space", b"\x00"), ("ctrl+at", b"\x00"), ("BackSpace", b"\x7f"), ("Return", b"\r"),
    ("alt+b", b"\x1bb"), ("alt+period", b"\x1b."), ("alt+B", b"\x1bB"),
]

# Reads the terminal raw and appends what comes to a file, until Ctrl-D.
RECORDER = r"""
import os, sys, tty
tty.setraw(0)
out = open(sys.argv[1], "ab", buffering=0)
open(sys.argv[1] + ".ready", "w").close()
while True:
    b = os.read(0, 1024)
    if not b or b"\x04" in b:
        break
    out.write(b)
"""

HAVE = all(shutil.which(p) for p in ("Xvfb", "xterm", "xdotool"))


@unittest.skipUnless(HAVE, "needs Xvfb, xterm and xdotool")
class XtermKeys(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rq5xterm.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        for n in range(140, 100, -1):   # a free display
            if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
                break
        self.display = ":%d" % n
        self.x = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.x.wait)
        self.addCleanup(self.x.terminate)
        rq5e2e.wait_for(lambda: os.path.exists("/tmp/.X11-unix/X%d" % n), what="Xvfb")
        self.env = dict(os.environ, DISPLAY=self.display)
        self.pair = rq5e2e.PtyPair(self.dir)
        self.addCleanup(self.pair.close)

    def xdo(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout

    def test_keys_reach_the_far_end_as_xterm_sends_them(self):
        rec = os.path.join(self.dir, "rec.py")
        after = os.path.join(self.dir, "after")
        with open(rec, "w") as f:
            f.write(RECORDER)
        script = os.path.join(self.dir, "run.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nexport RQ5TERM_COM1=%s LANG=C.UTF-8\n%s --emulation vt --prefix ^T\n"
                    "exec python3 %s %s\n" % (self.pair.near, rq5e2e.BIN, rec, after))
        os.chmod(script, 0o755)
        xt = subprocess.Popen(["xterm", "-tn", "xterm-256color", "-geometry", "80x25", "-e", script],
                              env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: xt.poll() is None and xt.kill())
        wid = rq5e2e.wait_for(lambda: self.xdo("search", "--pid", str(xt.pid)).split(), what="xterm's window")[0]
        self.xdo("windowfocus", "--sync", wid)

        def through():   # the title window takes the first key; then keys go through
            self.xdo("windowfocus", "--sync", wid)
            self.xdo("type", "--window", wid, "|")
            time.sleep(0.2)
            return b"|" in self.pair.received()

        rq5e2e.wait_for(through, what="a key through to the far end")
        self.pair.drain()

        def sent(key):
            self.xdo("key", "--window", wid, key)
            self.xdo("type", "--window", wid, "|")
            got = rq5e2e.wait_for(lambda: (lambda b: b if b.endswith(b"|") else None)(self.pair.received()),
                                  what="%s at the far end (have %r)" % (key, self.pair.got))
            self.pair.drain()
            return got[:-1]

        for key, want in KEYS:
            with self.subTest(key=key):
                self.assertEqual(sent(key), want)
        # The prefix's Alt-X ends rq5term; xterm's Alt is its own again.
        self.xdo("key", "--window", wid, "ctrl+t", "x")
        rq5e2e.wait_for(lambda: os.path.exists(after + ".ready"), what="the recorder after rq5term")
        self.xdo("key", "--window", wid, "alt+b", "ctrl+d")
        rq5e2e.wait_for(lambda: xt.poll() is not None, what="xterm to end")
        with open(after, "rb") as f:
            self.assertEqual(f.read(), "â".encode())


if __name__ == "__main__":
    unittest.main()
