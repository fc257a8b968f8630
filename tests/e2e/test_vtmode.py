"""VT mode in the real binary: a host terminal larger than 80 x 25 and its
scrollback, the switch at run time, and strings from the line that must not reach the host
terminal (window title, clipboard)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402


class VtMode(unittest.TestCase):
    def rig(self, args=()):
        r = rq5e2e.Rig(args=args, term="tmux-256color")
        self.addCleanup(r.close)
        r.started()
        return r

    def test_larger_host_terminal(self):
        r = rq5e2e.Rig(args=["--emulation", "vt"], term="tmux-256color", cols=120, rows=40)
        self.addCleanup(r.close)

        def pane():
            out = r.tmux("capture-pane", "-p", "-N", "-t", "rq5").split("\n")[:40]
            return [row.ljust(120) for row in out + [""] * (40 - len(out))]

        rq5e2e.wait_for(lambda: "Alt-H:Help" in pane()[39], what="the status row on the last row",
                        show=lambda: "\n".join(pane()))
        r.dismiss_title()
        r.pair.drain()
        r.pair.write(b"\x1b[999;999H\x1b[6n")
        r.pair.expect(b"\x1b[39;120R")
        r.pair.write(b"\x1b[1;100Hfar right\x1b[38;1Hlow")
        rows = rq5e2e.wait_for(lambda: (lambda p: p if "far right" in p[0] and "low" in p[37] else None)(pane()),
                               what="text beyond column 80 and row 25", show=lambda: "\n".join(pane()))
        self.assertEqual(rows[0][99:108], "far right")
        self.assertIn("VT", rows[39][33:35])

    def test_scrollback_on_a_larger_host_terminal(self):
        cols, rows = 120, 40
        r = rq5e2e.Rig(args=["--emulation", "vt"], term="tmux-256color", cols=cols, rows=rows)
        self.addCleanup(r.close)

        def pane():
            out = r.tmux("capture-pane", "-p", "-N", "-t", "rq5").split("\n")[:rows]
            return [row.rstrip() for row in out + [""] * (rows - len(out))]

        def line(i):   # Cyrillic, CJK wide characters, box drawing, an emoji; a word far right
            return "R%03d Привет 漢字 ┌─┐ 😀" % i

        def shown(i):
            return line(i) + " " * (99 - 23) + "end%03d" % i

        def send(a, b):
            r.pair.write(b"".join(("%s\x1b[100Gend%03d\r\n" % (line(i), i)).encode() for i in range(a, b)))

        def screen(what, status, first, n=rows - 1):
            want = [shown(first + i) for i in range(n)]
            return rq5e2e.wait_for(lambda: (lambda p: p if p[rows - 1].startswith(status) and p[:n] == want
                                            else None)(pane()),
                                   what=what, show=lambda: "\n".join(pane()))

        rq5e2e.wait_for(lambda: "Alt-H:Help" in pane()[rows - 1], what="the status row on the last row",
                        show=lambda: "\n".join(pane()))
        r.dismiss_title()
        r.pair.drain()
        send(0, 150)   # R000 ... R111 leave the top, R112 ... R149 stay
        screen("the live screen", " Alt-H:Help", 112, rows - 2)
        r.keys("S-PPage")
        screen("the whole VT area back", " BACK   -39", 73)
        self.assertFalse(r.cursor()[2], "no cursor while back")
        send(150, 180)   # the line goes on underneath
        r.keys("M-g")
        screen("a page further", " BACK   -78", 34)
        r.keys("S-NPage")
        screen("a page on, held still", " BACK   -39", 73)
        r.type("x")
        screen("the live screen with what came meanwhile", " Alt-H:Help", 142, rows - 2)
        self.assertEqual(r.pair.expect(b"x"), b"x")
        self.assertTrue(r.cursor()[2])

    def test_switch_keeps_the_screen(self):
        r = self.rig()
        r.pair.write(b"plain caf\x82 text\r\n")   # CP437 in ANSI mode
        r.wait_screen(lambda rows: "café" in rows[0], "ANSI text")
        self.assertEqual(r.row(24)[33:35], "  ")
        r.keys("M-w")
        r.wait_screen(lambda rows: rows[24][33:35] == "VT", "the VT field")
        r.pair.write(b"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\r\n")   # UTF-8 in VT mode
        rows = r.wait_screen(lambda rows: "日本" in rows[1], "UTF-8 text")
        self.assertIn("plain café text", rows[0])
        r.keys("M-w")
        rows = r.wait_screen(lambda rows: rows[24][33:35] == "  ", "ANSI mode again")
        self.assertIn("plain café text", rows[0])

    def test_strings_do_not_reach_the_host_terminal(self):
        r = self.rig(args=["--emulation", "vt"])
        title = r.tmux("display-message", "-p", "-t", "rq5", "#{pane_title}")
        r.pair.write(b"\x1b]0;EVIL TITLE\x07\x1b]2;EVIL\x1b\\\x1b]52;c;ZXZpbA==\x07"
                     b"\x1bP+q544e\x1b\\\x1b_apc\x1b\\\x1b^pm\x1b\\after\r\n")
        r.wait_screen(lambda rows: rows[0].startswith("after"), "the text after the strings")
        self.assertEqual(r.tmux("display-message", "-p", "-t", "rq5", "#{pane_title}"), title)
        self.assertNotIn("EVIL", r.text())
        self.assertNotIn("evil", r.tmux("show-buffer") if r.tmux("list-buffers") else "")


if __name__ == "__main__":
    unittest.main()
