"""Profiles end to end: a board chosen by its name from the configuration
file, on a socat pty, the line settings written back from Alt-P, and
--profiles, with the real binary."""

import difflib
import os
import subprocess
import sys
import tempfile
import shutil
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402


def stty_speed(dev):
    out = subprocess.run(["stty", "-F", dev], capture_output=True, text=True).stdout
    return out.split()[1] if out.startswith("speed ") else out


class Profiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rq5prof.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.pair = rq5e2e.PtyPair(self.dir)
        self.addCleanup(self.pair.close)
        os.makedirs(os.path.join(self.dir, "rq5term"))
        self.config = os.path.join(self.dir, "rq5term", "config")

    def write(self, text):
        with open(self.config, "w") as f:
            f.write(text)

    def rig(self, *args):
        r = rq5e2e.Rig(args=args, com1=False, env={"XDG_CONFIG_HOME": self.dir, "HOME": self.dir})
        self.addCleanup(r.close)
        return r

    def test_a_board_by_its_name(self):
        self.write("[default]\nbaud = 9600\n\n[board]\ndevice = %s\nbaud = 115200\nemulation = vt\n"
                   "quiet = yes\n" % self.pair.near)
        r = self.rig("board")
        r.wait_screen(lambda rows: "Alt-H:Help" in rows[24], "the status row")
        rq5e2e.wait_for(lambda: stty_speed(self.pair.near) == "115200", what="the line at 115200",
                        show=r.show)
        self.assertIn("VT", r.row(24))
        self.assertIn("115200", r.row(24))
        # no title, not even for a moment
        end = time.monotonic() + 2
        while time.monotonic() < end:
            self.assertNotIn("Version 3.0", r.text())
            time.sleep(0.05)
        # the line is the board's
        self.pair.write(b"login: ")
        r.see("login: ")
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)

    def test_alt_p_writes_three_values_back(self):
        before = ("# the lab's boards\n"
                  "[default]\n"
                  "emulation = vt   ; all of them\n"
                  "\n"
                  "; the one on the desk\n"
                  "[board]\n"
                  "device = %s\n"
                  "baud = 9600\n"
                  "format = 8N1\n"
                  "flow = none\n"
                  "\n"
                  "[rack]\n"
                  "device = /dev/ttyUSB1\n"
                  "baud = 9600\n"
                  "\n"
                  "[modem]\n"
                  "device = modem\n"
                  "flow = none\n" % self.pair.near)
        self.write(before)
        r = self.rig("board")
        r.wait_screen(lambda rows: "Alt-H:Help" in rows[24], "the status row")
        r.dismiss_title()
        r.keys("M-p")
        r.see("--- Comm Parameters ---")
        r.see("S Save to profile")
        # 9600 -> 19200; 8 -> 7 data bits; parity even; flow RTS/CTS
        r.keys("Right", "Down", "Right", "Down", "Right", "Down", "Down", "Down", "Right")
        r.keys("s")
        r.see("Save these in profile [board]?")
        r.keys("Enter")
        r.see("Saved in [board]")
        r.keys("Escape")
        r.gone("--- Comm Parameters ---")
        with open(self.config) as f:
            after = f.read()
        # only the three values of [board] changed; every other byte stands
        want = before.replace("baud = 9600\nformat = 8N1\nflow = none\n",
                              "baud = 19200\nformat = 7E1\nflow = hard\n", 1)
        self.assertEqual(after, want, "".join(difflib.unified_diff(
            want.splitlines(True), after.splitlines(True))))
        # Esc left the line as it was
        self.assertEqual(stty_speed(self.pair.near), "9600")
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)

    def test_profiles_lists_three_boards(self):
        self.write("[rpi]\ndevice = /dev/ttyUSB0\nbaud = 115200\nemulation = vt\n\n"
                   "[esp]\npattern = ^esp([0-9]+)$\ndevice = /dev/ttyACM%m1\n\n"
                   "[router]\ndevice = tcp:127.0.0.1:2001\nbaud = 9600\n")
        env = dict(os.environ, XDG_CONFIG_HOME=self.dir)
        p = subprocess.run([rq5e2e.BIN, "--profiles"], env=env, capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = [l.split() for l in p.stdout.splitlines()]
        self.assertEqual(rows, [["PROFILE", "DEVICE", "SPEED", "EMULATION", "FILE"],
                                ["rpi", "/dev/ttyUSB0", "115200", "vt", self.config],
                                ["esp", "/dev/ttyACM%m1", "4800", "ansi", self.config],
                                ["router", "tcp:127.0.0.1:2001", "9600", "ansi", self.config]])
        # a fault in the file: one line, status 2, the terminal not touched
        with open(self.config, "a") as f:
            f.write("baud = fast\n")
        p = subprocess.run([rq5e2e.BIN, "router"], env=env, capture_output=True, text=True)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stdout, "")
        self.assertEqual(p.stderr, "rq5term: %s:13: baud: 'fast' is not a speed in bits per second, such as 115200\n"
                         % self.config)


if __name__ == "__main__":
    unittest.main()
