"""Serial ports on a device server end to end: the real binary in tmux with
COM1 rfc2217:127.0.0.1:PORT, Debian's ser2net in front of one end of a
socat pty pair (the test is at the other end), and pyserial's RFC 2217
server on a loopback port as a second, independent server."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
import xmline  # noqa: E402
from rq5e2e import wait_for  # noqa: E402
from xmline import padding_only  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SYSPYTHON = "/usr/bin/python3"   # the one with Debian's python3-serial


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listening(port):
    """Whether something listens on loopback `port` (looked at without
    connecting: a connection would take the server's one port)."""
    out = subprocess.run(["ss", "-Hltn", "sport = :%d" % port], stdout=subprocess.PIPE, text=True).stdout
    return "LISTEN" in out


class Ser2net:
    """ser2net 4 with an RFC 2217 accepter on `port` (and a raw one on
    `rawport`, if given) for the serial device `dev`; `options`: lines of
    connection options ("chardelay: false")."""

    def __init__(self, d, dev, port, rawport=None, options=()):
        self.port = port
        self.cfg = os.path.join(d, "ser2net.yaml")
        self.log = os.path.join(d, "ser2net.log")
        self.pidfile = os.path.join(d, "ser2net.pid")
        opts = "  options:\n" if options else ""
        opts += "".join("    %s\n" % o for o in options)
        text = ("connection: &rfc2217\n"
                "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,%d\n"
                "  connector: serialdev,%s,9600n81,local\n" % (port, dev)) + opts
        if rawport:
            text += ("connection: &raw\n"
                     "  accepter: tcp(nodelay),127.0.0.1,%d\n"
                     "  connector: serialdev,%s,9600n81,local\n" % (rawport, dev)) + opts
        with open(self.cfg, "w") as f:
            f.write(text)
        self.proc = None
        self.start()

    def start(self):
        with open(self.log, "ab") as logf:
            self.proc = subprocess.Popen(["ser2net", "-n", "-u", "-c", self.cfg, "-P", self.pidfile],
                                         stdin=subprocess.DEVNULL, stdout=logf, stderr=logf)
        wait_for(lambda: listening(self.port), what="ser2net to listen")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()


class PyserialServer:
    """tests/e2e/rfc2217peer.py on `port`: a loopback port that records what
    it was told to do."""

    def __init__(self, d, port, device=None):
        self.events = os.path.join(d, "events")
        open(self.events, "w").close()
        self.proc = subprocess.Popen([SYSPYTHON, os.path.join(HERE, "rfc2217peer.py"), str(port), self.events] +
                                     ([device] if device else []),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        line = self.proc.stdout.readline()
        if b"listening" not in line:
            raise AssertionError("rfc2217peer.py: %r" % line)

    def said(self):
        with open(self.events) as f:
            return f.read().splitlines()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class RemoteTerm(xmline.Term):
    """The transfer commands of xmline.Term on a rig whose line is the far
    end of ser2net's pty."""

    def __init__(self, test, rig, far, peerdir):
        self.test = test
        self.rig = rig
        self.far = far
        self.peerdir = peerdir
        self.peer = None


class Rfc2217Test(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rq5rfc.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def rig(self, port, args=(), argument=False):
        """rq5term with COM1 on the server at `port`: named by RQ5TERM_COM1,
        or (`argument`) as the command line's DEVICE over an empty one."""
        dev = "rfc2217:127.0.0.1:%d" % port
        env = {"RQ5TERM_COM1": "" if argument else dev}
        r = rq5e2e.Rig(list(args) + ([dev] if argument else []), env=env, com1=False, cwd=self.dir)
        self.addCleanup(r.close)
        r.started()
        return r

    def count(self, r, text):
        return "\n".join(r.rows()).count(text)

    def xmodem_both_ways(self, r, pair):
        """PgDn from sx and PgUp to rx -c, with files full of 0xFF, through
        the server in front of `pair`'s near end."""
        peerdir = os.path.join(self.dir, "peer")
        os.mkdir(peerdir)
        t = RemoteTerm(self, r, pair.far, peerdir)
        os.close(pair.fd)   # the transfers' peers take the far end
        pair.fd = -1
        data = b"\xff" * 3000 + bytes(range(256)) + b"\xff" * 1000
        src = os.path.join(peerdir, "ff.bin")
        with open(src, "wb") as f:
            f.write(data)
        target = os.path.join(self.dir, "got.bin")
        t.start_receive("pgdn", target)
        peer = t.start_peer("sx ff.bin")
        self.assertEqual(t.outcome("receive", 60), "ok")
        self.assertEqual(peer.wait(), 0)
        with open(target, "rb") as f:
            self.assertIsNone(padding_only(f.read(), data, 0x1A))

        mine = os.path.join(self.dir, "mine.bin")
        with open(mine, "wb") as f:
            f.write(data[::-1])
        t.start_send("pgup", mine)
        peer = t.start_peer("rx -c out.bin")
        self.assertEqual(t.outcome("send", 60), "ok")
        self.assertEqual(peer.wait(), 0)
        with open(os.path.join(peerdir, "out.bin"), "rb") as f:
            self.assertIsNone(padding_only(f.read(), data[::-1], 0))


class WithSer2net(Rfc2217Test):
    def setUp(self):
        super().setUp()
        self.pair = rq5e2e.PtyPair(self.dir)
        self.addCleanup(self.pair.close)
        self.port = free_port()
        self.server = Ser2net(self.dir, self.pair.near, self.port)
        self.addCleanup(self.server.kill)

    def start(self, args=(), argument=False):
        """rq5term on the server, once it says it is connected."""
        r = self.rig(self.port, args, argument)
        r.see("127.0.0.1:%d: connected" % self.port)
        return r

    def stty(self):
        out = subprocess.run(["stty", "-a", "-F", self.pair.near], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True).stdout
        words = out.replace(";", " ").split()
        return [words[words.index("speed") + 1]] + sorted(w for w in words if w in (
            "cs5", "cs6", "cs7", "cs8", "parenb", "-parenb", "cstopb", "-cstopb"))

    def test_the_line_settings_reach_the_remote_port(self):
        r = self.start()
        wait_for(lambda: self.stty() == ["4800", "-cstopb", "-parenb", "cs8"],
                 what="the start settings on ser2net's device", show=lambda: str(self.stty()))
        r.keys("M-p")
        r.see("--- Comm Parameters ---")
        r.keys("Right", "Right", "Down", "Down", "Down", "Right", "Enter")   # 19200, 8N2
        r.wait_screen(lambda rows: "19200 8N2" in rows[24], "19200 8N2 on the status row")
        wait_for(lambda: self.stty() == ["19200", "-parenb", "cs8", "cstopb"],
                 what="Alt-P's settings on ser2net's device", show=lambda: str(self.stty()))
        self.assertNotIn("the server set", "\n".join(r.rows()))

    def test_the_start_options_reach_the_remote_port(self):
        """With the line given as the command line's DEVICE."""
        self.start(["-b", "115200", "--format", "8N2"], argument=True)
        wait_for(lambda: self.stty() == ["115200", "-parenb", "cs8", "cstopb"],
                 what="-b 115200 on ser2net's device", show=lambda: str(self.stty()))

    def test_text_both_ways_with_0xff_once(self):
        r = self.start()
        self.pair.write(b"abc\xffdef\xff\xffghi\r\n")
        rows = r.see("ghi")
        line = [row for row in rows if "ghi" in row][0]
        self.assertTrue(re.search(r"abc.def..ghi", line), "each 0xFF is one cell: %r" % line)
        r.type("typed here")
        self.assertEqual(self.pair.expect(b"typed here"), b"typed here")

    def test_xmodem_both_ways_with_files_of_0xff(self):
        """Each cleared queue asks ser2net to drop what it holds: the
        transfers keep every block and every answer all the same."""
        self.xmodem_both_ways(self.start(), self.pair)

    def test_the_line_comes_back_after_the_server_restarts(self):
        """In both emulations: the VT screen has a cursor of its own."""
        for args in ((), ("--emulation", "vt")):
            with self.subTest(args=args):
                r = self.start(args)
                self.server.kill()
                rows = r.see("connection lost")
                r.wait_screen(lambda rows: " min " not in rows[24], "the carrier to go")
                self.server.start()
                rows = r.wait_screen(lambda rows: "\n".join(rows).count(": connected") == 2, "connected again",
                                     timeout=20)
                lost = [i for i, row in enumerate(rows) if "connection lost" in row]
                again = [i for i, row in enumerate(rows) if row.rstrip().endswith(": connected")]
                self.assertTrue(lost and again[-1] > lost[0], "told in order, a line each:\n" + "\n".join(rows))
                r.type("after")
                self.assertEqual(self.pair.expect(b"after"), b"after")
                self.pair.write(b"back again\r\n")
                r.see("back again")
                r.close()


class WithPyserial(Rfc2217Test):
    def test_settings_and_control_lines_reach_a_second_server(self):
        port = free_port()
        srv = PyserialServer(self.dir, port)
        self.addCleanup(srv.close)
        r = self.rig(port)
        r.see("connected")
        wait_for(lambda: "baud 4800" in srv.said(), what="the start speed at the server", show=lambda: " ".join(srv.said()))
        r.type("echo")
        r.see("echo", "the loopback's echo")   # local echo is off: this came back
        r.wait_screen(lambda rows: rows[24][71:79] == "  0 min ", "the server's carrier: online")
        r.keys("M-p")
        r.see("--- Comm Parameters ---")
        r.keys("Right", "Down", "Enter")   # 9600
        wait_for(lambda: "baud 9600" in srv.said()[-8:], what="9600 at the server", show=lambda: " ".join(srv.said()))
        # Hanging up drops DTR for a moment.
        before = len(srv.said())
        r.keys("M-h")
        r.see("Help RQ5TERM")
        r.keys("M-h")
        wait_for(lambda: srv.said()[before:].count("dtr 0") == 1 and "dtr 1" in srv.said()[before:],
                 what="DTR off and on again at the server", show=lambda: " ".join(srv.said()))
        self.assertNotIn("the server", "\n".join(r.rows()), "nothing refused")

    def test_xmodem_both_ways_through_a_second_server(self):
        """pyserial's server in front of a pty: the transfers' cleared
        queues reach it as purges of what it received, and no block or
        answer is lost to them."""
        pair = rq5e2e.PtyPair(self.dir)
        self.addCleanup(pair.close)
        port = free_port()
        srv = PyserialServer(self.dir, port, pair.near)
        self.addCleanup(srv.close)
        r = self.rig(port)
        r.see("connected")
        before = len(srv.said())
        self.xmodem_both_ways(r, pair)
        self.assertGreater(srv.said()[before:].count("purge"), 10, " ".join(srv.said()))


if __name__ == "__main__":
    unittest.main()
