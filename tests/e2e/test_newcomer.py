"""What a newcomer sees in the first minutes, end to end in tmux: the
status row's fields apart, port messages as wide as the terminal, a
terminal too small at start, "Online" on a pty, the echo field and the
keys of Alt-P."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402


class Newcomer(unittest.TestCase):
    def rig(self, started=True, **kw):
        r = rq5e2e.Rig(**kw)
        self.addCleanup(r.close)
        if started:
            r.started()
        return r

    def test_status_row_fields_stand_apart(self):
        r = self.rig(args=["-b", "115200", "--hex", "--timestamp"])
        row = r.wait_screen(lambda rows: " TS " in rows[24], "the TS field")[24]
        self.assertIn(" Alt-H:Help  115200 8N1 HEX ", row)
        self.assertRegex(row, r" HEX +TS +\d\d:\d\d +Online *$")
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        # a speed of more than six digits in millions
        r = self.rig(args=["-b", "12345678"])
        self.assertIn(" Alt-H:Help   12.3M 8N1 ", r.row(24))

    def test_port_message_takes_the_whole_width(self):
        dev = "/dev/serial/by-id/usb-FTDI-A5-if0"
        msg = "COM1 %s: no such device (RQ5TERM_COM1 names its device; loop to try)" % dev
        self.assertTrue(80 < len(msg) <= 100)
        r = self.rig(args=["--emulation", "vt"], cols=100, com1=False, env={"RQ5TERM_COM1": dev})
        r.see("loop to try")
        self.assertEqual(r.rows()[0].rstrip(), msg)
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        # the 80 columns of ANSI mode: broken between words
        r = self.rig(cols=100, com1=False, env={"RQ5TERM_COM1": dev})
        rows = r.see("loop to try")
        first, second = rows[0].rstrip(), rows[1].rstrip()
        self.assertLessEqual(len(first), 80)
        self.assertEqual(first + " " + second, msg)

    def test_small_terminal_at_start_names_the_keys_and_goes_on(self):
        r = self.rig(started=False, cols=60, rows=20)
        text = r.see("this terminal is 60x20")
        self.assertIn("Alt-X ends rq5term", text[1] + text[2] + text[3])
        self.assertIn("Ctrl-C", "".join(text))
        self.assertIn("goes on by itself", "".join(text))
        r.resize(80, 25)
        # no key: the screen comes by itself
        r.wait_screen(lambda rows: "Alt-H:Help" in rows[24], "the status row")
        self.assertNotIn("needs 80 x 25", r.text())
        r.dismiss_title()
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)

    def test_online_on_a_pty(self):
        r = self.rig()
        self.assertEqual(r.row(24)[72:79], "Online ")
        # the far end goes away: the line is closed
        r.pair.close()
        r.wait_screen(lambda rows: rows[24][72:79] == "Offline", "Offline once the pty is gone")

    def test_echo_field(self):
        r = self.rig()
        self.assertNotIn("Echo", r.row(24))
        r.keys("M-e")
        row = r.wait_screen(lambda rows: "Echo" in rows[24], "the echo field")[24]
        self.assertRegex(row, r" 8N1 +Echo +\d\d:\d\d ")
        r.type("hi")
        r.see("hi")
        self.assertEqual(r.pair.expect(b"hi"), b"hi")
        r.keys("M-e")
        r.wait_screen(lambda rows: "Echo" not in rows[24], "the echo field to go")

    def test_alt_p_names_its_keys(self):
        r = self.rig()
        r.keys("M-p")
        # The window may be caught half drawn: its hint row is its last.
        rows = r.wait_screen(lambda rows: any("Row" in row for row in rows), "the hint row")
        hint = [row for row in rows if "Row" in row]
        self.assertEqual(len(hint), 1, "\n".join(rows))
        self.assertTrue(re.search(r"↑↓ Row +←→ Value +CR Accept +Esc Abort +S Save to profile", hint[0]), hint[0])
        r.keys("Escape")
        r.gone("--- Comm Parameters ---")


if __name__ == "__main__":
    unittest.main()
