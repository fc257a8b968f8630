"""Screen furniture end to end: the title window, the help window with the
switches, the status row, and the shell, with the real binary in tmux and
COM1 on a socat pty pair."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402

BANNER_LETTERS = set("RQ5TEM ")
TITLE = "RQ5TERM   Version 3.0   Date 25.03.1995"


def title_up(rows):
    return TITLE in rows[13]


class Screen(unittest.TestCase):
    def rig(self, started=True, **kw):
        r = rq5e2e.Rig(**kw)
        self.addCleanup(r.close)
        if started:
            r.started()
        return r

    def assert_nothing_sent(self, r):
        """A key typed now is the first thing the far end gets."""
        r.type("@")
        self.assertEqual(r.pair.expect(b"@"), b"@")

    # ---- the title window ----

    def test_title_window_then_the_screen_as_before(self):
        r = self.rig(started=False)
        # Column 5, row 1, 18 rows, 72 columns; its bottom is drawn last.
        rows = r.wait_screen(lambda rows: title_up(rows) and rows[18][5:77] == "╚" + "═" * 70 + "╝",
                             "the title window")
        self.assertEqual(rows[1][5:77], "╔" + "═" * 70 + "╗")
        self.assertEqual(rows[18][5:77], "╚" + "═" * 70 + "╝")
        self.assertEqual(rows[13][21:21 + len(TITLE)], TITLE)
        banner = [rows[r_][9:73] for r_ in range(3, 10)]
        for line in banner:
            self.assertLessEqual(set(line), BANNER_LETTERS, line)
        self.assertEqual(set("".join(banner)) - {" "}, set("RQ5TEM"))
        self.assertTrue(rows[15][26:76].strip(), "the maker's line")
        self.assertTrue(rows[16][26:76].strip(), "the address line")
        self.assertFalse(r.cursor()[2], "the cursor is hidden meanwhile")
        # Without a key it goes after five counted seconds.
        rows = r.wait_screen(lambda rows: not title_up(rows), "the title window to go")
        for n in range(1, 19):
            self.assertEqual(rows[n].strip(), "", "row %d is as it was" % n)
        self.assertTrue(rows[24].startswith(" Alt-H:Help    4800 8N1"))
        self.assertIn("Online", rows[24], "a pty has no carrier line: online while open")
        self.assertTrue(r.cursor()[2], "the cursor shows again")
        self.assert_nothing_sent(r)

    def test_a_key_closes_the_title_and_goes_nowhere(self):
        r = self.rig(started=False)
        r.wait_screen(title_up, "the title window")
        r.keys("M-e")
        r.wait_screen(lambda rows: not title_up(rows), "the title window to close")
        self.assert_nothing_sent(r)
        # Once the remote's text shows, the screen has caught up with the
        # keys: no echo of the typed key, no "Echo" on the status row.
        r.pair.write(b"from the remote")
        rows = r.wait_screen(lambda rows: any("from the remote" in row for row in rows[:24]),
                             "the remote's text")
        self.assertNotIn("@", "".join(rows[:24]))
        self.assertEqual(rows[24][28:32], "    ", "Alt-E did not run")

    # ---- the help window and the switches ----

    def help(self, r):
        # The host terminal may show a frame's top before its bottom: wait
        # for the whole window.
        r.keys("M-h")
        return r.wait_screen(lambda rows: " Help RQ5TERM " in rows[2] and "═ F1: more keys (page 2) ═" in rows[20]
                             and rows[20][71] == "╝", "the help window")

    def close_help(self, r):
        r.keys("Escape")
        r.wait_screen(lambda rows: " Help RQ5TERM " not in rows[2], "the help window to close")

    def test_help_window(self):
        r = self.rig()
        rows = self.help(r)
        self.assertEqual(rows[2][4:72], "╔" + "═" * 26 + " Help RQ5TERM " + "═" * 26 + "╗")
        self.assertEqual(rows[20][4:72], "╚" + "═" * 21 + " F1: more keys (page 2) " + "═" * 21 + "╝")
        for row, col, text in [(19, 8, "Alt-B: Send Break"),
                               (19, 40, "Alt-W: ANSI / VT emulation"),(4, 8, "---- File Send/Receive -----"),
                               (5, 8, "PgUp:  Send File to RQ5"),
                               (5, 40, "Alt-D: Auto Dial"),
                               (6, 40, "Alt-H: Hang up"),
                               (11, 40, "Alt-E: Echo off"),
                               (12, 40, "Alt-L: Auto-Linefeed off"),
                               (13, 40, "Alt-U: Usage Log off"),
                               (14, 40, "Alt-Z: Printer off"),
                               (16, 40, "Alt-T: Tone dial"),
                               (18, 8, "Alt-X: End RQ5TERM")]:
            self.assertEqual(rows[row][col:col + len(text)], text)
        self.close_help(r)
        # Esc, and any key that is no command, closes it and is not sent.
        self.help(r)
        r.type("q")
        r.wait_screen(lambda rows: " Help RQ5TERM " not in rows[2], "the help window to close")
        self.assert_nothing_sent(r)

    def test_switches_in_the_help_window_and_on_the_status_row(self):
        d = self.enterContext(_tmpdir())
        printer = os.path.join(d, "printer.out")
        log = os.path.join(d, "Capture.Log")
        r = self.rig(env={"RQ5TERM_LPT1": printer})
        # key, status column and text (None: no field), help row, column, words
        switches = [
            ("M-e", 28, "Echo", 11, 52, ("off", "on ")),
            ("M-l", 36, "AutoLF", 12, 61, ("off", "on ")),
            ("M-z", 59, "Print", 14, 55, ("off", "on ")),
            ("M-u", 46, "Usage Log on", 13, 57, ("off", "on ")),
            ("M-t", None, None, 16, 47, ("Tone dial", "Puls dial")),
        ]
        for key, col, text, hrow, hcol, words in switches:
            for state in (1, 0):
                r.keys(key)
                if key == "M-u" and state:
                    r.wait_screen(lambda rows: "Open Usage Log. Enter filename and path:" in rows[7],
                                  "the prompt for the usage log")
                    r.type(log)
                    r.keys("Enter")
                if col is not None:
                    want = text if state else " " * len(text)
                    r.wait_screen(lambda rows: rows[24][col:col + len(text)] == want,
                                  "%r at column %d of the status row" % (want, col))
                self.help(r)
                word = words[state]
                r.wait_screen(lambda rows: rows[hrow][hcol:hcol + len(word)] == word,
                              "%r for %s in the help window" % (word, key))
                self.close_help(r)
        self.assertTrue(os.path.exists(log), "the log has the name as typed")
        self.assertFalse(os.path.exists(os.path.join(d, "CAPTURE.LOG")))
        self.assert_nothing_sent(r)

    # ---- the shell ----

    def test_shell_and_back_to_the_same_screen(self):
        r = self.rig(env={"COMSPEC": None, "SHELL": "/bin/sh"})
        r.pair.write(b"\x1b[1;31;44mremote text\x1b[0m on the screen\r\nsecond line ")
        r.wait_screen(lambda rows: rows[1].startswith("second line"), "the remote's text")
        before = r.rows(escapes=True)
        cursor = r.cursor()
        r.keys("M-o")
        r.wait_screen(lambda rows: any("Return to RQ5TERM with 'EXIT'" in row for row in rows),
                      "the shell's greeting")
        self.assertFalse(r.alternate(), "the shell runs on the normal screen")
        r.type("echo shell-$((6*7))\n")
        r.wait_screen(lambda rows: any(row.startswith("shell-42") for row in rows), "the shell's answer")
        r.pair.write(b"meanwhile")
        r.type("exit\n")
        rq5e2e.wait_for(r.alternate, what="the program's screen again", show=r.show)
        # What came meanwhile waited in the queue and is written after it.
        r.wait_screen(lambda rows: rows[1].startswith("second line meanwhile"), "the bytes that waited")
        after = r.rows(escapes=True)
        self.assertEqual(after[0], before[0])
        self.assertEqual(after[2:], before[2:])
        self.assertEqual(r.cursor(), (cursor[0] + len("meanwhile"), cursor[1], True))
        self.assert_nothing_sent(r)

    def test_a_shell_that_cannot_start(self):
        r = self.rig(env={"COMSPEC": "/nonexistent/shell"})
        before = r.rows()
        r.keys("M-o")
        r.wait_screen(lambda rows: "COMMAND.COM not found" in rows[12], "error box 2")
        r.keys("Enter")
        r.type("x")
        r.keys("Escape")
        rows = r.wait_screen(lambda rows: "COMMAND.COM not found" not in rows[12], "the box to close")
        self.assertEqual(rows[:24], before[:24])
        self.assert_nothing_sent(r)


class _tmpdir:
    def __enter__(self):
        import tempfile
        self.d = tempfile.mkdtemp(prefix="rq5screen.")
        return self.d

    def __exit__(self, *exc):
        import shutil
        shutil.rmtree(self.d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
