"""Looking at what the line carries, end to end: the scrollback, with the
real binary in tmux and COM1 on a socat pty pair."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402


def lines(a, b):
    return b"".join(b"L%03d\r\n" % i for i in range(a, b))


class Views(unittest.TestCase):
    def rig(self, **kw):
        r = rq5e2e.Rig(**kw)
        self.addCleanup(r.close)
        r.started()
        return r

    def test_scrollback_pages_and_holds_still(self):
        r = self.rig()
        r.pair.write(lines(0, 100))
        r.wait_screen(lambda rows: rows[22].startswith("L099"), "the last line")
        top = r.row(0)[:4]   # the title text may have taken rows before L000
        self.assertTrue(top.startswith("L"), r.show())
        first = int(top[1:])
        r.keys("S-PPage")
        rows = r.wait_screen(lambda rows: rows[24].startswith(" BACK   -24"), "the view back")
        self.assertEqual(rows[0][:4], "L%03d" % (first - 24))
        self.assertFalse(r.cursor()[2], "no cursor while back")
        # The line goes on underneath; the view holds still.
        r.pair.write(lines(100, 130))
        r.keys("M-g")
        rows = r.wait_screen(lambda rows: rows[24].startswith(" BACK   -48"), "a page further")
        self.assertEqual(rows[0][:4], "L%03d" % (first - 48))
        r.keys("S-NPage")
        r.wait_screen(lambda rows: rows[24].startswith(" BACK   -24"), "a page on")
        # Any other key goes back to the live screen, and goes to the line.
        r.type("x")
        rows = r.wait_screen(lambda rows: rows[24].startswith(" Alt-H:Help"), "the live screen")
        self.assertEqual(r.pair.expect(b"x"), b"x")
        rows = r.wait_screen(lambda rows: rows[22].startswith("L129"), "what came while back")
        self.assertTrue(r.cursor()[2])


if __name__ == "__main__":
    unittest.main()
