"""The main loop serves the keys, the line, the clock and the stop signals
at once, in both emulations: a paste reaches the far end whole and at once,
Alt-X behind a burst of keys acts at once, and a far end that leaves an
escape sequence half sent holds nothing up.

The bounds are generous, for a loaded machine; what they catch are the
waits of a second per key and of ten seconds per byte of a sequence."""

import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402

MODES = ("ansi", "vt")
SOON = 2.0          # one key to the line, a signal to the exit
PASTE = 3.0         # 200 keys to the line
DROP = 180 / 18.2   # seconds: a sequence cut off this long is dropped


class Loop(unittest.TestCase):
    def rig(self, mode, args=()):
        r = rq5e2e.Rig(args=["--emulation", mode] + list(args), term="tmux-256color")
        self.addCleanup(r.close)
        r.started()
        r.pair.drain()
        return r

    def timed_expect(self, r, data, bound, what):
        t0 = time.monotonic()
        got = r.pair.expect(data)
        took = time.monotonic() - t0
        self.assertEqual(got, data)
        self.assertLess(took, bound, "%s took %.2f s" % (what, took))

    def timed_exit(self, r, bound, status, what):
        t0 = time.monotonic()
        self.assertEqual(r.exitstatus(), status)
        took = time.monotonic() - t0
        self.assertLess(took, bound, "%s took %.2f s" % (what, took))

    def test_paste_reaches_the_line_whole_and_at_once(self):
        text = "".join(chr(ord("a") + i % 26) for i in range(200))
        for mode in MODES:
            with self.subTest(mode=mode):
                r = self.rig(mode)
                t0 = time.monotonic()
                r.type(text)
                self.timed_expect(r, text.encode(), PASTE + (time.monotonic() - t0), "a paste of 200")

    def test_alt_x_behind_a_burst_of_keys(self):
        for mode in MODES:
            with self.subTest(mode=mode):
                r = self.rig(mode)
                r.type("k" * 50)
                r.keys("M-x")
                self.timed_exit(r, 5.0, 0, "Alt-X behind 50 keys")
                self.assertEqual(r.pair.received(), b"k" * 50)

    def test_half_sent_sequence_holds_nothing_up(self):
        """ESC [ and no more: keys go out, Alt-X and SIGTERM end the program."""
        for mode in MODES:
            for stop in ("M-x", signal.SIGTERM):
                with self.subTest(mode=mode, stop=str(stop)):
                    r = self.rig(mode)
                    r.pair.write(b"\x1b[")
                    time.sleep(0.3)
                    r.type("k")
                    self.timed_expect(r, b"k", SOON, "a key behind ESC [")
                    if stop == "M-x":
                        r.keys("M-x")
                        self.timed_exit(r, SOON, 0, "Alt-X behind ESC [")
                    else:
                        r.signal(stop)
                        self.timed_exit(r, SOON, 128 + stop, "SIGTERM behind ESC [")

    def test_dripping_sequence_and_its_drop(self):
        """A far end that sends a byte of a sequence every 5 s keeps it open
        as long as it likes: keys still go out and the clock turns. Once it
        stops, the sequence is dropped after 180 ticks and what follows is
        text."""
        r = self.rig("ansi")
        drip = b"1;" * 9 + b"1"   # ten parameters: none ends the list
        r.pair.write(b"\x1b[")

        def clock():
            m = re.search(r"\d\d:\d\d", r.row(24))
            return m and m.group(0)
        shown = clock()
        self.assertTrue(shown, r.show())
        sent = 0
        last = time.monotonic()
        keys = 0
        end = time.monotonic() + 75
        while clock() == shown:
            self.assertLess(time.monotonic(), end, "the clock to turn behind a dripping sequence\n" + r.show())
            if time.monotonic() - last >= 5 and sent < len(drip):
                r.pair.write(drip[sent:sent + 1])
                sent += 1
                last = time.monotonic()
                r.type("d")
                self.timed_expect(r, b"d", SOON, "a key while the sequence drips")
                keys += 1
            time.sleep(0.2)
        if keys == 0:   # the minute turned before the first drip: one key all the same
            r.type("d")
            self.timed_expect(r, b"d", SOON, "a key behind the sequence")
        self.assertEqual(r.row(0).strip(), "", "nothing of the sequence shows")
        # The far end stops: after 180 ticks without a byte the sequence is
        # gone, and the bytes that come then are text.
        time.sleep(DROP + 1)
        r.pair.write(b"31mA\r\n")
        r.see("31mA")
        self.assertTrue(r.row(0).startswith("31mA"), r.show())


class Echo(unittest.TestCase):
    def test_typed_esc_takes_no_received_byte(self):
        """With local echo on, a typed Esc starts a sequence among the typed
        keys only: the far end's HELLO shows and is logged whole."""
        r = rq5e2e.Rig(term="tmux-256color")
        self.addCleanup(r.close)
        log = os.path.join(r.dir, "echo.log")
        r.started()
        r.keys("M-e")
        r.wait_screen(lambda rows: "Echo" in rows[24], "the echo field")
        r.keys("M-u")
        r.wait_screen(lambda rows: "Open Usage Log" in "".join(rows), "the log prompt")
        r.type(log)
        r.keys("Enter")
        r.wait_screen(lambda rows: "Usage Log on" in rows[24], "the log on")
        r.pair.drain()
        r.keys("Escape")
        r.pair.expect(b"\x1b")
        r.pair.write(b"HELLO\r\n")
        t0 = time.monotonic()
        r.see("HELLO")
        self.assertLess(time.monotonic() - t0, SOON, "the screen froze")
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        with open(log, "rb") as f:
            self.assertEqual(f.read(), b"HELLO\r\n")


if __name__ == "__main__":
    unittest.main()
