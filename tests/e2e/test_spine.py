"""The terminal's spine end to end: the real binary in tmux at 80 x 25, COM1
on one end of a socat pty pair, the test at the other end."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402


def cp437(data):
    return data.decode("cp437")


def noclock(row):
    """The status row without its clock, which may turn meanwhile."""
    return re.sub(r"\d\d:\d\d", "hh:mm", row)


class Spine(unittest.TestCase):
    def rig(self, **kw):
        r = rq5e2e.Rig(**kw)
        self.addCleanup(r.close)
        r.started()
        return r

    def assert_restored(self, r):
        """The pane's terminal is as it was before the program."""
        before, after = r.modes()
        self.assertEqual(before, after)
        rq5e2e.wait_for(lambda: not r.alternate(), what="the normal screen", show=r.show)
        self.assertTrue(r.cursor()[2], "the cursor shows again")

    def test_typed_keys_reach_the_line_byte_for_byte(self):
        r = self.rig()
        r.type("Hello, world 0123 ~!@#$%^&*()_+{}|:\"<>?")
        r.keys("Enter", "C-c", "Tab", "BSpace", "C-j")
        r.type("äß│")   # CP437 84h E1h B3h
        self.assertEqual(r.pair.expect(b"Hello, world 0123 ~!@#$%^&*()_+{}|:\"<>?\r\x03\t\x08\n\x84\xe1\xb3"),
                         b"Hello, world 0123 ~!@#$%^&*()_+{}|:\"<>?\r\x03\t\x08\n\x84\xe1\xb3")
        # The cursor keys as ANSI sequences; F1 is an extended key that no
        # command takes: the low byte of its code, 3Ah, goes out.
        r.keys("Up", "Down", "Right", "Left", "Home", "End", "F1")
        self.assertEqual(r.pair.expect(b"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[K:"),
                         b"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[K:")
        # The same keys as the Linux console and xterm send them.
        r.raw(b"\x1b[1~\x1b[4~\x1b[[A\x1bOA\x1b[1;5B")
        self.assertEqual(r.pair.expect(b"\x1b[H\x1b[K:\x1b[A\x1b[B"), b"\x1b[H\x1b[K:\x1b[A\x1b[B")

    def test_received_bytes_show_as_their_glyphs(self):
        # (a locale without UTF-8: test_vtscreen.py)
        r = self.rig()
        high = bytes(range(0x80, 0x100))
        r.pair.write(b"line one\r\n  line two\r\n" + high)
        rows = r.wait_screen(lambda rows: cp437(high[80:]) in rows[3], "the high codes on rows 2 and 3")
        self.assertEqual(rows[0], "line one".ljust(80))
        self.assertEqual(rows[1], "  line two".ljust(80))
        self.assertEqual(rows[2], cp437(high[:80]))
        self.assertEqual(rows[3], cp437(high[80:]).ljust(80))
        self.assertEqual(r.cursor(), (48, 3, True))
        # Control codes that the writer does not consume show as the PC's glyphs.
        r.pair.write(b"\r\n\x01\x02\x03\x04\x05\x06\x0e\x0f\x10\x11\x18\x19\x1a\x1c\x1d\x1e\x1f\x7f")
        glyphs = "☺☻♥♦♣♠♫☼►◄↑↓→∟↔▲▼⌂"
        rows = r.wait_screen(lambda rows: len(rows[4].rstrip()) >= len(glyphs), "row 4")
        self.assertEqual(rows[4].rstrip(), glyphs)

    def test_bell_rings_the_host_terminal(self):
        r = self.rig()
        bell = os.path.join(r.dir, "bell")
        r.tmux("set-option", "-g", "bell-action", "any")
        r.tmux("set-hook", "-g", "alert-bell", "run-shell 'touch %s'" % bell)
        r.pair.write(b"x\x07y")
        r.wait_screen(lambda rows: rows[0].startswith("xy "), "the text around the bell")
        rq5e2e.wait_for(lambda: os.path.exists(bell), what="the bell")

    def test_area_scrolls_and_status_row_stays(self):
        r = self.rig()
        status = noclock(r.rows(escapes=True)[24])
        r.pair.write(b"".join(b"L%02d\r\n" % i for i in range(1, 31)))
        rows = r.wait_screen(lambda rows: rows[22].startswith("L30"), "line 30 on row 22")
        for row in range(23):
            self.assertEqual(rows[row].rstrip(), "L%02d" % (row + 8))
        self.assertEqual(rows[23].strip(), "")
        self.assertEqual(noclock(r.rows(escapes=True)[24]), status)
        self.assertEqual(r.cursor(), (0, 23, True))

    def test_flood_reaches_the_screen_whole(self):
        # Far more than the receive queue holds, so that the reader has to
        # stop and go on again many times.
        r = self.rig()
        n = 20000
        r.pair.write(b"".join(b"flood line %05d\r\n" % i for i in range(n)) + b"END")
        rows = r.wait_screen(lambda rows: rows[23].startswith("END"), "the end of the flood", timeout=120)
        for row in range(23):
            self.assertEqual(rows[row].rstrip(), "flood line %05d" % (n - 23 + row))
        self.assertIn("Alt-H:Help", rows[24])

    def test_status_row_in_its_colour(self):
        r = self.rig(term="tmux-256color")
        # black on cyan (30h) as tmux reports the cell colours
        self.assertIn("\x1b[30m\x1b[46m Alt-H:Help", r.rows(escapes=True)[24])

    def test_line_parameters_on_the_device(self):
        r = self.rig()
        out = subprocess.run(["stty", "-a", "-F", r.pair.near], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, check=True).stdout.decode()
        self.assertIn("speed 4800 baud", out)
        for flag in ("cs8", "-parenb", "-cstopb"):
            self.assertIn(flag, out.split())

    def test_alt_x_ends_and_restores_the_terminal(self):
        r = self.rig()
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        self.assert_restored(r)
        self.assertEqual(r.pair.received(), b"")

    def test_stop_signals_end_through_shutdown(self):
        # Also from inside a dialog: the help window waits for a key, the
        # file-name prompt reads its line without polling.
        cases = [(signal.SIGTERM, None, None), (signal.SIGHUP, None, None), (signal.SIGQUIT, None, None),
                 (signal.SIGTERM, "M-h", "Alt-X: End RQ5TERM"),
                 (signal.SIGTERM, "M-u", "Enter filename and path")]
        for sig, key, shows in cases:
            with self.subTest(signal=sig.name, dialog=key):
                r = rq5e2e.Rig()
                try:
                    r.started()
                    if key:
                        r.keys(key)
                        r.wait_screen(lambda rows: shows in "".join(rows), shows)
                    r.signal(sig)
                    self.assertEqual(r.exitstatus(), 128 + sig)
                    self.assert_restored(r)
                    self.assertEqual(r.pair.received(), b"", "nothing goes to the line")
                finally:
                    r.close()

    def test_crash_restores_the_terminal(self):
        """Every signal that ends the program gives the terminal back and
        removes the port's lock files before the program dies of it."""
        for sig in (signal.SIGSEGV, signal.SIGBUS, signal.SIGABRT, signal.SIGFPE, signal.SIGUSR1,
                    signal.SIGALRM):
            with self.subTest(signal=sig.name):
                # Lock files left by processes killed elsewhere may name
                # this one's PID once PIDs come round again: only new ones
                # are the program's.
                stale = set(rq5e2e.lockfiles())
                r = rq5e2e.Rig()
                try:
                    r.started()
                    pid = r.pid()

                    def ours():
                        return [n for n in r.locks(pid) if n not in stale]

                    # Signalled once the port's locks are all made, not
                    # between two of them.
                    def settled():
                        first = ours()
                        time.sleep(0.3)
                        return first if first and ours() == first else None

                    rq5e2e.wait_for(settled, what="the port's lock files")
                    r.signal(sig)
                    self.assertEqual(r.exitstatus(), 128 + sig)
                    self.assert_restored(r)
                    self.assertEqual(ours(), [])
                finally:
                    r.close()

    def test_shell_has_the_terminal_and_gives_it_back(self):
        r = self.rig(env={"COMSPEC": None, "SHELL": "/bin/sh", "PS1": "shell> "})
        r.pair.write(b"before")
        r.wait_screen(lambda rows: rows[0].startswith("before"), "the received text")
        r.keys("M-o")
        r.wait_screen(lambda rows: any(x.startswith("shell> ") for x in rows), "the shell's prompt")
        self.assertIn("Return to RQ5TERM with 'EXIT'", r.text())
        self.assertFalse(r.alternate())
        # The shell gets the terminal in the modes it had before the program.
        r.type("stty -a > %s/stty.shell; echo ran-$((6*7))" % r.dir)
        r.keys("Enter")
        r.wait_screen(lambda rows: any(x.startswith("ran-42") for x in rows), "the command's output")
        with open(os.path.join(r.dir, "stty.shell")) as f:
            self.assertEqual(f.read(), r.modes_before())
        r.pair.write(b" while away")   # waits in the queue
        r.type("exit")
        r.keys("Enter")
        r.wait_screen(lambda rows: rows[0].startswith("before while away") and "Alt-H:Help" in rows[24],
                      "the program's screen again")
        self.assertTrue(r.alternate())
        self.assertEqual(r.pair.received(), b"", "no key of the shell's went to the line")
        r.type("back")
        self.assertEqual(r.pair.expect(b"back"), b"back")

    def test_refuses_what_is_no_full_screen_terminal(self):
        r = rq5e2e.Rig(term="dumb")
        self.addCleanup(r.close)
        self.assertEqual(r.exitstatus(), 1)
        self.assertIn("rq5term: the terminal (TERM=dumb) cannot place the cursor", r.text())
        before, after = r.modes()
        self.assertEqual(before, after)
        p = subprocess.run([rq5e2e.BIN], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=dict(os.environ, RQ5TERM_COM1=""))
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"rq5term: standard input and output must be a terminal", p.stderr)
        self.assertEqual(p.stdout, b"")

    def test_small_terminal_gets_a_notice(self):
        r = self.rig()
        r.pair.write(b"kept")
        r.wait_screen(lambda rows: rows[0].startswith("kept"), "the text")
        r.resize(60, 20)
        r.wait_screen(lambda rows: "rq5term needs 80 x 25; this terminal is 60x20" in "".join(rows),
                      "the notice")
        r.resize(80, 25)
        rows = r.wait_screen(lambda rows: rows[0].startswith("kept") and "Alt-H:Help" in rows[24],
                             "the screen again")
        self.assertNotIn("needs 80 x 25", "".join(rows))


if __name__ == "__main__":
    unittest.main()
