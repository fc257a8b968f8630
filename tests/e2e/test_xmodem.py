"""File transfers end to end: the real binary in tmux, lrzsz on the far end
of a fresh socat pty pair (or of the impaired-line relay) for every
transfer, in both directions, with every command that starts one."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
import xmline  # noqa: E402
from xmline import content, padding_only  # noqa: E402

MIB = 1 << 20
BIG = 120.0   # seconds for a megabyte in 128-byte blocks on a busy machine
WRAP = 257 * 1024   # past the 256th block of 1024 bytes: both block numbers wrap

# name, length, trailing zero bytes. A last partial record of zero bytes
# (z129, z1023, z1025, z1m) must arrive like any other.
FILES = [
    ("e0", 0, 0), ("r1", 1, 0), ("r127", 127, 0), ("r128", 128, 0), ("z129", 129, 1),
    ("r1000", 1000, 0), ("z1023", 1023, 200), ("r1024", 1024, 0), ("z1025", 1025, 1),
    ("rwrap", WRAP, 0), ("zwrap", WRAP + 72, 300),
]

RECEIVE_MODES = ["pgdn", "crc", "sum"]
SEND_MODES = ["pgup", "x", "y"]


def log(*a):
    print(*a, file=sys.stderr, flush=True)


class Xmodem(unittest.TestCase):
    def setUp(self):
        self.t = xmline.Term(self)
        self.dir = self.t.rig.dir

    def source(self, name, n, zeros):
        path = os.path.join(self.dir, name + ".src")
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(content(n, zeros))
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_receive_from_sx(self):
        """PgDn and Alt-R (CRC, checksum) take every size from sx and sx -k;
        the file is what was sent, filled with sx's 1Ah up to 128."""
        k = 0
        for name, n, zeros in FILES:
            src = self.source(name, n, zeros)
            for sender in ("sx", "sx -k"):
                mode = RECEIVE_MODES[k % 3]
                k += 1
                target = os.path.join(self.dir, "%s.%d" % (name, k))
                with self.subTest(file=name, sender=sender, mode=mode):
                    t0 = time.monotonic()
                    res, st = self.t.receive(mode, target, "%s %s" % (sender, src),
                                             timeout=BIG if n > 2048 else rq5e2e.TIMEOUT)
                    self.assertEqual(res, "ok")
                    self.assertEqual(st, 0)
                    self.assertIsNone(padding_only(self.read(target), self.read(src), 0x1A))
                    log("receive %-6s %-6s %-5s %.2f s" % (name, sender, mode, time.monotonic() - t0))
                if os.path.exists(target):
                    os.unlink(target)

    def test_send_to_rx(self):
        """PgUp and Alt-S ("Xmodem", "Ymodem") give every size to rx and rx -c;
        rx has what was sent, filled with zero bytes up to 128."""
        k = 0
        out = os.path.join(self.t.peerdir, "out.bin")
        for name, n, zeros in FILES:
            src = self.source(name, n, zeros)
            for receiver in ("rx", "rx -c"):
                mode = SEND_MODES[k % 3]
                k += 1
                with self.subTest(file=name, receiver=receiver, mode=mode):
                    t0 = time.monotonic()
                    res, st = self.t.send(mode, src, receiver + " out.bin",
                                          timeout=BIG if n > 2048 else rq5e2e.TIMEOUT)
                    self.assertEqual(res, "ok")
                    self.assertEqual(st, 0)
                    self.assertIsNone(padding_only(self.read(out), self.read(src), 0))
                    log("send    %-6s %-6s %-5s %.2f s" % (name, receiver, mode, time.monotonic() - t0))
                if os.path.exists(out):
                    os.unlink(out)

    def test_overwrite_replaces_only_a_whole_file(self):
        """An existing file that the user agrees to overwrite is replaced
        when the transfer succeeds and left as it was when Esc stops it,
        with nothing beside it either way."""
        old = content(3000, 0, seed=9)
        target = os.path.join(self.dir, "keep", "Param.Dat")
        os.mkdir(os.path.dirname(target))
        with open(target, "wb") as f:
            f.write(old)
        src = self.source("r1m", MIB, 0)
        self.t.newline()
        self.t.start_receive("crc", target, overwrite=True)
        peer = self.t.start_peer("sx " + src)
        rq5e2e.wait_for(lambda: self.t.blockno() >= 20, rq5e2e.TIMEOUT, "block 20",
                        self.t.rig.show)
        self.t.rig.keys("Escape")
        self.assertEqual(self.t.outcome("receive"), ">> Abort Transfer <<")
        self.assertNotEqual(peer.wait(), 0)
        self.assertEqual(self.read(target), old)
        self.assertEqual(os.listdir(os.path.dirname(target)), ["Param.Dat"])

        small = self.source("r1000", 1000, 0)
        res, st = self.t.receive("pgdn", target, "sx " + small, overwrite=True)
        self.assertEqual((res, st), ("ok", 0))
        self.assertIsNone(padding_only(self.read(target), self.read(small), 0x1A))
        self.assertEqual(os.listdir(os.path.dirname(target)), ["Param.Dat"])

    def test_kill_during_a_download_leaves_nothing(self):
        """SIGKILL in the middle of a download, into a new name and over an
        old file: the directory holds what it held before, nothing beside."""
        src = self.source("r1m", MIB, 0)
        old = content(3000, 0, seed=5)
        for replace in (False, True):
            with self.subTest(replace=replace):
                self.t = xmline.Term(self)
                d = os.path.join(self.t.rig.dir, "killed%d" % replace)
                os.mkdir(d)
                target = os.path.join(d, "Target.bin")
                if replace:
                    with open(target, "wb") as f:
                        f.write(old)
                self.t.start_receive("crc", target, overwrite=replace)
                peer = self.t.start_peer("sx " + src)
                rq5e2e.wait_for(lambda: self.t.blockno() >= 20, rq5e2e.TIMEOUT, "block 20",
                                self.t.rig.show)
                self.t.rig.signal(signal.SIGKILL)
                self.assertEqual(self.t.rig.exitstatus(), 128 + signal.SIGKILL)
                peer.kill()
                self.assertEqual(os.listdir(d), ["Target.bin"] if replace else [])
                if replace:
                    self.assertEqual(self.read(target), old)

    def test_esc_stops_both_ends(self):
        """Esc during a transfer ends it in rq5term and in the lrzsz peer, in
        both directions; the peer stops within a second, long before its own
        time-outs (10 s and more)."""
        src = self.source("r1m", MIB, 0)
        cases = [
            ("send", "x", "rx -c out.bin", ">> Transfer aborted <<"),
            ("send", "y", "rx out.bin", ">> Transfer aborted <<"),
            ("receive", "crc", "sx -k " + src, ">> Abort Transfer <<"),
            ("receive", "sum", "sx " + src, ">> Abort Transfer <<"),
        ]
        for direction, mode, cmd, message in cases:
            with self.subTest(direction=direction, mode=mode):
                target = os.path.join(self.dir, "esc.bin")
                self.t.newline()
                if direction == "send":
                    self.t.start_send(mode, src)
                else:
                    self.t.start_receive(mode, target)
                peer = self.t.start_peer(cmd)
                rq5e2e.wait_for(lambda: self.t.blockno() >= 5, rq5e2e.TIMEOUT, "block 5",
                                self.t.rig.show)
                t0 = time.time()
                self.t.rig.keys("Escape")
                self.t.screen_has(message)
                shown = time.time() - t0
                self.assertNotEqual(peer.wait(), 0)
                took = peer.ended_at() - t0
                log("Esc     %-7s %-4s %-18s peer ended after %.2f s, rq5term showed the end after %.2f s"
                    % (direction, mode, cmd.split(" /")[0], took, shown))
                self.assertLess(took, rq5e2e.QUICK)
                self.assertEqual(self.t.outcome(direction), message)
                self.assertFalse(os.path.exists(target))

    def test_esc_with_the_sender_stopped_mid_file(self):
        """sx stopped (SIGSTOP) in the middle of the file: Esc ends the
        receive within a second, as in every other phase."""
        src = self.source("r1m", MIB, 0)
        target = os.path.join(self.dir, "stopped.bin")
        for run in range(3):
            self.t.newline()
            self.t.start_receive("crc", target)
            peer = self.t.start_peer("sx -k " + src)
            rq5e2e.wait_for(lambda: self.t.blockno() >= 5, rq5e2e.TIMEOUT, "block 5", self.t.rig.show)
            sx = subprocess.run(["pgrep", "-s", str(peer.proc.pid), "-x", "sx"], stdout=subprocess.PIPE,
                                text=True).stdout.split()
            self.assertEqual(len(sx), 1, sx)
            os.kill(int(sx[0]), signal.SIGSTOP)
            time.sleep(1.5)   # the receiver now waits for the rest of a block that never comes
            t0 = time.monotonic()
            self.t.rig.keys("Escape")
            self.t.screen_has(">> Abort Transfer <<")
            shown = time.monotonic() - t0
            log("Esc     receive with sx stopped: rq5term showed the end after %.2f s" % shown)
            self.assertLess(shown, 1.0)
            os.kill(int(sx[0]), signal.SIGCONT)
            self.assertEqual(self.t.outcome("receive"), ">> Abort Transfer <<")
            peer.kill()
            self.assertFalse(os.path.exists(target))

    def test_stop_signal_during_a_transfer_ends_the_program(self):
        """SIGTERM while a transfer waits for its peer: the transfer stops,
        its result window does not wait for a key, and the program ends as
        after Alt-X."""
        for sig, direction in ((signal.SIGTERM, "send"), (signal.SIGHUP, "receive")):
            with self.subTest(signal=sig, direction=direction):
                if direction == "receive":
                    self.t = xmline.Term(self)
                src = self.source("r1000", 1000, 0)
                if direction == "send":
                    self.t.start_send("x", src)
                else:
                    self.t.start_receive("crc", os.path.join(self.t.rig.dir, "none.bin"))
                self.t.rig.signal(sig)
                self.assertEqual(self.t.rig.exitstatus(), 128 + sig)
                self.assertFalse(os.path.exists(os.path.join(self.t.rig.dir, "none.bin")))

    def test_ascii_send_paces_lines(self):
        """Alt-S, Ascii, a delay of 18 ticks: the text goes out as it stands
        with a pause of about a second after each line feed, and what the
        far end answers meanwhile shows on the screen."""
        path = os.path.join(self.dir, "text.txt")
        text = b"first line\r\nsecond line\nthird"
        with open(path, "wb") as f:
            f.write(text)
        pair, r = self.t.rig.pair, self.t.rig
        r.keys("M-s")
        self.t.screen_has("-- Upload --")
        r.keys("3")
        self.t.screen_has("Enter Filename and Path to Upload")
        r.type(path)
        r.keys("Enter")
        self.t.screen_has("(1 Tic = 1/18 Sek.):")
        r.type("18")
        r.keys("Enter")
        self.assertEqual(pair.expect(b"first line\r\n"), b"first line\r\n")
        t1 = time.monotonic()
        pair.write(b"ANSWER")
        self.assertEqual(pair.expect(b"second line\n", timeout=10), b"second line\n")
        t2 = time.monotonic()
        self.assertEqual(pair.expect(b"third", timeout=10), b"third")
        t3 = time.monotonic()
        self.assertGreater(t2 - t1, 0.5)   # 18 ticks are 0.99 s
        self.assertGreater(t3 - t2, 0.5)
        r.wait_screen(lambda rows: "ANSWER" in rows[0], "the answer on the screen")
        self.assertNotIn("first", r.text())   # echo is off

    def test_line_is_8n1_during_a_transfer(self):
        """stty on the program's device: 8N1 at the program's speed while
        blocks flow, and the line as it was (9600 8N2, set with Alt-P)
        afterwards. A pty keeps 8 data bits and no parity whatever it is
        told, so the stop bits are what shows the change."""
        if os.geteuid() != 0:
            self.skipTest("the program holds its device exclusively; stty needs root")
        src = self.source("r1m", MIB, 0)
        r = self.t.rig
        r.keys("M-p")
        self.t.screen_has("--- Comm Parameters ---")
        r.keys("Right", "Down", "Down", "Down", "Right", "Enter")
        r.wait_screen(lambda rows: "9600 8N2" in rows[24], "9600 8N2 on the status row")

        def stty():
            p = subprocess.run(["stty", "-F", self.t.near, "-a"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            return p.stdout.replace(";", " ").split()

        def fmt(words):
            return [words[words.index("speed") + 1]] + [
                w for w in words if w in ("cs5", "cs6", "cs7", "cs8", "parenb", "-parenb",
                                          "parodd", "-parodd", "cstopb", "-cstopb")]

        for direction, mode, cmd in (("send", "y", "rx -c out.bin"), ("receive", "sum", "sx -k " + src)):
            with self.subTest(direction=direction):
                target = os.path.join(self.dir, "fmt.bin")
                self.t.newline()
                before = stty()
                self.assertEqual(fmt(before), ["9600", "-parenb", "-parodd", "cs8", "cstopb"])
                if direction == "send":
                    self.t.start_send(mode, src)
                else:
                    self.t.start_receive(mode, target)
                peer = self.t.start_peer(cmd)
                rq5e2e.wait_for(lambda: self.t.blockno() >= 3, rq5e2e.TIMEOUT, "block 3",
                                self.t.rig.show)
                self.assertEqual(fmt(stty()), ["9600", "-parenb", "-parodd", "cs8", "-cstopb"])
                self.assertEqual(self.t.outcome(direction, BIG), "ok")
                self.assertEqual(peer.wait(), 0)
                self.assertEqual(stty(), before)
                if os.path.exists(target):
                    os.unlink(target)


if __name__ == "__main__":
    unittest.main()
