"""The remote end drives the screen: ANSI sequences from a socat pty shown by
the real binary in tmux, read back with their colours; the same stream shown
by tmux itself for comparison; the usage log and the printer echo receive
what the writer lets through."""

import os
import random
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402

# PC colour number (black blue green cyan red magenta brown grey) to the
# ANSI one the host terminal is given.
PC2ANSI = [0, 4, 2, 6, 1, 5, 3, 7]

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cells(rows):
    """The rows captured with escapes as rows of 80 cells (char, fg, bg,
    blink); fg and bg are ANSI colour numbers (fg 8..15 bright), None for
    the default. tmux gives only the changes from cell to cell, across the
    ends of rows too."""
    fg = bg = None
    blink = False
    screen = []
    for row in rows:
        out = []
        i = 0
        while i < len(row) and len(out) < rq5e2e.COLS:
            m = SGR.match(row, i)
            if not m:
                out.append((row[i], fg, bg, blink))
                i += 1
                continue
            i = m.end()
            ps = [int(p) if p else 0 for p in m.group(1).split(";")]
            k = 0
            while k < len(ps):
                p = ps[k]
                if p == 0:
                    fg = bg = None
                    blink = False
                elif p == 5:
                    blink = True
                elif p == 25:
                    blink = False
                elif 30 <= p <= 37:
                    fg = p - 30
                elif 90 <= p <= 97:
                    fg = p - 90 + 8
                elif p == 39:
                    fg = None
                elif 40 <= p <= 47:
                    bg = p - 40
                elif 100 <= p <= 107:
                    bg = p - 100 + 8
                elif p == 49:
                    bg = None
                elif p in (38, 48) and k + 2 < len(ps) and ps[k + 1] == 5:
                    if p == 38:
                        fg = ps[k + 2]
                    else:
                        bg = ps[k + 2]
                    k += 2
                k += 1
        while len(out) < rq5e2e.COLS:
            out.append((" ", fg, bg, blink))
        screen.append(out)
    return screen


def look(attr):
    """(fg, bg, blink) of a PC attribute on a 16-colour host terminal."""
    fg = PC2ANSI[attr & 7] + (8 if attr & 8 else 0)
    return fg, PC2ANSI[(attr >> 4) & 7], bool(attr & 0x80)


def content(path):
    """The bytes of the file `path`, None while it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Ansi(unittest.TestCase):
    def rig(self, **kw):
        kw.setdefault("term", "tmux-256color")
        r = rq5e2e.Rig(**kw)
        self.addCleanup(r.close)
        r.started()
        return r

    def tmpdir(self):
        d = tempfile.mkdtemp(prefix="rq5ansi.")
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def test_screen_drawn_by_the_remote(self):
        r = self.rig()
        r.pair.write(
            b"\x1b[2J"
            b"\x1b[5;10H\x1b[1;31;44mRED\x1b[0m plain"          # row 4: 1Ch, then 07h
            b"\x1b[10;1H\x1b[32mgreen\x1b[7mrev\x1b[0m"          # row 9: 02h, 70h
            b"\x1b[3;70H\x1b[5;33;46mblink\x1b[m"                # row 2: B6h
            b"\x1b[12;1H" + b"#" * 40 + b"\x1b[12;11H\x1b[44m\x1b[K\x1b[0m"
            b"\x1b[s\x1b[20;30H\x1b[8mhidden\x1b[0m\x1b[u"        # 00h: not shown
            b"\x1b[2A\x1b[3D*\x1b[99;99H\x1b[4D\x1b[A\x1b[Cend\x1b[10;9H")
        rows = r.wait_screen(lambda rows: rows[22][76:79] == "end", "the drawing")
        want = [""] * 24
        want[2] = " " * 69 + "blink"
        want[4] = " " * 9 + "RED plain"
        want[9] = "greenre*"
        want[11] = "#" * 10
        want[22] = " " * 76 + "end"
        for n in range(24):
            self.assertEqual(rows[n].rstrip(), want[n], "row %d" % n)
        self.assertEqual(r.cursor(), (8, 9, True))

        screen = cells(r.rows(escapes=True))
        colours = {(4, 9, 3): 0x1C, (4, 12, 6): 0x07, (9, 0, 5): 0x02, (9, 5, 2): 0x70,
                   (9, 7, 1): 0x07, (2, 69, 5): 0xB6, (11, 0, 10): 0x07, (11, 10, 70): 0x17,
                   (22, 76, 3): 0x07, (0, 0, 80): 0x07, (23, 0, 80): 0x07}
        for (row, col, n), attr in colours.items():
            for c in range(col, col + n):
                self.assertEqual(screen[row][c][1:], look(attr), "row %d column %d" % (row, c))
        for c in range(29, 35):
            self.assertEqual(screen[19][c][0], " ", "text in black on black is not shown")

    # ---- the same stream in tmux itself ----

    def reference(self, r, path):
        """Shows the file `path` in an 80 x 24 pane of tmux itself, as a
        terminal gets it (no output processing); returns its session name."""
        r.tmux("new-session", "-d", "-s", "ref", "-x", "80", "-y", "24",
               "stty -opost; cat '%s'; exec sleep 100000" % path)
        return "ref"

    def refrows(self, r):
        out = r.tmux("capture-pane", "-p", "-N", "-t", "ref").split("\n")[:24]
        return [row.rstrip() for row in out + [""] * (24 - len(out))]

    def refcursor(self, r):
        x, y = r.tmux("display-message", "-p", "-t", "ref", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    @staticmethod
    def stream(seed, n=400):
        """Sequences that rq5term and a VT-100 style terminal understand
        alike. Printable text never reaches the last column, where the two
        differ in when they wrap."""
        rnd = random.Random(seed)
        col, row = 0, 0
        saved = (0, 0)
        out = [b"\x1b[2J\x1b[H\x1b[s"]

        def text(maxlen):
            nonlocal col
            k = rnd.randint(0, max(0, min(maxlen, 78 - col)))
            s = "".join(rnd.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:-")
                        for _ in range(k))
            col += k
            return s.encode()

        for _ in range(n):
            what = rnd.randrange(12)
            if what == 0:
                row, col = rnd.randint(1, 30), rnd.randint(1, 90)
                out.append(b"\x1b[%d;%dH" % (row, col))
                row, col = min(row, 24) - 1, min(col, 80) - 1
            elif what == 1:
                out.append(rnd.choice([b"\x1b[H", b"\x1b[0;0H", b"\x1b[f", b"\x1b[;H"]))
                row = col = 0
            elif what in (2, 3, 4, 5):
                k = rnd.randint(0, 30)
                d = "ABCD"[what - 2]
                out.append(b"\x1b[%s%s" % (b"%d" % k if k or rnd.random() < 0.5 else b"", d.encode()))
                k = max(k, 1)
                if d == "A":
                    row = max(0, row - k)
                elif d == "B":
                    row = min(23, row + k)
                elif d == "C":
                    col = min(79, col + k)
                else:
                    col = max(0, col - k)
            elif what == 6:
                out.append(text(40))
            elif what == 7:
                out.append(b"\x1b[%sm" % ";".join(rnd.choice(["0", "1", "5", "7", "31", "32", "33",
                                                              "34", "44", "45", "46", "47", ""])
                                                  for _ in range(rnd.randint(1, 3))).encode())
                out.append(text(10))
            elif what == 8:
                out.append(b"\x1b[K")
            elif what == 9:
                out.append(b"\r\n" if rnd.random() < 0.7 else b"\n")
                if out[-1] == b"\r\n":
                    col = 0
                row = min(23, row + 1)
            elif what == 10 and 0 < col < 79:
                out.append(b"\x08" + rnd.choice(b"xyz").to_bytes(1, "big"))   # the cell written over
            elif what == 11:
                if rnd.random() < 0.1:
                    out.append(b"\x1b[2J\x1b[H")   # a terminal of this kind does not home on 2J
                    row = col = 0
                elif rnd.random() < 0.5:
                    out.append(b"\x1b[s")
                    saved = (row, col)
                else:
                    out.append(b"\x1b[u")
                    row, col = saved
        out.append(b"\x1b[24;1HEND-OF-STREAM\x1b[12;40H")
        return b"".join(out)

    def test_same_text_as_tmux(self):
        r = self.rig()
        for seed in (1, 2, 3, 4, 5):
            with self.subTest(seed=seed):
                data = self.stream(seed)
                path = os.path.join(r.dir, "stream%d" % seed)
                with open(path, "wb") as f:
                    f.write(data)
                self.reference(r, path)
                try:
                    r.pair.write(data)
                    want = rq5e2e.wait_for(
                        lambda: (lambda rows: rows if rows[23].startswith("END-OF-STREAM") else None)(
                            self.refrows(r)),
                        what="tmux's own pane")
                    got = r.wait_screen(lambda rows: rows[23].startswith("END-OF-STREAM"), "the stream")
                    self.assertEqual([row.rstrip() for row in got[:24]], want)
                    self.assertEqual(r.cursor()[:2], self.refcursor(r))
                    self.assertEqual(r.cursor()[:2], (39, 11))
                finally:
                    r.tmux("kill-session", "-t", "ref")

    # ---- usage log and printer echo ----

    # What a remote sends: text, controls the writer consumes, sequences
    # good and bad.
    MIXED = (b"one\r\n\x07two\x08\x08\x00\x1b[1;31mred\x1b[0m\x1bXz\x1b[?25l"
             b"\x1b[5;10H\x0cthree\x1b[K\r\n\x1b[2J\x1b[mfour\r\n")
    PASSED = b"one\r\ntworedz25lthree\r\nfour\r\n"   # what the writer lets through

    def test_usage_log_gets_what_the_writer_lets_through(self):
        r = self.rig()
        log = os.path.join(r.dir, "Cap.Log")
        with open(log, "wb") as f:
            f.write(b"old\r\n")
        r.keys("M-u")
        r.wait_screen(lambda rows: "Open Usage Log" in "".join(rows), "the prompt")
        r.type(log)
        r.keys("Enter")
        r.wait_screen(lambda rows: "Open Usage Log" not in "".join(rows), "the prompt to close")
        r.pair.write(self.MIXED)
        r.wait_screen(lambda rows: rows[0].startswith("four"), "the text")
        want = b"old\r\n" + self.PASSED
        rq5e2e.wait_for(lambda: content(log) == want, what="the log to hold %r" % want,
                        show=lambda: "it has %r" % content(log))
        r.keys("M-u")
        # The key and the line's bytes come by different roads: the text is
        # sent once the status row shows the log closed.
        r.wait_screen(lambda rows: "Usage Log on" not in rows[24], "the log to close")
        r.pair.write(b"after\r\n")
        r.wait_screen(lambda rows: rows[1].startswith("after"), "text after the log")
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        self.assertEqual(content(log), want)
        self.assertEqual(sorted(os.listdir(r.dir)).count("CAP.LOG"), 0, "the name keeps its case")

    def test_printer_echo_into_a_file(self):
        d = self.tmpdir()
        prn = os.path.join(d, "prn.txt")
        with open(prn, "wb") as f:
            f.write(b"old\n")
        r = self.rig(env={"RQ5TERM_LPT1": prn})
        r.keys("M-z")
        r.wait_screen(lambda rows: "Print" in rows[24], "Print on the status row")
        r.pair.write(self.MIXED)
        r.wait_screen(lambda rows: rows[0].startswith("four"), "the text")
        want = b"old\n" + self.PASSED
        rq5e2e.wait_for(lambda: content(prn) == want, what="the printer file to hold %r" % want,
                        show=lambda: "it has %r" % content(prn))
        r.keys("M-z")
        r.wait_screen(lambda rows: "Print" not in rows[24], "Print to go")
        r.pair.write(b"after\r\n")
        r.wait_screen(lambda rows: rows[1].startswith("after"), "text after the echo")
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        self.assertEqual(content(prn), want)

    def test_printer_echo_into_a_spooler(self):
        d = self.tmpdir()
        out = os.path.join(d, "spooled")
        r = self.rig(env={"RQ5TERM_LPT1": "|echo spooler-noise; cat >> '%s'" % out})
        r.keys("M-z")
        r.wait_screen(lambda rows: "Print" in rows[24], "Print on the status row")
        r.pair.write(b"to the spooler\r\n")
        rq5e2e.wait_for(lambda: content(out) == b"to the spooler\r\n", what="the spooler's file",
                        show=lambda: "it has %r" % content(out))
        self.assertNotIn("spooler-noise", r.text())
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)

    def test_printer_that_cannot_be_opened(self):
        r = self.rig(env={"RQ5TERM_LPT1": "/nonexistent-dir/prn.txt"})
        r.keys("M-z")
        r.wait_screen(lambda rows: "Printer not ready" in "".join(rows), "the error box")
        r.keys("Escape")
        rows = r.wait_screen(lambda rows: "Printer not ready" not in "".join(rows), "the box to close")
        self.assertNotIn("Print", rows[24])


if __name__ == "__main__":
    unittest.main()
