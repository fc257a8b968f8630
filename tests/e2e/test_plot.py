"""The plot view end to end: a far end that prints measurements 20 times a
second, the chart and its legend in tmux, the screen given back cell for
cell in both emulations, and the CSV export, with the real binary and COM1
on a socat pty pair."""

import csv
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
from test_vtscreen import cells, trimmed  # noqa: E402


def measurement(i):
    """Line i of the far end, and its two values as the legend shows them."""
    temp = "%.2f" % (20 + (i % 13) * 0.25 - (i % 3) * 0.01)
    hum = "%.1f" % (40 + (i * 7 % 11) * 0.5)
    return b"temp=%s hum=%s\r\n" % (temp.encode(), hum.encode()), temp, hum


def far_end(pair, n, every=0.05):
    """Prints n measurements, one each `every` seconds, in a thread of its own."""
    def run():
        for i in range(n):
            pair.write(measurement(i)[0])
            time.sleep(every)
    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t


def braille(text):
    return sum(1 for ch in text if 0x2801 <= ord(ch) <= 0x28FF)


def legend(rows):
    return "\n".join(rows[-6:])


def capture(r):
    """The whole pane as cells with their colours, and the cursor. Blanks
    in the default colours at the end of a row are left out: the host
    terminal may hold them as cleared or as never written."""
    rows = r.tmux("capture-pane", "-p", "-e", "-N", "-t", "rq5").split("\n")
    return [trimmed(cells(row)) for row in rows], r.cursor()


def trim(v):
    """A value as the legend prints it: no trailing zeros."""
    return ("%.6g" % float(v))


class Plot(unittest.TestCase):
    def rig(self, args=(), started=True, **kw):
        r = rq5e2e.Rig(args=args, **kw)
        self.addCleanup(r.close)
        if started:
            r.started()
        return r

    def plotting(self, r, n):
        """Waits until the legend shows the far end's last line."""
        _, temp, hum = measurement(n - 1)
        want = ("1 temp %s " % trim(temp), "2 hum %s " % trim(hum))
        return r.wait_screen(lambda rows: all(w in legend(rows) for w in want),
                             "the last values in the legend %r" % (want,))

    def test_plot_from_the_start_shows_the_line(self):
        r = self.rig(args=["--plot"], started=False)
        rq5e2e.wait_for(lambda: "PLOT" in r.row(24), what="PLOT on the status row", show=r.show)
        r.dismiss_title()
        n = 60
        far_end(r.pair, n).join()
        rows = self.plotting(r, n)
        self.assertGreater(braille("\n".join(rows[1:20])), 40, r.show())
        self.assertIn("samples %d" % n, rows[0])
        self.assertTrue(rows[24].startswith(" PLOT"), rows[24])
        self.assertFalse(r.cursor()[2], "no cursor over the chart")
        # The y axis is labelled on the scale of what is shown.
        labels = [float(row[:8]) for row in rows[1:22] if row[8] == "\u2524"]
        self.assertGreaterEqual(len(labels), 3, r.show())
        self.assertLessEqual(min(labels), 20.0)
        self.assertGreaterEqual(max(labels), 45.0)
        # pause holds the chart; samples go on
        r.type("p")
        r.wait_screen(lambda rows: "paused" in rows[0] and rows[24].startswith(" PLOT pause"), "paused")
        r.pair.write(b"temp=99 hum=1\r\n")
        r.wait_screen(lambda rows: "samples %d" % (n + 1) in rows[0], "the sample counted")
        self.assertNotIn("99", legend(r.rows()))
        r.type("p")
        r.wait_screen(lambda rows: "1 temp 99 " in legend(rows), "going on")

    def test_blocks_where_the_locale_has_no_utf8(self):
        r = self.rig(args=["--plot"], started=False, env={"LANG": "C", "LC_ALL": "C"})
        rq5e2e.wait_for(lambda: "PLOT" in r.row(24), what="PLOT on the status row", show=r.show)
        r.dismiss_title()
        far_end(r.pair, 30, 0.01).join()
        rows = self.plotting(r, 30)
        chart = "\n".join(rows[1:20])
        self.assertEqual(braille(chart), 0, r.show())
        # the blocks as the host terminal's line drawing has them
        drawn = "".join(re.findall("\x0e([^\x0f]*)", "\n".join(r.rows(escapes=True)[1:20])))
        self.assertGreater(drawn.count("0"), 20, r.show())

    def screen_back(self, r, cols=80, rows=25):
        def pane():
            out = r.tmux("capture-pane", "-p", "-N", "-t", "rq5").split("\n")[:rows]
            return out + [""] * (rows - len(out))

        def see(pred, what):
            return rq5e2e.wait_for(lambda: (lambda p: p if pred(p) else None)(pane()), what=what,
                                   show=lambda: "\n".join(pane()))

        see(lambda p: "Alt-H:Help" in p[-1], "the status row")
        r.dismiss_title()
        r.pair.write(b"\x1b[1;33mbefore\x1b[0m the plot\r\n\x1b[44m 1 2 3 \x1b[0m\r\nprompt> ")
        see(lambda p: any("prompt> " in row for row in p), "the prompt")
        before = capture(r)
        r.keys("M-2")
        see(lambda p: p[-1].startswith(" PLOT"), "the plot view")
        far_end(r.pair, 40, 0.01).join()
        _, temp, hum = measurement(39)
        want = ("1 temp %s " % trim(temp), "2 hum %s " % trim(hum))
        got = see(lambda p: all(w in legend(p) for w in want), "the last values in the legend")
        self.assertGreater(braille("\n".join(got)), 40)
        axis = [row for row in got if "\u2514" in row][0]
        self.assertEqual(len(axis.rstrip()), cols, "the x axis across the whole width")
        r.keys("M-2")
        see(lambda p: not p[-1].startswith(" PLOT"), "the text view")
        rq5e2e.wait_for(lambda: capture(r) == before, what="the screen as it was",
                        show=lambda: "before:\n%s\nafter:\n%s" % (before, capture(r)))
        # and the text view goes on where it was
        r.pair.write(b"after")
        see(lambda p: any("prompt> after" in row for row in p), "the text view going on")

    def test_screen_back_cell_for_cell_ansi(self):
        self.screen_back(self.rig(started=False))

    def test_screen_back_cell_for_cell_vt_wide(self):
        r = self.rig(env={"RQ5TERM_EMULATION": "vt"}, cols=100, rows=30, started=False)
        self.screen_back(r, 100, 30)

    def test_export_holds_the_samples_shown(self):
        r = self.rig(args=["--plot"], started=False, cwd=None)
        rq5e2e.wait_for(lambda: "PLOT" in r.row(24), what="PLOT on the status row", show=r.show)
        r.dismiss_title()
        n = 80
        far_end(r.pair, n).join()
        self.plotting(r, n)
        path = os.path.join(r.dir, "plot.csv")
        r.type("e")
        r.see("Export the plot as CSV")
        r.type(path)
        r.keys("Enter")
        r.wait_screen(lambda rows: "%d samples written" % n in rows[0], "the export's notice")
        with open(path, newline="") as f:
            got = list(csv.reader(f))
        self.assertEqual(got[0], ["sample", "time", "temp", "hum"])
        self.assertEqual(len(got), n + 1)
        for i, row in enumerate(got[1:]):
            _, temp, hum = measurement(i)
            self.assertEqual(row[0], str(i + 1))
            self.assertRegex(row[1], r"^\d\d:\d\d:\d\d\.\d\d\d$")
            self.assertEqual((float(row[2]), float(row[3])), (float(temp), float(hum)), row)
        # The same name again asks first; Esc keeps the file.
        size = os.path.getsize(path)
        r.pair.write(b"temp=1 hum=2\r\n")
        r.type("e")
        r.see("Export the plot as CSV")
        r.type(path)
        r.keys("Enter")
        r.see("File exists.")
        r.keys("Escape")
        r.gone("File exists.")
        self.assertEqual(os.path.getsize(path), size)


if __name__ == "__main__":
    unittest.main()
