"""A second RFC 2217 server for the tests: pyserial's PortManager in front
of a loopback port (what comes in goes back out) or of a serial device
(one end of a pty pair), one connection at a time. It writes what it was
asked to do to the file given ("dtr 1", "rts 0", "break 1", "baud 9600",
"bits 8", "parity N", "stop 1", "flow rtscts", "purge"), a line each, and
"listening" on stdout once it takes connections.

    python3 rfc2217peer.py PORT EVENTFILE [DEVICE]

Debian's python3-serial; run with the system's python3."""

import socket
import sys
import threading

import serial
import serial.rfc2217
from serial.urlhandler import protocol_loop


class Notes:
    """Tells each change of the port's control lines and settings, and each
    purge of what it received."""

    events = None

    def note(self, text):
        with open(self.events, "a") as f:
            f.write(text + "\n")

    def _update_dtr_state(self):
        self.note("dtr %d" % self._dtr_state)

    def _update_rts_state(self):
        self.note("rts %d" % self._rts_state)

    def _update_break_state(self):
        self.note("break %d" % self._break_state)

    def _reconfigure_port(self, *args, **kw):
        super()._reconfigure_port(*args, **kw)
        self.note("baud %d" % self._baudrate)
        self.note("bits %d" % self._bytesize)
        self.note("parity %s" % self._parity)
        self.note("stop %s" % self._stopbits)
        self.note("flow %s" % ("xonxoff" if self._xonxoff else "rtscts" if self._rtscts else "none"))

    def reset_input_buffer(self):
        super().reset_input_buffer()
        self.note("purge")


class Recorded(Notes, protocol_loop.Serial):
    """The loopback port."""


class RecordedDevice(Notes, serial.Serial):
    """A pty as a cable without modem lines (as ser2net's "local"): the
    control lines are told, not set, and the far end is always there."""

    cts = dsr = cd = True
    ri = False


def serve(conn, events, device):
    port = RecordedDevice(None) if device else Recorded(None)
    port.events = events
    port.port = device or "loop://"
    port.timeout = 0.05
    port.open()

    class Net:
        lock = threading.Lock()

        def write(self, data):
            with self.lock:
                conn.sendall(data)

    pm = serial.rfc2217.PortManager(port, Net())
    done = threading.Event()

    def toward_net():
        while not done.is_set():
            data = port.read(4096)
            if data:
                Net().write(b"".join(pm.escape(data)))
            pm.check_modem_lines()

    t = threading.Thread(target=toward_net, daemon=True)
    t.start()
    try:
        while True:
            data = conn.recv(4096)
            if not data:
                break
            port.write(b"".join(pm.filter(data)))
    except OSError:
        pass
    done.set()
    t.join()
    port.close()
    conn.close()


def main():
    portno, events = int(sys.argv[1]), sys.argv[2]
    device = sys.argv[3] if len(sys.argv) > 3 else None
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", portno))
    ls.listen(1)
    print("listening", flush=True)
    while True:
        conn, _ = ls.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(conn, events, device)


if __name__ == "__main__":
    main()
