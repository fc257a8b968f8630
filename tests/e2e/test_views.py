"""Looking at what the line carries, end to end: the scrollback, the hex
view against hexdump -C, time stamps and maps, and the command prefix, with
the real binary in tmux and COM1 on a socat pty pair."""

import os
import re
import subprocess
import sys
import time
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

    def test_hex_view_as_hexdump_shows_it(self):
        r = self.rig(env={"RQ5TERM_HEX_GAP": "0"})
        r.keys("M-n")
        r.wait_screen(lambda rows: rows[24][24:27] == "HEX", "HEX on the status row")
        data = bytes(range(256))
        want = subprocess.run(["hexdump", "-C"], input=data, stdout=subprocess.PIPE,
                              check=True).stdout.decode().splitlines()[:16]
        r.pair.write(data)
        rows = r.wait_screen(lambda rows: any(row.startswith("000000f0") for row in rows), "16 rows")
        first = [n for n, row in enumerate(rows) if row.startswith("00000000")][0]
        self.assertEqual([row.rstrip() for row in rows[first:first + 16]], want)
        # What is typed shows too, and goes to the line; Alt-N again gives
        # the text view back.
        r.type("AT")
        self.assertEqual(r.pair.expect(b"AT"), b"AT")
        r.wait_screen(lambda rows: rows[first + 16].startswith("00000100  41 54 "), "the typed bytes")
        r.keys("M-n")
        r.wait_screen(lambda rows: rows[24][24:27] == "   ", "HEX gone")
        r.pair.write(b"text again")
        r.wait_screen(lambda rows: rows[first + 17].startswith("text again"), "the text view")

    def test_hex_rows_apart_after_a_pause(self):
        r = self.rig(env={"RQ5TERM_HEX": "1", "RQ5TERM_HEX_GAP": "200"})
        r.pair.write(b"ping")
        r.wait_screen(lambda rows: "|ping|" in rows[0], "the first frame")
        time.sleep(0.5)   # the quiet on the line that the view shows
        r.pair.write(b"pong")
        rows = r.wait_screen(lambda rows: "|pong|" in rows[1], "the second frame on a row of its own")
        self.assertTrue(rows[1].startswith("00000004  70 6f 6e 67"), r.show())

    def test_time_stamps_and_maps(self):
        r = self.rig(env={"RQ5TERM_IMAP": "crcrlf"})
        r.keys("M-f")
        r.wait_screen(lambda rows: rows[24][43:45] == "TS", "TS on the status row")
        r.pair.write(b"first\rsecond\r")
        rows = r.wait_screen(lambda rows: any(row.rstrip().endswith("second") for row in rows), "two lines")
        stamped = [row for row in rows[:24] if re.match(r"^\d\d:\d\d:\d\d\.\d\d\d (first|second)\s*$", row)]
        self.assertEqual(len(stamped), 2, r.show())
        r.keys("M-f")
        r.wait_screen(lambda rows: rows[24][43:45] == "  ", "TS gone")

    def test_command_prefix(self):
        r = self.rig(args=["--prefix", "^T"])
        r.keys("C-t", "e")
        r.wait_screen(lambda rows: rows[24][28:32] == "Echo", "Alt-E by the prefix")
        r.keys("C-t", "C-t")
        self.assertEqual(r.pair.expect(b"\x14"), b"\x14", "the prefix twice goes to the line")
        r.keys("C-t", "E")
        r.wait_screen(lambda rows: rows[24][28:32] == "    ", "Alt-E again, by a capital")
        r.keys("C-t", "x")
        self.assertEqual(r.exitstatus(), 0)


if __name__ == "__main__":
    unittest.main()
