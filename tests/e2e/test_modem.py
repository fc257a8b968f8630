"""Modem and dialing end to end: the real binary in tmux with COM1 the
emulated modem, socat on loopback playing the remote station; the
parameters dialog on a socat pty."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
from rq5e2e import wait_for  # noqa: E402


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def pad(name):
    return name + " " * (30 - len(name))


class Station(rq5e2e.PtyPair):
    """socat joining a pty, which the test reads and writes, to the network
    side `remote` (a TCP listener on loopback, or a call to one)."""

    def __init__(self, d, remote, name="station"):
        self.near = None
        self.far = os.path.join(d, name)
        self.log = os.path.join(d, name + ".log")
        self.fd = -1
        self.got = b""
        with open(self.log, "wb") as logf:
            self.proc = subprocess.Popen(
                ["socat", "-d", "-d", "pty,raw,echo=0,link=" + self.far, remote],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=logf)
        wait_for(self._up, what="the station's socat")
        self.fd = os.open(self.far, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def _up(self):
        if self.proc.poll() is not None:
            raise AssertionError("socat ended: " + open(self.log).read())
        if not os.path.exists(self.far):
            return False
        with open(self.log, errors="replace") as f:
            text = f.read()
        return "listening on" in text or "starting data transfer loop" in text

    def ended(self):
        return self.proc.poll() is not None


class Modem(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rq5modem.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def station(self, remote, name="station"):
        st = Station(self.dir, remote, name)
        self.addCleanup(st.close)
        return st

    def listener(self, port, name="station"):
        return self.station("tcp-listen:%d,bind=127.0.0.1,reuseaddr" % port, name)

    def rig(self, env=None):
        settings = {"RQ5TERM_COM1": "modem"}
        settings.update(env or {})
        r = rq5e2e.Rig(env=settings, com1=False, cwd=self.dir)
        self.addCleanup(r.close)
        r.started()
        return r

    def online(self, r):
        """The status row counts the minutes of the call."""
        rows = r.wait_screen(lambda rows: rows[24][71:79] == "  0 min ", "the minutes online")
        self.assertNotIn("Offline", rows[24])

    def hang_up(self, r):
        r.keys("M-h")
        r.see("Help RQ5TERM")
        r.keys("M-h")
        r.wait_screen(lambda rows: rows[24][72:79] == "Offline", "Offline again", timeout=30)
        r.gone("Abort Connection...")

    def talk(self, r, st):
        st.write(b"hello from the station\r\n")
        r.see("hello from the station")
        r.type("ping 42")
        self.assertEqual(st.expect(b"ping 42"), b"ping 42")

    def test_dial_a_typed_address_talk_and_hang_up(self):
        port = free_port()
        st = self.listener(port)
        r = self.rig()
        self.assertEqual(r.row(24)[72:79], "Offline")
        r.keys("M-d")
        r.see("Enter Dialnumber, or")
        r.type("127.0.0.1:%d" % port)
        r.keys("Enter")
        r.see("Get connection")
        rows = r.see("CONNECT", "the modem's CONNECT")
        self.assertNotIn("Get connection", "\n".join(rows), "the dial window closes when the modem answers")
        self.online(r)
        self.talk(r, st)
        self.hang_up(r)
        wait_for(st.ended, what="the station to see the call end")

    def test_call_through_the_dialing_directory(self):
        port = free_port()
        st = self.listener(port)
        with open(os.path.join(self.dir, "KOLVANT.NUM"), "wb") as f:
            f.write((pad("Workshop") + "0711\r\n" + pad("Depot") + "0815-42\r\n").encode())
        numbers = os.path.join(self.dir, "numbers")
        with open(numbers, "w") as f:
            f.write("# test station\n0815-42 127.0.0.1:%d\n" % port)
        r = self.rig({"RQ5TERM_MODEM_NUMBERS": numbers})
        r.keys("M-d")
        r.see("Enter Dialnumber, or")
        r.keys("Enter")
        rows = r.see("[CR] = Dial, [Ins] = New")
        self.assertEqual(rows[6][8:42], pad("Workshop") + "    ")
        self.assertEqual(rows[7][8:49], pad("Depot") + "    0815-42")
        r.keys("Down", "Enter")
        r.see("CONNECT")
        self.online(r)
        self.talk(r, st)
        self.hang_up(r)

    def test_saved_directory_is_read_on_the_next_start(self):
        r = self.rig()
        r.keys("M-d")
        r.see("Enter Dialnumber, or")
        r.keys("Enter")
        r.see("[CR] = Dial, [Ins] = New")
        r.keys("IC")
        r.type("Plant north")
        r.keys("Enter")
        r.type("0711 22 33")
        r.keys("Enter")
        r.keys("Escape")
        r.see("Save changes on disk?")
        r.keys("Enter")
        r.gone("[CR] = Dial, [Ins] = New")
        path = os.path.join(self.dir, "KOLVANT.NUM")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), (pad("Plant north") + "07112233\r\n").encode())
        self.assertEqual(sorted(os.listdir(self.dir)), ["KOLVANT.NUM"], "no temporary file left")
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)
        r.close()

        again = self.rig()
        again.keys("M-d")
        again.see("Enter Dialnumber, or")
        again.keys("Enter")
        rows = again.see("[CR] = Dial, [Ins] = New")
        self.assertEqual(rows[6][8:50], pad("Plant north") + "    07112233")
        again.keys("Escape")
        again.gone("[CR] = Dial, [Ins] = New")

    def test_incoming_call_answered_with_alt_a(self):
        port = free_port()
        r = self.rig({"RQ5TERM_MODEM_LISTEN": str(port)})
        st = self.station("tcp:127.0.0.1:%d" % port, "caller")
        r.see("RING")
        r.keys("M-a")
        self.online(r)
        self.talk(r, st)
        self.hang_up(r)
        wait_for(st.ended, what="the caller to see the call end")

    def test_field_engineer_receives_a_file(self):
        port = free_port()
        payload = bytes((i * 7 + i // 300) % 256 for i in range(128 * 60))
        remote = os.path.join(self.dir, "remote")
        os.mkdir(remote)
        with open(os.path.join(remote, "param.bin"), "wb") as f:
            f.write(payload)
        # The station sends with sx and stays on the line until hung up.
        log = os.path.join(self.dir, "sx.log")
        status = os.path.join(remote, "sx.status")
        with open(log, "wb") as logf:
            sx = subprocess.Popen(
                ["socat", "-d", "-d", "tcp-listen:%d,bind=127.0.0.1,reuseaddr" % port,
                 "system:cd %s && sx param.bin; echo $? > sx.status; exec sleep 100" % remote],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=logf)
        self.addCleanup(lambda: sx.poll() is None and (sx.kill(), sx.wait()))

        def logtext():
            with open(log, errors="replace") as f:
                return f.read()
        wait_for(lambda: "listening on" in logtext(), what="the listener")
        r = self.rig()
        r.keys("M-d")
        r.see("Enter Dialnumber, or")
        r.type("127.0.0.1:%d" % port)
        r.keys("Enter")
        r.see("CONNECT")
        self.online(r)
        r.keys("PageDown")
        r.see("Transfer Param from RQ5 to PC")
        r.type("param.bin")
        r.keys("Enter")
        wait_for(lambda: os.path.exists(status), timeout=60, what="sx to finish", show=r.show)
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0", logtext())
        with open(os.path.join(self.dir, "param.bin"), "rb") as f:
            self.assertEqual(f.read(), payload)
        rows = r.wait_screen(lambda rows: "[any key] Close" in "\n".join(rows), "the result")
        self.assertIn(">> Complete", "\n".join(rows))
        r.keys("Space")
        rows = r.gone(" Download ")
        self.assertIn(" min ", rows[24][71:79], "the call stands")
        self.hang_up(r)
        wait_for(lambda: sx.poll() is not None, what="the station to see the call end")


def pty_takes(flags):
    """Whether a pty of this kernel takes the stty settings `flags` (some
    refuse 7 data bits and parity)."""
    d = tempfile.mkdtemp(prefix="rq5pty.")
    try:
        pair = rq5e2e.PtyPair(d)
        try:
            return subprocess.run(["stty", "-F", pair.near] + flags.split(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
        finally:
            pair.close()
    finally:
        shutil.rmtree(d, True)


class Parameters(unittest.TestCase):
    """Alt-P on a socat pty: the device takes every setting the dialog offers
    (data bits and parity as far as the pty takes them)."""

    speeds = [300, 1200, 2400, 4800, 9600, 19200]
    # the baud rate row's whole cycle: the fast speeds come after 19200
    cycle = speeds + [38400, 57600, 115200, 230400, 460800, 921600]

    def test_every_combination_reaches_the_device(self):
        self.takes7 = pty_takes("cs7")
        self.takesparity = pty_takes("parenb parodd") and pty_takes("parenb -parodd")
        r = rq5e2e.Rig()
        self.addCleanup(r.close)
        r.started()
        cur = [4800, 8, 0, 1]
        for speed in self.speeds:
            for dbits in (8, 7):
                for parity in (0, 1, 2):
                    for stop in (1, 2):
                        want = [speed, dbits, parity, stop]
                        keys = ["M-p"]
                        steps = (self.cycle.index(speed) - self.cycle.index(cur[0])) % len(self.cycle)
                        keys += ["Right"] * steps + ["Down"]
                        keys += ["Right"] * (dbits != cur[1]) + ["Down"]
                        keys += ["Right"] * ((parity - cur[2]) % 3) + ["Down"]
                        keys += ["Right"] * (stop != cur[3]) + ["Enter"]
                        r.keys(*keys)
                        self.check(r, want)
                        cur = want

    def check(self, r, want):
        speed, dbits, parity, stop = want
        flags = ["cs%d" % dbits, "parenb" if parity else "-parenb",
                 "cstopb" if stop == 2 else "-cstopb"]
        if parity:
            flags.append("parodd" if parity == 2 else "-parodd")

        def device():
            out = subprocess.run(["stty", "-a", "-F", r.pair.near], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT).stdout.decode()
            words = out.replace(";", " ").split()
            ok = ("speed %d baud" % speed) in out and all(f in words for f in flags)
            return ok and out
        if (dbits == 8 or self.takes7) and (parity == 0 or self.takesparity):
            wait_for(device, what="stty to show %s" % want, show=r.show)
        status = "%5d %d%s%d" % (speed, dbits, "NEO"[parity], stop)
        r.wait_screen(lambda rows: rows[24][14:23] == status, "%r in the status row" % status)


if __name__ == "__main__":
    unittest.main()
