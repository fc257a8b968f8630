"""Network lines against servers that misbehave: the real binary in tmux
with COM1 on a loopback server of the test's own that floods telnet
requests and never reads, takes no byte of an upload, or answers port
control that nobody asked for. Memory stays bounded, nothing spins, and the
user is told only what is true."""

import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
from rq5e2e import wait_for  # noqa: E402

IAC, WILL, WONT, DO, DONT, SB, SE = 255, 251, 252, 253, 254, 250, 240
COMPORT = 44


def sb(cmd, value):
    return bytes([IAC, SB, COMPORT, cmd]) + value.replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_s(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Server:
    """A loopback server that takes every connection in turn and runs
    `serve(conn)` on it; its receive buffer is small, so that what it does
    not read stays with the client."""

    def __init__(self, serve):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.serve = serve
        self.connections = 0
        self.stop = False
        self.conns = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            self.conns.append(c)
            try:
                self.serve(c, self)
            except OSError:
                pass

    def close(self):
        self.stop = True
        self.sock.close()
        for c in self.conns:
            c.close()


class Hostile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rq5host.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def server(self, serve):
        s = Server(serve)
        self.addCleanup(s.close)
        return s

    def rig(self, dev):
        r = rq5e2e.Rig(env={"RQ5TERM_COM1": dev}, com1=False, cwd=self.dir)
        self.addCleanup(r.close)
        r.started()
        r.dismiss_title()
        return r

    def watch(self, pid, seconds):
        """The largest RSS in kB over `seconds`, and the CPU seconds used."""
        cpu0, top = cpu_s(pid), 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            top = max(top, rss_kb(pid))
            time.sleep(0.5)
        return top, cpu_s(pid) - cpu0

    def test_rfc2217_server_that_floods_and_never_reads(self):
        """Options refused once and repeated for ever, options switched on
        and off and signature requests without end, none of the answers
        read: memory stays within a few MiB over 20 s, and once the answers
        waiting pass the cap the connection is dropped, told, and made
        again."""
        def flood(c, srv):
            c.setblocking(True)
            unit = b""
            for opt in (1, 24, 31, 39, 5):
                unit += bytes([IAC, WILL, opt, IAC, DO, opt])
            unit += bytes([IAC, WILL, 0, IAC, WONT, 0]) + sb(0, b"")
            chunk = unit * 2000
            while not srv.stop:
                c.sendall(chunk)

        s = self.server(flood)
        dev = "rfc2217:127.0.0.1:%d" % s.port
        r = self.rig(dev)
        pid = r.pid()
        wait_for(lambda: s.connections >= 1, what="the connection")
        base = rss_kb(pid)
        top, _ = self.watch(pid, 20)
        self.assertLess(top - base, 16 * 1024, "RSS from %d kB to %d kB" % (base, top))
        r.see("the server read none of 1 MiB: dropped")
        wait_for(lambda: s.connections >= 2, what="the connection made again")
        r.keys("M-x")
        self.assertEqual(r.exitstatus(), 0)

    def test_ascii_upload_to_a_server_that_reads_nothing(self):
        """Alt-S Ascii of 20 MiB to a tcp: server that takes nothing: the
        upload waits as for a line held by CTS, in bounded memory and
        without a busy loop, and Esc ends it."""
        held = threading.Event()

        def hold(c, srv):
            held.set()
            while not srv.stop:
                time.sleep(0.1)

        s = self.server(hold)
        big = os.path.join(self.dir, "big.txt")
        with open(big, "wb") as f:
            f.write(b"the quick brown fox jumps over the lazy dog 0123456789\n" * ((20 << 20) // 55))
        r = self.rig("tcp:127.0.0.1:%d" % s.port)
        r.see(": connected")
        held.wait(5)
        pid = r.pid()
        r.keys("M-s")
        r.see("3   -  Ascii")
        r.keys("3")
        r.see("Enter Filename and Path to Upload")
        r.type("big.txt")
        r.keys("Enter")
        r.see("Delay after")
        r.keys("Enter")
        r.gone("Delay after")
        base = rss_kb(pid)
        top, cpu = self.watch(pid, 20)
        self.assertLess(top - base, 8 * 1024, "RSS from %d kB to %d kB" % (base, top))
        # The system's socket buffers take megabytes before the server's
        # stall shows, so the paced upload does real work for a while; a
        # busy loop would take all 20 s.
        self.assertLess(cpu, 10.0, "CPU seconds in 20 s: no busy loop")
        r.keys("Escape")
        time.sleep(1)
        r.keys("M-x")
        self.assertEqual(r.exitstatus(timeout=10), 0)

    def test_port_control_answers_nobody_asked_for(self):
        """A server that answers port control before it agreed to it, and
        again and again after, with values of its own: nothing of it is
        told as a refusal; an answer to a request is."""
        def answers(c, srv):
            c.setblocking(True)
            lies = (sb(105, b"\x09") + sb(101, (1873988957).to_bytes(4, "big")) +
                    sb(102, b"\x05") + sb(105, b"\x0c"))
            c.sendall(lies * 15)
            time.sleep(0.3)
            c.sendall(bytes([IAC, DO, COMPORT, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3]))
            # The requests answered as asked, but the stop bits; then the
            # lies again.
            got, end = b"", time.monotonic() + 1
            c.settimeout(0.2)
            while time.monotonic() < end:
                try:
                    got += c.recv(4096)
                except socket.timeout:
                    pass
            c.settimeout(None)
            for part in got.split(bytes([IAC, SB, COMPORT]))[1:]:
                body = part.split(bytes([IAC, SE]))[0].replace(b"\xff\xff", b"\xff")
                cmd, value = body[0], body[1:]
                c.sendall(sb(cmd + 100, b"\x02" if cmd == 4 else value))
            c.sendall(lies * 15)
            while not srv.stop:
                try:
                    if not c.recv(4096):
                        return
                except OSError:
                    return

        s = self.server(answers)
        r = self.rig("rfc2217:127.0.0.1:%d" % s.port)
        r.see(": connected")
        r.see("the server set 2 stop bits, not 1")
        time.sleep(2)
        text = r.text()
        self.assertEqual(text.count("stop bits"), 1, text)
        for lie in ("bps", "keeps DTR", "keeps RTS", "data bits", "refuses the break"):
            self.assertNotIn(lie, text)


if __name__ == "__main__":
    unittest.main()
