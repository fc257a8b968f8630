"""VT mode's screen as the host terminal shows it, read back from tmux
with capture-pane -e: colours as they came (256 and 24-bit), black text
on the host's default background, combining marks, the pending wrap,
REP; the hex view giving the screen back; a locale without UTF-8."""

import os
import re
import sys
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402

SGR = re.compile(r"\x1b\[([0-9;:]*)m")
ATTRS = {1: "bold", 2: "dim", 4: "uline", 5: "blink", 7: "rev", 8: "hide"}


def cells(row):
    """A row captured with escapes as cells (char, fg, bg, attributes):
    a colour is None (the default), 0-255, or (r, g, b). Combining marks
    stay with their character."""
    fg = bg = None
    attrs = set()
    out = []
    i = 0
    while i < len(row):
        m = SGR.match(row, i)
        if not m:
            ch = row[i]
            i += 1
            if ch in "\x0e\x0f":
                continue
            if out and unicodedata.category(ch) in ("Mn", "Me"):
                out[-1] = (out[-1][0] + ch,) + out[-1][1:]
                continue
            out.append((ch, fg, bg, frozenset(attrs)))
            continue
        i = m.end()
        ps = [int(p or 0) for p in m.group(1).split(";")] if m.group(1) else [0]
        k = 0
        while k < len(ps):
            p = ps[k]
            if p == 0:
                fg = bg = None
                attrs = set()
            elif p in ATTRS:
                attrs.add(ATTRS[p])
            elif 30 <= p <= 37 or 90 <= p <= 97:
                fg = p - 30 if p < 90 else p - 90 + 8
            elif 40 <= p <= 47 or 100 <= p <= 107:
                bg = p - 40 if p < 100 else p - 100 + 8
            elif p in (39, 49):
                fg, bg = (None, bg) if p == 39 else (fg, None)
            elif p in (38, 48):
                c = ps[k + 2] if ps[k + 1] == 5 else tuple(ps[k + 2:k + 5])
                k += 2 if ps[k + 1] == 5 else 4
                fg, bg = (c, bg) if p == 38 else (fg, c)
            k += 1
    return out


def text(cs):
    return "".join(c[0] for c in cs)


def trimmed(cs):
    """Cells without the default blanks at the end."""
    while cs and cs[-1] == (" ", None, None, frozenset()):
        cs = cs[:-1]
    return cs


class VtScreen(unittest.TestCase):
    def rig(self, term="tmux-256color", env=None, args=("--emulation", "vt")):
        r = rq5e2e.Rig(args=list(args), term=term, env=env)
        self.addCleanup(r.close)
        r.started()
        r.pair.drain()
        return r

    def screen(self, r, data, rows, what):
        """Sends `data` after a clear; waits until row 0 and on begin with
        the texts in `rows`; the rows as cells."""
        r.pair.write(b"\x1b[H\x1b[2J\x1b[m" + data)

        def check():
            got = [cells(row) for row in r.rows(escapes=True)]
            return got if all(text(got[i]).startswith(t) for i, t in enumerate(rows)) else None
        return rq5e2e.wait_for(check, what=what, show=r.show)

    def test_colours_as_they_came(self):
        cases = [
            # what, bytes, text, [(index of the cell, fg, bg, attributes)]
            ("black and near-black on the default background",
             b"\x1b[30mK\x1b[m\x1b[1;30mB\x1b[m\x1b[38;5;16mC\x1b[38;5;232mG\x1b[38;5;236mH\x1b[m.", "KBCGH.",
             [(0, 0, None, {}), (1, 8, None, {"bold"}), (2, 16, None, {}), (3, 232, None, {}),
              (4, 236, None, {}), (5, None, None, {})]),
            ("bold in the bright colours; 90-97 as they are",
             b"\x1b[1;31mr\x1b[22;91mR\x1b[1;38;5;2mg\x1b[m", "rRg",
             [(0, 9, None, {"bold"}), (1, 9, None, {}), (2, 10, None, {"bold"})]),
            ("256 colours", b"\x1b[38;5;196;48;5;21mx\x1b[38;5;250;48;5;17my\x1b[m", "xy",
             [(0, 196, 21, {}), (1, 250, 17, {})]),
            ("24-bit colours as the nearest of 256", b"\x1b[38;2;255;0;0;48;2;0;0;135mp\x1b[38;2;128;128;128mq",
             "pq", [(0, 196, 18, {}), (1, 244, 18, {})]),
            ("colon sub-parameters", b"\x1b[38:2::255:0:0mr\x1b[4:0ms\x1b[m\x1b[48:2::0:0:1mt\x1b[m"
             b"\x1b[38:5:21;4mu\x1b[4:0mv", "rstuv",
             [(0, 196, None, {}), (1, 196, None, {}), (2, None, 16, {}), (3, 21, None, {"uline"}),
              (4, 21, None, {})]),
        ]
        r = self.rig()
        for what, data, txt, want in cases:
            with self.subTest(what):
                got = self.screen(r, data, [txt], what)[0]
                for i, fg, bg, attrs in want:
                    self.assertEqual(got[i][1:], (fg, bg, frozenset(attrs)), "%s: cell %d" % (what, i))

    def test_few_colours(self):
        # hosts of 8 or 16 colours and 64 or 256 pairs: the pairs follow
        # the screen; bright as bold where the host has 8 colours
        data = b"\x1b[30mK\x1b[m\x1b[1;30mB\x1b[m\x1b[38;5;16mC\x1b[m.\x1b[31;44mx\x1b[m\x1b[91my\x1b[m"
        grid = [None] + list(range(8))   # a colour of each row and column of a grid; None the default

        def gridof(bgs):
            out = b""
            for bg in bgs:
                for fg in grid:
                    out += b"\x1b[%d;%dmX" % (39 if fg is None else 30 + fg, 49 if bg is None else 40 + bg)
                out += b"\x1b[m\r\n"
            return out

        def wrong(got, bgs):
            got = [row + [("", None, None, None)] * 9 for row in got]
            return [(bg, fg, got[i][j][:3]) for i, bg in enumerate(bgs) for j, fg in enumerate(grid)
                    if got[i][j][:3] != ("X", fg, bg)]
        for term, bold, bright in (("screen", (0, {"bold"}), (1, {"bold"})),
                                   ("linux", (0, {"bold"}), (1, {"bold"})),
                                   ("xterm-16color", (8, {"bold"}), (9, set()))):
            with self.subTest(term=term):
                r = self.rig(term=term)
                got = self.screen(r, data, ["KBC.xy"], "black on the default background")[0]
                self.assertEqual([c[1:] for c in got[:6]],
                                 [(0, None, frozenset()), (bold[0], None, frozenset(bold[1])),
                                  (0, None, frozenset()), (None, None, frozenset()), (1, 4, frozenset()),
                                  (bright[0], None, frozenset(bright[1]))])
                # screens of 36 pairs each, one after the other: the pairs
                # of the one before are given anew
                def colours(data, bgs, what):
                    r.pair.write(data)
                    rq5e2e.wait_for(lambda: not wrong([cells(row) for row in r.rows(escapes=True)], bgs),
                                    what=what, show=lambda: "\n".join(r.rows(escapes=True)))
                for bgs in ([None, 0, 1, 2], [3, 4, 5, 6], [7, 0, 2, 4]):
                    colours(b"\x1b[H\x1b[2J" + gridof(bgs), bgs, "a grid on the backgrounds %s" % bgs)
                # more colours than pairs: right again once rows leave
                r.pair.write(b"\x1b[H\x1b[2J" + gridof(grid))
                colours(b"\x1b[m\x1b[H\x1b[4M", grid[4:], "the rows that are left in their colours")
                # ANSI mode has the PC's colours: red on black
                r.keys("M-w")
                r.wait_screen(lambda rows: rows[24][30:32] != "VT", "ANSI mode")
                r.pair.write(b"\x1b[2J\x1b[H\x1b[31mred")
                r.see("red")
                rq5e2e.wait_for(lambda: cells(r.rows(escapes=True)[0])[0][1:3] == (1, 0), what="red on black",
                                show=r.show)

    def test_direct_colours(self):
        for term, env in (("tmux-direct", None), ("tmux-256color", {"COLORTERM": "truecolor"})):
            with self.subTest(term=term, env=env):
                r = self.rig(term=term, env=env)
                got = self.screen(r, b"\x1b[38;2;250;128;7;48;2;1;2;99mx\x1b[38:2::16:32:48my\x1b[m", ["xy"],
                                  "24-bit colours")[0]
                self.assertEqual(got[0][1:3], ((250, 128, 7), (1, 2, 99)))
                self.assertEqual(got[1][1], (16, 32, 48))

    def test_combining_marks(self):
        rows = ["e\u0301te\u0301 a\u0300 l'e\u0302tre",           # NFD French
                "Vie\u0323\u0302t Nam",                            # two marks on one letter
                "\u0939\u093f\u0902\u0926\u0940 \u0915\u094d\u0937",   # Devanagari
                "1\ufe0f\u20e3 #\ufe0f\u20e3 ok",                  # keycaps
                "\u65e5\u672c\u3099 wide"]
        r = self.rig()
        data = "\r\n".join(rows).encode()
        got = self.screen(r, data, rows, "the marks with their characters")
        self.assertEqual(text(got[0]), rows[0])
        self.assertEqual([c[0] for c in got[0][8:13]], ["e\u0302", "t", "r", "e"], "a cell each")
        # the scrollback keeps them
        r.pair.write(b"\r\n" * 30)
        r.keys("S-PPage")
        r.wait_screen(lambda rows: rows[24].startswith(" BACK"), "the view back")
        shown = [text(cells(row)) for row in r.rows(escapes=True)]
        self.assertTrue(any(row.startswith(rows[1]) for row in shown), "\n".join(shown))
        self.assertTrue(any(row.startswith(rows[3]) for row in shown), "\n".join(shown))

    def test_pending_wrap_and_rep(self):
        cases = [
            ("HT keeps the pending wrap", b"\x1b[1;75H123456\tX", [" " * 74 + "123456", "X"]),
            ("BS leaves it", b"\x1b[1;75H123456\bX", [" " * 74 + "1234X6"]),
            ("EL erases the last column", b"\x1b[1;75H123456\x1b[KX", [" " * 74 + "12345X"]),
            ("REP twice repeats once", b"x\x1b[3b\x1b[3b.", ["xxxx."]),
        ]
        r = self.rig()
        for what, data, rows in cases:
            with self.subTest(what):
                got = self.screen(r, data, rows, what)
                self.assertEqual(text(got[len(rows)]).strip(), "", what)

    def test_hex_view_gives_the_screen_back(self):
        r = self.rig()
        data = ("\x1b[31m\u65e5\u672c\x1b[m \x1b[38;5;208;48;2;0;0;135m\u6f22\u5b57\x1b[m caf\u00e9 "
                "e\u0301\r\n\x1b[1;30mbold black\x1b[m \u2500\u2502\u250c\r\n").encode()
        before = self.screen(r, data, ["\u65e5\u672c \u6f22\u5b57 caf\u00e9 e\u0301", "bold black"],
                             "the screen")[:3]
        for _ in range(2):
            r.keys("M-n")
            r.wait_screen(lambda rows: rows[24][30:32] != "VT", "the hex view on the ANSI screen")
            r.pair.write(b"hex")
            r.see("68 65 78", "the bytes in hex")
            r.keys("M-n")
            r.wait_screen(lambda rows: "68 65 78" not in "\n".join(rows), "the VT screen again")
        after = [cells(row) for row in r.rows(escapes=True)][:3]
        self.assertEqual([trimmed(row) for row in after], [trimmed(row) for row in before])

    def test_locale_without_utf8(self):
        r = rq5e2e.Rig(args=["--emulation", "vt"], term="tmux-256color", env={"LANG": "C", "LC_ALL": None})
        self.addCleanup(r.close)
        frame = rq5e2e.wait_for(lambda: (lambda rows: rows if "\x0elqqq" in "".join(rows) else None)(
            r.rows(escapes=True)), what="the title's frame in line drawing", show=r.show)
        self.assertNotIn("\u2500", "".join(frame))
        r.dismiss_title()
        r.pair.write("caf\u00e9 \u65e5\u672c \u2500 e\u0301.\r\n".encode())
        rows = r.see("caf?", "what the locale lacks as ?")
        self.assertTrue(rows[0].startswith("caf? ? ?  q e."), rows[0])
        # the status row as with UTF-8 (its clock aside)
        u = self.rig()
        clock = re.compile(r"\d\d:\d\d")
        self.assertEqual(clock.sub("hh:mm", rows[24]), clock.sub("hh:mm", u.row(24)))

    def test_pc_glyphs_without_utf8(self):
        # ANSI mode's CP437: frames as line drawing, the rest as '?'
        acs = dict(zip("\u2500\u2550\u2502\u2551\u250c\u2552\u2553\u2554\u2510\u2555\u2556\u2557"
                       "\u2514\u2558\u2559\u255a\u2518\u255b\u255c\u255d\u251c\u255e\u255f\u2560"
                       "\u2524\u2561\u2562\u2563\u252c\u2564\u2565\u2566\u2534\u2567\u2568\u2569"
                       "\u253c\u256a\u256b\u256c\u2591\u2592\u2593\u2588\u2580\u2584\u258c\u2590"
                       "\u00b0\u00b1\u00b7\u2219\u25a0\u2264\u2265\u03c0\u00a3",
                       "qqxxllllkkkkmmmmjjjjttttuuuuwwwwvvvvnnnnhaa00000fg~~~yz{}"))
        r = rq5e2e.Rig(term="screen", env={"LANG": "C", "LC_ALL": None})
        self.addCleanup(r.close)
        r.started()
        high = bytes(range(0x80, 0x100))
        r.pair.write(high)
        want = "".join(acs.get(c, "?") for c in high.decode("cp437"))
        rows = r.wait_screen(lambda rows: rows[1].startswith(want[80:]), "the high codes on rows 0 and 1")
        self.assertEqual(rows[0], want[:80])


if __name__ == "__main__":
    unittest.main()
