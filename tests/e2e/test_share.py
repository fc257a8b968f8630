"""The shared line end to end: socat and plain socket clients on the
program's unix (and inet) socket while the far end floods, writes from
the clients reaching the far end, a client that never reads, and the
socket's mode and removal."""

import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
from rq5e2e import wait_for  # noqa: E402


def stream(size):
    """Numbered text lines, `size` bytes in all."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"%08d the quick brown fox jumps over the lazy dog\r\n" % n
        n += 1
    return bytes(out[:size])


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


class Share(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rq5share.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.path = os.path.join(self.dir, "line.sock")

    def rig(self, more=()):
        rig = rq5e2e.Rig(["--socket", "unix:" + self.path, "--quiet"] + list(more))
        self.addCleanup(rig.close)
        rig.wait_screen(lambda rows: "Clients:0" in rows[24], "the client count on the status row")
        return rig

    def client(self, name):
        """A socat client: what it receives goes to a file; its standard input
        goes to the line."""
        out = open(os.path.join(self.dir, name), "wb")
        p = subprocess.Popen(["socat", "-", "UNIX-CONNECT:" + self.path], stdin=subprocess.PIPE,
                             stdout=out, stderr=subprocess.DEVNULL)
        out.close()
        def end():
            p.stdin.close()
            if p.poll() is None:
                p.kill()
                p.wait()
        self.addCleanup(end)
        return p

    def test_two_clients_get_the_stream_and_their_writes_reach_the_far_end(self):
        rig = self.rig()
        mode = os.stat(self.path).st_mode
        self.assertTrue(stat.S_ISSOCK(mode))
        self.assertEqual(stat.S_IMODE(mode), 0o600)
        a, b = self.client("a"), self.client("b")
        rig.wait_screen(lambda rows: "Clients:2" in rows[24], "two clients", timeout=20)
        rig.see("Socket client 2 connected")
        data = stream(1 << 20)
        rig.pair.write(data)
        for name in ("a", "b"):
            wait_for(lambda: size(os.path.join(self.dir, name)) >= len(data), 120,
                     "the stream at client " + name)
        for name in ("a", "b"):
            with open(os.path.join(self.dir, name), "rb") as f:
                self.assertTrue(f.read() == data, "client %s got the stream otherwise" % name)
        # what each client writes reaches the far end, each write whole
        rig.pair.drain()
        a.stdin.write(b"from client a\r")
        a.stdin.flush()
        b.stdin.write(b"from client b\r")
        b.stdin.flush()
        got = rig.pair.expect(b"from client a\r" b"from client b\r")
        self.assertEqual(sorted(got.split(b"\r")), [b"", b"from client a", b"from client b"])
        last = data[:data.rindex(b"\r\n")].rsplit(b"\r\n", 1)[1].decode()
        rig.see(last)   # the screen shows the stream's end
        rig.keys("M-x")
        self.assertEqual(rig.exitstatus(), 0)
        self.assertFalse(os.path.exists(self.path), "the socket stays after Alt-X")

    def test_a_client_that_never_reads_is_dropped(self):
        log = os.path.join(self.dir, "usage.log")
        rig = self.rig(["--log", log])
        stuck = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.connect(self.path)
        self.addCleanup(stuck.close)
        rig.wait_screen(lambda rows: "Clients:1" in rows[24], "the client")
        data = stream(8 << 20)
        writer = threading.Thread(target=rig.pair.write, args=(data,))
        writer.start()
        # dropped while the stream goes on (its message scrolls away with it)
        rig.wait_screen(lambda rows: "Clients:0" in rows[24], "the client that does not read to go",
                        timeout=120)
        self.assertTrue(writer.is_alive(), "the client went only after the stream")
        writer.join()
        wait_for(lambda: size(log) >= len(data), 60, "the stream in the usage log")
        with open(log, "rb") as f:
            self.assertTrue(f.read() == data, "the usage log lost bytes")
        stuck.settimeout(20)
        while stuck.recv(65536):   # what it was given before it was dropped, then the end
            pass
        rig.keys("M-x")
        self.assertEqual(rig.exitstatus(), 0)
        self.assertFalse(os.path.exists(self.path))

    def test_sixteen_at_most_and_inet(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        rig = rq5e2e.Rig(["--socket", "inet:%d" % port, "--quiet"])
        self.addCleanup(rig.close)
        rig.wait_screen(lambda rows: "Clients:0" in rows[24], "the client count")
        clients = []
        for _ in range(17):
            c = socket.create_connection(("127.0.0.1", port))
            self.addCleanup(c.close)
            clients.append(c)
        rig.see("Socket client refused: 16 are connected")
        rig.wait_screen(lambda rows: "Clients:16" in rows[24], "sixteen clients")
        self.assertEqual(clients[16].recv(16), b"")   # closed at once
        rig.pair.write(b"to every client\r\n")
        for c in clients[:16]:
            c.settimeout(20)
            got = b""
            while len(got) < 17:
                got += c.recv(64)
            self.assertEqual(got, b"to every client\r\n")
        rig.keys("M-x")
        self.assertEqual(rig.exitstatus(), 0)

    def test_path_in_use_is_refused(self):
        holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        holder.bind(self.path)
        holder.listen(1)
        self.addCleanup(holder.close)
        r = subprocess.run([rq5e2e.BIN, "--batch", "--socket", "unix:" + self.path],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, RQ5TERM_COM1="loop"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("in use", r.stderr)
        self.assertTrue(os.path.exists(self.path), "another program's socket was removed")


if __name__ == "__main__":
    unittest.main()
