"""VT mode against tmux as the reference terminal: the same bytes drawn by
rq5term (--emulation vt, in an 80 x 25 pane) and by a plain 80 x 24 tmux
pane, compared cell by cell - character, colours and attributes - at every
mark of a recording, and at the end of random streams of the sequences VT
mode supports. Blank cells compare without their background: tmux's
capture does not keep the background of cells that an erase cleared.

The recordings (vtrec/, made by tests/tools/vtrecord.py) are what real
programs sent with TERM=xterm-256color: bash with bracketed paste, ls,
clear; vim; less; top; htop; dialog; vttest's menus 1 and 2."""

import os
import random
import re
import sys
import time
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REC = os.path.join(HERE, "vtrec")
COLS, ROWS = 80, 24

CUBE = [0, 95, 135, 175, 215, 255]


def rgb256(n):
    if n < 232:
        n -= 16
        return CUBE[n // 36], CUBE[n // 6 % 6], CUBE[n % 6]
    return (8 + 10 * (n - 232),) * 3


def nearest256(r, g, b):
    """A 24-bit colour as a 256-colour terminal shows it (rq5term draws it
    so for TERM=tmux-256color): the nearest of the cube and the greys."""
    def level(v):
        return 0 if v < 48 else 1 if v < 114 else (v - 35) // 40
    q = [level(v) for v in (r, g, b)]
    c = 16 + 36 * q[0] + 6 * q[1] + q[2]
    if [CUBE[v] for v in q] == [r, g, b]:
        return c
    gi = 23 if (r + g + b) // 3 > 238 else max(0, ((r + g + b) // 3 - 3) // 10)
    grey = 8 + 10 * gi

    def dist(x):
        return (r - x[0]) ** 2 + (g - x[1]) ** 2 + (b - x[2]) ** 2
    return 232 + gi if dist((grey,) * 3) < dist(rgb256(c)) else c


SGR = re.compile(r"\x1b\[([0-9;:]*)m")
# tmux's capture gives DEC line drawing as SO, the ASCII letters, SI.
DECGRAPHICS = dict(zip("_`abcdefghijklmnopqrstuvwxyz{|}~",
                       "\u00a0\u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b"
                       "\u2518\u2510\u250c\u2514\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c"
                       "\u2524\u2534\u252c\u2502\u2264\u2265\u03c0\u2260\u00a3\u00b7"))
SHOWN = {1: "bold", 2: "dim", 4: "uline", 5: "blink", 7: "rev", 8: "hide"}


def cells(rows):
    """Rows captured with escapes (tmux capture-pane -e) as rows of cells
    (char, fg, bg, attributes) in the look both terminals can have: 256
    colours, the nearest of them for 24-bit ones."""
    fg = bg = None
    attrs = set()
    graphics = False
    screen = []
    for row in rows[:ROWS]:
        out = []
        i = 0
        while i < len(row) and len(out) < COLS:
            m = SGR.match(row, i)
            if not m:
                ch = row[i]
                i += 1
                if ch in "\x0e\x0f":
                    graphics = ch == "\x0e"
                    continue
                if graphics:
                    ch = DECGRAPHICS.get(ch, ch)
                out.append(look(ch, fg, bg, attrs))
                if unicodedata.east_asian_width(ch) in "WF":
                    out.append(("", None, None, frozenset()))
                continue
            i = m.end()
            ps = [int(p.split(":")[0] or 0) for p in m.group(1).split(";")] if m.group(1) else [0]
            k = 0
            while k < len(ps):
                p = ps[k]
                if p == 0:
                    fg = bg = None
                    attrs = set()
                elif p in SHOWN:
                    attrs.add(SHOWN[p])
                elif p == 22:
                    attrs -= {"bold", "dim"}
                elif p in (24, 25, 27, 28):
                    attrs.discard({24: "uline", 25: "blink", 27: "rev", 28: "hide"}[p])
                elif 30 <= p <= 37 or 90 <= p <= 97:
                    fg = p - 30 if p < 90 else p - 90 + 8
                elif 40 <= p <= 47 or 100 <= p <= 107:
                    bg = p - 40 if p < 100 else p - 100 + 8
                elif p == 39:
                    fg = None
                elif p == 49:
                    bg = None
                elif p in (38, 48) and k + 2 < len(ps) and ps[k + 1] == 5:
                    c = ps[k + 2]
                    if p == 38:
                        fg = c
                    else:
                        bg = c
                    k += 2
                elif p in (38, 48) and k + 4 < len(ps) and ps[k + 1] == 2:
                    c = nearest256(*ps[k + 2:k + 5])
                    if p == 38:
                        fg = c
                    else:
                        bg = c
                    k += 4
                k += 1
        while len(out) < COLS:   # what the capture leaves out was never written
            out.append(look(" ", None, None, set()))
        screen.append(out)
    while len(screen) < ROWS:
        screen.append([look(" ", None, None, set())] * COLS)
    return screen


def look(ch, fg, bg, attrs):
    a = set(attrs)
    if "hide" in a:
        ch = " "
        a.discard("hide")
    if "bold" in a and fg is not None and fg < 8:   # bold in the bright colours, as xterm
        fg += 8
    # A blank shows only its background, and tmux's capture loses the
    # background of cells that an erase cleared: blanks compare as blanks.
    if ch == " " and not a & {"rev", "uline"}:
        fg, bg, a = None, None, set()
    return (ch, fg, bg, frozenset(a))


BLANK = (" ", None, None, frozenset())
# Cells where tmux is known to be wrong, as xterm shows them: what erases
# from the cursor at the pending wrap erases the last column (top's header
# ends so), and vttest's autowrap screen mixes BS, HT and CR into it.
XTERM = {
    ("top", 1): {(6, 79): BLANK},
    ("top", 2): {(5, 79): BLANK},
    ("vttest", 5): dict([((2 + i, 0), (chr(ord("I") + i), None, None, frozenset())) for i in range(18)]
                        + [((2 + i, 79), (chr(ord("i") + i), None, None, frozenset())) for i in range(18)]),
}


def diff(got, want):
    """The cells that differ, as text for the failure message."""
    out = []
    for r in range(ROWS):
        for c in range(COLS):
            if got[r][c] != want[r][c]:
                out.append("row %d col %d: rq5term %r, tmux %r" % (r, c, got[r][c], want[r][c]))
    return out


class VtDiff(unittest.TestCase):
    def setUp(self):
        self.r = rq5e2e.Rig(args=["--emulation", "vt"], term="tmux-256color")
        self.addCleanup(self.r.close)
        self.r.started()
        self.ref = None
        self.refs = 0
        self.addCleanup(lambda: self.ref and self.ref.close())
        self.fresh()

    def fresh(self):
        """A new reference pane that shows what is written to its FIFO
        (the pane ends when the FIFO is closed)."""
        if self.ref:
            self.ref.close()
        self.refs += 1
        self.refname = "ref%d" % self.refs
        fifo = os.path.join(self.r.dir, self.refname + ".fifo")
        os.mkfifo(fifo)
        self.r.tmux("new-session", "-d", "-s", self.refname, "-x", str(COLS), "-y", str(ROWS),
                    "stty raw -echo; exec cat '%s'" % fifo)
        self.ref = open(fifo, "wb", buffering=0)

    def capture(self, target, rows):
        out = self.r.tmux("capture-pane", "-p", "-e", "-N", "-t", target).split("\n")
        return cells(out[:rows])

    def cursor(self, target):
        x, y, on = self.r.tmux("display-message", "-p", "-t", target,
                               "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return min(int(x), COLS - 1), int(y), on == "1"

    def send(self, data):
        self.ref.write(data)
        self.r.pair.write(data)

    def same(self, what, timeout=10.0, known=None):
        """Waits until both panes show the same cells and cursor; `known`:
        cells that rq5term shows as xterm does and tmux not."""
        end = time.monotonic() + timeout
        while True:
            self.r.pair.drain()   # the answers rq5term sends
            want = self.capture(self.refname, ROWS)
            for (r, c), cell in (known or {}).items():
                want[r][c] = cell
            got = self.capture("rq5", ROWS)
            cw, cg = self.cursor(self.refname), self.cursor("rq5")
            if got == want and (cw == cg or not (cw[2] or cg[2])):
                return
            if time.monotonic() > end:
                d = diff(got, want)
                self.fail("%s: %d cells differ%s\n%s\n---- rq5term ----\n%s\n---- tmux ----\n%s" % (
                    what, len(d), "" if cw == cg else ", cursor %r, tmux %r" % (cg, cw),
                    "\n".join(d[:20]), "\n".join("".join(c[0] for c in row) for row in got),
                    "\n".join("".join(c[0] for c in row) for row in want)))
            time.sleep(0.1)

    def replay(self, name):
        with open(os.path.join(REC, name + ".bin"), "rb") as f:
            data = f.read()
        with open(os.path.join(REC, name + ".marks")) as f:
            marks = [int(m) for m in f.read().split()]
        at = 0
        for n, m in enumerate(marks):
            self.send(data[at:m])
            at = m
            # 132 columns (vttest asks for them) neither terminal has
            if data.rfind(b"\x1b[?3h", 0, m) > data.rfind(b"\x1b[?3l", 0, m):
                continue
            self.same("%s, mark %d of %d (byte %d)" % (name, n + 1, len(marks), m),
                      known=XTERM.get((name, n + 1)))

    def test_bash_ls_and_clear(self):
        self.replay("bash")

    def test_vim(self):
        self.replay("vim")

    def test_less(self):
        self.replay("less")

    def test_top(self):
        self.replay("top")

    def test_htop(self):
        self.replay("htop")

    def test_dialog(self):
        self.replay("dialog")

    def test_vttest_menus_1_and_2(self):
        self.replay("vttest")

    # ---- random streams of the supported set ----

    @staticmethod
    def stream(seed, n=300):
        rnd = random.Random(seed)
        words = ["x", "hello", "caf\u00e9", "\u65e5\u672c", "\u2500\u2502", "A" * 30, "tab\there"]

        def num(hi):
            return str(rnd.randint(0, hi)) if rnd.random() < 0.8 else ""

        seqs = [
            lambda: rnd.choice(words).encode(),
            lambda: b"\r\n",
            lambda: b"\n",
            lambda: b"\r",
            lambda: b"\x08",
            lambda: b"\t",
            lambda: ("\x1b[%s;%sH" % (num(26), num(82))).encode(),
            # (no VPR: tmux does not move for it)
            lambda: ("\x1b[%s%s" % (num(30), rnd.choice("ABCDEFGd`"))).encode(),
            lambda: ("\x1b[%sJ" % rnd.choice(["", "0", "1", "2"])).encode(),
            lambda: ("\x1b[%sK" % rnd.choice(["", "0", "1", "2"])).encode(),
            lambda: ("\x1b[%s%s" % (num(10), rnd.choice("@PXLMSTb"))).encode(),
            lambda: ("\x1b[%s;%sr" % (num(12), rnd.randint(13, 24))).encode(),
            lambda: b"\x1b[r",
            lambda: rnd.choice([b"\x1bD", b"\x1bM", b"\x1bE", b"\x1b7", b"\x1b8", b"\x1bH"]),
            lambda: ("\x1b[%sm" % ";".join(rnd.choice(
                ["0", "1", "2", "4", "5", "7", "22", "24", "27", "31", "42", "93", "104", "39",
                 "49", "38;5;%d" % rnd.randint(0, 255), "48;5;%d" % rnd.randint(0, 255),
                 "38;2;%d;%d;%d" % (rnd.randint(0, 255), rnd.randint(0, 255), rnd.randint(0, 255))])
                for _ in range(rnd.randint(1, 3)))).encode(),
            # (no CHT: tmux does not move for it)
            lambda: rnd.choice([b"\x1b[g", b"\x1b[3g", b"\x1b[Z", b"\x1b[2Z"]),
            lambda: rnd.choice([b"\x1b(0lqkxmj\x1b(B", b"\x1b)0\x0ellqq\x0f", b"\x1b[4h", b"\x1b[4l"]),
            # (no origin mode: tmux homes the cursor to the screen's top
            # when the region is set, xterm and the VT100 to the region's)
            lambda: rnd.choice([b"\x1b[?7l", b"\x1b[?7h", b"\x1b[s", b"\x1b[u"]),
            lambda: rnd.choice([b"\x1b[?1049h", b"\x1b[?1049l", b"\x1b]0;title\x07", b"\x1b[?2004h"]),
        ]
        out = [b"\x1b[H\x1b[2J"]
        for _ in range(n):
            out.append(rnd.choice(seqs)())
        return b"".join(out)

    def test_random_streams(self):
        for seed in range(1, 13):
            with self.subTest(seed=seed):
                # tmux keeps the saved cursor across RIS: a new pane each time
                self.fresh()
                self.r.pair.write(b"\x1b[?1049l\x1bc")
                self.send(self.stream(seed))
                self.same("random stream %d" % seed)


if __name__ == "__main__":
    unittest.main()
