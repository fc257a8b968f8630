"""The serial line end to end: the real binary in tmux on a pty, its speed,
format and flow control as the device has them, the command line's faults,
a line that stops taking bytes, and break, DTR and RTS as a real RFC 2217
server sees them."""

import fcntl
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
import test_rfc2217  # noqa: E402 - its pyserial server
from rq5e2e import wait_for  # noqa: E402

TCGETS2 = 0x802C542A   # _IOR('T', 0x2A, struct termios2)
FAST = (38400, 57600, 115200, 230400, 460800, 921600)
ODD = 250000           # no standard code: the device gets it as BOTHER


def devspeed(dev):
    """The output speed of device `dev` as termios2 gives it (stty shows 0
    for a speed without a standard code)."""
    fd = os.open(dev, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        buf = fcntl.ioctl(fd, TCGETS2, bytes(44))
    finally:
        os.close(fd)
    return struct.unpack("I", buf[40:44])[0]


def stty(dev):
    out = subprocess.run(["stty", "-a", "-F", dev], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True).stdout
    return out.replace(";", " ").split()


def pty_takes_format():
    """Whether this kernel's ptys keep 7 data bits and parity (newer ones
    force 8N)."""
    m, s = os.openpty()
    try:
        a = termios.tcgetattr(s)
        a[2] = (a[2] & ~termios.CSIZE) | termios.CS7 | termios.PARENB
        termios.tcsetattr(s, termios.TCSANOW, a)
        got = termios.tcgetattr(s)[2]
        return got & termios.CSIZE == termios.CS7 and bool(got & termios.PARENB)
    except termios.error:
        return False
    finally:
        os.close(m)
        os.close(s)


class LineTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rq5line.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def rig(self, args=(), **kw):
        r = rq5e2e.Rig(args, **kw)
        self.addCleanup(r.close)
        r.started()
        return r

    def status_speed(self, r, speed):
        """Waits for `speed` in full at columns 13-18 of the status row."""
        r.wait_screen(lambda rows: rows[24][13:19] == "%6d" % speed, "%d on the status row" % speed)

    def device_speed(self, dev, speed):
        wait_for(lambda: devspeed(dev) == speed, what="%d on the device" % speed,
                 show=lambda: "the device has %d" % devspeed(dev))


class Settings(LineTest):
    def test_speed_from_the_command_line(self):
        # DEVICE before or after -b, over RQ5TERM_COM1; and a speed that the
        # device gets as BOTHER.
        for i, speed in enumerate(FAST + (ODD,)):
            with self.subTest(speed=speed):
                pair = rq5e2e.PtyPair(tempfile.mkdtemp(dir=self.dir))
                self.addCleanup(pair.close)
                args = ["-b", str(speed), pair.near] if i % 2 else [pair.near, "-b", str(speed)]
                r = self.rig(args, com1=False, env={"RQ5TERM_COM1": "loop"})
                self.device_speed(pair.near, speed)
                self.status_speed(r, speed)
                self.assertEqual(r.row(24)[20:23], "8N1")
                if speed == 115200:   # as stty, which knows the standard speeds, has it
                    words = stty(pair.near)
                    self.assertEqual(words[words.index("speed") + 1], "115200")
                r.close()
                pair.close()

    def test_speed_through_the_dialog(self):
        # Right at 19200 goes on to the fast speeds and from the last back to 300.
        r = self.rig(["-b", "19200"])
        for speed in FAST + (300,):
            with self.subTest(speed=speed):
                r.keys("M-p")
                r.see("--- Comm Parameters ---")
                r.keys("Right", "Enter")
                r.gone("--- Comm Parameters ---")
                self.status_speed(r, speed)
                self.device_speed(r.pair.near, speed)

    def test_formats(self):
        """The stop bits and the speed always reach the device; 7 data bits
        and parity where the device takes them (a pty on a newer kernel
        keeps 8N). The status row shows what was asked for."""
        full = pty_takes_format()
        cases = [(["--format", "7E1"], "7E1", "cs7", "parenb", "-parodd", "-cstopb"),
                 (["--format", "8N2"], "8N2", "cs8", "-parenb", None, "cstopb"),
                 (["-d", "7", "-p", "odd", "-s", "2"], "7O2", "cs7", "parenb", "parodd", "cstopb")]
        for args, shown, size, par, odd, stop in cases:
            with self.subTest(shown=shown):
                r = self.rig(["-b", "57600"] + args)
                r.wait_screen(lambda rows: rows[24][20:23] == shown, shown + " on the status row")
                self.device_speed(r.pair.near, 57600)
                flags = stty(r.pair.near)
                self.assertIn(stop, flags)
                if full:
                    self.assertIn(size, flags)
                    self.assertIn(par, flags)
                    if odd:
                        self.assertIn(odd, flags)
                else:
                    self.assertIn("cs8", flags)
                r.close()

    def test_flow_control_from_the_start_and_in_the_dialog(self):
        flows = {"none": ("-crtscts", "-ixon", "-ixoff"), "hard": ("crtscts", "-ixon", "-ixoff"),
                 "soft": ("-crtscts", "ixon", "ixoff")}

        def has(r, name):
            wait_for(lambda: all(f in stty(r.pair.near) for f in flows[name]), what="flow %s on the device" % name,
                     show=lambda: " ".join(stty(r.pair.near)))

        r = self.rig(["-f", "hard"])
        has(r, "hard")
        r.close()
        r = self.rig(["--flow", "soft"])
        has(r, "soft")
        # The dialog's last row goes on from soft to none and hard.
        for name in ("none", "hard", "soft"):
            with self.subTest(dialog=name):
                r.keys("M-p")
                r.see("Flow control")
                r.keys("Up", "Right", "Enter")
                r.gone("--- Comm Parameters ---")
                has(r, name)

    def test_bad_options_end_with_one_line(self):
        cases = [(["--bogus"], {}, "rq5term: --bogus: unknown option (see --help)"),
                 (["-b", "abc"], {}, "rq5term: -b: 'abc' is not a speed in bits per second, such as 115200"),
                 (["--format", "9Q1"], {}, "rq5term: --format: '9Q1' is not data bits 5-8, parity N, E, O, M or S,"
                                           " stop bits 1 or 2, such as 8N1 or 7E1"),
                 (["-f", "sideways"], {}, "rq5term: -f: 'sideways' is not none, hard or soft"),
                 ([], {"RQ5TERM_BAUD": "fast"},
                  "rq5term: RQ5TERM_BAUD: 'fast' is not a speed in bits per second, such as 115200")]
        for args, env, message in cases:
            with self.subTest(args=args, env=env):
                # standard input not a terminal
                p = subprocess.run([rq5e2e.BIN] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, RQ5TERM_COM1="", **env),
                                   timeout=rq5e2e.TIMEOUT)
                self.assertEqual((p.returncode, p.stdout, p.stderr.decode()), (2, b"", message + "\n"))
        # In a terminal: the message and nothing else, the modes as they were.
        r = rq5e2e.Rig(["-b", "abc"])
        self.addCleanup(r.close)
        self.assertEqual(r.exitstatus(), 2)
        before, after = r.modes()
        self.assertEqual(before, after)
        self.assertFalse(r.alternate())
        rows = [row.rstrip() for row in r.rows()]
        self.assertEqual(rows[0], cases[1][2])
        self.assertEqual(rows[1:], [""] * 24)


class StoppedLine(LineTest):
    def stopped(self, typed):
        """rq5term on a pty whose master the test holds and does not read;
        `typed` typed, more than the pty's buffer holds. Help opens once
        every key before it is taken: by then the line is full and the
        program holds the rest. (rig, master)"""
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        r = self.rig(com1=False, env={"RQ5TERM_COM1": os.ttyname(slave)})
        for i in range(0, len(typed), 4000):
            r.type(typed[i:i + 4000].decode())
        r.keys("M-h")
        r.see("Help RQ5TERM")
        waiting = struct.unpack("i", fcntl.ioctl(master, termios.FIONREAD, bytes(4)))[0]
        self.assertLess(waiting, len(typed), "the line took everything: no stop")
        r.keys("Escape")
        r.gone("Help RQ5TERM")
        return r, master

    def test_keys_wait_for_a_far_end_that_reads_nothing(self):
        typed = b"".join(b"%05d-abcdefghijklmnopqrstuvwxyz " % i for i in range(1200))   # 40 KB
        r, master = self.stopped(typed)
        # The receive side goes on meanwhile.
        os.write(master, b"\r\nwhile stopped\r\n")
        r.see("while stopped")
        # and so does the clock (hours and minutes: up to a minute to turn)
        clock = r.rows()[24][65:70]
        r.wait_screen(lambda rows: rows[24][65:70] != clock, "the clock to turn while the line is stopped", 75)
        got = b""
        end = time.monotonic() + 60
        while len(got) < len(typed) and time.monotonic() < end:
            if select.select([master], [], [], 1)[0]:
                got += os.read(master, 65536)
        self.assertEqual(len(got), len(typed))
        self.assertTrue(got == typed, "in order and whole")
        # and the line works on as before
        r.type("after")
        got = b""
        while len(got) < 5 and select.select([master], [], [], rq5e2e.TIMEOUT)[0]:
            got += os.read(master, 100)
        self.assertEqual(got, b"after")

    def test_alt_x_ends_while_the_line_holds_keys(self):
        r, _ = self.stopped(b"x" * 30000)
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        before, after = r.modes()
        self.assertEqual(before, after)

    def test_xoff_holds_the_keys_until_xon(self):
        r = self.rig(["-f", "soft"])
        wait_for(lambda: "ixon" in stty(r.pair.near), what="XON/XOFF on the device")
        # Once the text after XOFF shows, the device has taken the XOFF.
        r.pair.write(b"\x13stopped here\r\n")
        r.see("stopped here")
        r.type("held back")
        r.keys("M-h")
        r.see("Help RQ5TERM")
        r.keys("Escape")
        end = time.monotonic() + 0.5
        while time.monotonic() < end:
            self.assertEqual(r.pair.received(), b"", "sent despite XOFF")
            time.sleep(0.05)
        r.pair.write(b"\x11")
        self.assertEqual(r.pair.expect(b"held back"), b"held back")


class LineControl(LineTest):
    """Over an rfc2217: line to pyserial's RFC 2217 server, which writes down
    each change of DTR, RTS and break that it is told of."""

    def server(self):
        port = test_rfc2217.free_port()
        srv = test_rfc2217.PyserialServer(self.dir, port)
        self.addCleanup(srv.close)
        return port, srv

    def ours(self, srv):
        """The events after the server's own opening of its port (its
        defaults, with DTR and RTS raised), which comes before it reads
        anything from the connection."""
        said = srv.said()
        self.assertEqual(said[5:7], ["dtr 1", "rts 1"], "the server's own open")
        return said[7:]

    def said(self, srv, want, since, what):
        """Waits until the server's events after index `since` hold those of
        `want` in order."""
        def check():
            got, i = srv.said()[since:], 0
            for e in got:
                if i < len(want) and e == want[i]:
                    i += 1
            return i == len(want)
        wait_for(check, what=what, show=lambda: " ".join(srv.said()[since:]))
        return len(srv.said())

    def test_break_dtr_and_rts_keys(self):
        port, srv = self.server()
        r = self.rig(com1=False, env={"RQ5TERM_COM1": "rfc2217:127.0.0.1:%d" % port})
        r.see("connected")
        n = self.said(srv, ["baud 4800", "dtr 1", "rts 1"], 7, "the start settings, the lines raised")
        # A break of about a quarter of a second: its start and end as the
        # server is told of them, which both take the same way.
        r.keys("M-b")
        on = wait_for(lambda: "break 1" in srv.said()[n:] and time.monotonic(), what="break 1",
                      show=lambda: " ".join(srv.said()[n:]))
        off = wait_for(lambda: "break 0" in srv.said()[n:] and time.monotonic(), what="break 0",
                       show=lambda: " ".join(srv.said()[n:]))
        self.assertGreater(off - on, 0.15)
        self.assertLess(off - on, rq5e2e.QUICK)
        n = len(srv.said())
        for key, events in (("M-j", ["dtr 0"]), ("M-j", ["dtr 1"]), ("M-k", ["rts 0"]), ("M-k", ["rts 1"])):
            with self.subTest(key=key, events=events):
                r.keys(key)
                n = self.said(srv, events, n, " ".join(events))
        # The window shows the lines and takes the same keys.
        r.keys("M-m")
        rows = r.see("Lines and settings, live")
        text = "\n".join(rows)
        self.assertIn("DTR on ", text)
        self.assertIn("RTS on ", text)
        self.assertIn("4800 8N1", text)
        r.keys("M-j")
        r.see("DTR off")
        n = self.said(srv, ["dtr 0"], n, "dtr 0 from the window")
        r.keys("Escape")
        r.gone("Lines and settings, live")

    def test_no_dtr_and_no_rts_keep_the_lines_low(self):
        port, srv = self.server()
        r = self.rig(["--no-dtr", "--no-rts"], com1=False, env={"RQ5TERM_COM1": "rfc2217:127.0.0.1:%d" % port})
        r.see("connected")
        r.type("echo")
        r.see("echo", "the loopback's echo")   # the server has had all the start settings
        said = self.ours(srv)
        self.assertIn("dtr 0", said)
        self.assertIn("rts 0", said)
        self.assertNotIn("dtr 1", said)
        self.assertNotIn("rts 1", said)
        r.keys("M-m")
        text = "\n".join(r.see("Lines and settings, live"))
        self.assertIn("DTR off", text)
        self.assertIn("RTS off", text)


if __name__ == "__main__":
    unittest.main()
