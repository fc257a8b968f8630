"""VT mode against xterm as the second reference, where tmux is known to
be wrong: origin mode, HPR and VPR, CHT, and what acts at the pending
wrap (HT, BS, EL, ECH, DCH, ICH); and vttest's menus 1, 2, 8 and 11.5. xterm runs under Xvfb with the stream
written by a helper that then asks for the cursor (DSR) and prints the
screen (MC) to a file; rq5term gets the same stream on its line and
answers the same DSR. The text of the 24 rows and the answer compare.
Skipped where xterm or Xvfb is missing."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402

ROWS = 24
HELPER = r"""
import os, re, select, sys, time, tty
fd = sys.stdin.fileno()
tty.setraw(fd)
with open(sys.argv[1], "rb") as f:
    data = f.read()
marks = [int(m) for m in sys.argv[2].split(",")] if len(sys.argv) > 2 else [len(data)]


def dsr():
    os.write(1, b"\x1b[6n")
    r = b""
    while not re.search(rb"\x1b\[\d+;\d+R$", r):
        if not select.select([fd], [], [], 10)[0]:
            break
        r += os.read(fd, 100)
    return r


at = 0
for m in marks:   # at each mark the screen is printed, whole (printerExtent)
    os.write(1, data[at:m])
    at = m
    r = dsr()
    os.write(1, b"\x1b[i")
    time.sleep(0.3)
with open(sys.argv[1] + ".dsr", "wb") as f:
    f.write(re.search(rb"\x1b\[\d+;\d+R$", r).group(0) if r else b"")
"""

CASES = [
    ("origin mode: CUP from the region's top, confined to it",
     b"\x1b[5;10r\x1b[?6h\x1b[2;3Hx\x1b[20;1Hy\x1b[Hz"),
    ("origin mode: the cursor report from the region", b"\x1b[5;10r\x1b[?6h\x1b[3;7Hq"),
    ("HPR and VPR", b"ab\x1b[3ac\x1b[2ed\x1b[99ae"),
    ("CHT and CBT", b"a\x1b[2Ib\x1b[Ic\x1b[Zd\x1b[3Ie"),
    ("HT at the pending wrap", b"\x1b[1;75H123456\tX"),
    ("BS at the pending wrap", b"\x1b[1;75H123456\bX"),
    ("EL at the pending wrap", b"\x1b[1;75H123456\x1b[KX"),
    ("EL 1 at the pending wrap", b"\x1b[1;75H123456\x1b[1KX"),
    ("ECH at the pending wrap", b"\x1b[1;75H123456\x1b[3XX"),
    ("DCH at the pending wrap", b"\x1b[1;75H123456\x1b[PX"),
    ("ICH at the pending wrap", b"\x1b[1;75H123456\x1b[@X"),
    ("REP twice", b"x\x1b[3b\x1b[3b."),
    ("DECSTBM with a bottom past the screen", b"top\x1b[20;99r\x1b[24;1Hbottom\n\nlast"),
]


@unittest.skipUnless(shutil.which("xterm") and shutil.which("Xvfb"), "needs xterm and Xvfb")
class VtXterm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vtxterm.")
        for n in range(60, 100):   # a free display
            if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
                break
        cls.display = ":%d" % n
        cls.xvfb = subprocess.Popen(["Xvfb", cls.display, "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rq5e2e.wait_for(lambda: os.path.exists("/tmp/.X11-unix/X%d" % n), what="Xvfb")
        cls.helper = os.path.join(cls.dir, "helper.py")
        with open(cls.helper, "w") as f:
            f.write(HELPER)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def xterm(self, name, data, marks=None):
        """xterm's screens at the marks (by default the end of `data`), and
        its answer to DSR 6 at the last."""
        stream = os.path.join(self.dir, name)
        with open(stream, "wb") as f:
            f.write(data)
        out = stream + ".print"
        args = [sys.executable, self.helper, stream] + ([",".join(map(str, marks))] if marks else [])
        subprocess.run(["xterm", "-geometry", "80x24", "-xrm", "XTerm*printerCommand: cat >> " + out,
                        "-xrm", "XTerm*printAttributes: 0", "-xrm", "XTerm*printerExtent: true",
                        "-e"] + args,
                       env=dict(os.environ, DISPLAY=self.display), timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        n = len(marks or [0])

        def printed():
            if not os.path.exists(out):
                return None
            with open(out, encoding="latin-1") as f:
                lines = f.read().split("\n")
            return lines if len(lines) > n * ROWS else None
        lines = [r.rstrip() for r in rq5e2e.wait_for(printed, what="xterm's printed screens")]
        with open(stream + ".dsr", "rb") as f:
            dsr = f.read()
        return [lines[i * ROWS:(i + 1) * ROWS] for i in range(n)], dsr

    def test_against_xterm(self):
        r = rq5e2e.Rig(args=["--emulation", "vt"], term="tmux-256color")
        self.addCleanup(r.close)
        r.started()
        for n, (what, data) in enumerate(CASES):
            with self.subTest(what):
                (want,), dsr = self.xterm("s%d" % n, b"\x1b[H\x1b[2J" + data)
                self.assertTrue(dsr.startswith(b"\x1b["), "xterm answered %r" % dsr)
                r.pair.drain()
                r.pair.write(b"\x1b[?6l\x1b[r\x1b[m\x1b[H\x1b[2J" + data + b"\x1b[6n")
                self.assertEqual(r.pair.expect(dsr), dsr, what)
                rq5e2e.wait_for(lambda: [row.rstrip() for row in r.rows()[:ROWS]] == want,
                                what="%s: xterm's screen" % what,
                                show=lambda: r.show() + "\n---- xterm ----\n" + "\n".join(want))

    def test_vttest_menus_1_and_2(self):
        self.replay("vttest")

    def test_vttest_menu_8(self):
        self.replay("vttest8")

    def test_vttest_menu_11_5(self):
        self.replay("vttest11.5")

    def replay(self, name):
        """A vttest recording (tests/e2e/vtrec/) at each mark."""
        rec = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vtrec", name)
        with open(rec + ".bin", "rb") as f:
            data = f.read()
        with open(rec + ".marks") as f:
            marks = [int(m) for m in f.read().split()]
        screens, _ = self.xterm(name, data, marks)
        r = rq5e2e.Rig(args=["--emulation", "vt"], term="tmux-256color")
        self.addCleanup(r.close)
        r.started()
        at = 0
        for n, m in enumerate(marks):
            r.pair.write(data[at:m])
            at = m
            # 132 columns (vttest asks for them) neither terminal has here
            if data.rfind(b"\x1b[?3h", 0, m) > data.rfind(b"\x1b[?3l", 0, m):
                continue
            want = screens[n]
            rq5e2e.wait_for(lambda: [row.rstrip() for row in r.rows()[:ROWS]] == want,
                            what="%s, mark %d of %d: xterm's screen" % (name, n + 1, len(marks)),
                            show=lambda: r.show() + "\n---- xterm ----\n" + "\n".join(want))


if __name__ == "__main__":
    unittest.main()
