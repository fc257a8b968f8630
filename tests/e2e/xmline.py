"""xmline - file transfers of the real rq5term against lrzsz.

A Term is one run of the binary in tmux (rq5e2e.Rig) that does one transfer
after another, each on a fresh line: a socat pty pair, or the project's
impaired-line relay, linked at the path that the program has as COM1. The
program lets the old line go when it hangs up and opens the new one at the
same path, as it does with a serial adapter that is plugged in again.

The peer is lrzsz behind socat (`socat DEV SYSTEM:'rx -c out'`), so that
its last bytes are not thrown away by the flush it makes on its line.
"""

import os
import random
import shlex
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rq5e2e  # noqa: E402
from rq5e2e import wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RELAY = os.path.normpath(os.path.join(HERE, "..", "tools", "relay.py"))


def padded(n):
    return (n + 127) // 128 * 128


def content(n, zeros=0, seed=0):
    """n random bytes; the last `zeros` are zero bytes, the one before them
    is not."""
    rng = random.Random(n * 7919 + zeros * 31 + seed)
    data = bytearray(rng.randbytes(n))
    for i in range(max(0, n - zeros), n):
        data[i] = 0
    if n > zeros and data[n - zeros - 1] == 0:
        data[n - zeros - 1] = 0x5A
    return bytes(data)


def padding_only(got, sent, fill):
    """None when `got` is `sent` followed only by `fill` bytes up to the next
    multiple of 128, else what is wrong."""
    if len(got) != padded(len(sent)):
        return "%d bytes for %d sent" % (len(got), len(sent))
    if got[:len(sent)] != sent:
        first = next(i for i in range(len(sent)) if got[i] != sent[i])
        return "differs from byte %d on" % first
    tail = set(got[len(sent):])
    if tail - {fill}:
        return "padding of %r" % sorted(tail)
    return None


def holds(pid, dev):
    """True when process `pid` has the device `dev` open."""
    d = "/proc/%d/fd" % pid
    try:
        names = os.listdir(d)
    except OSError:
        return False
    for n in names:
        try:
            if os.readlink(os.path.join(d, n)) == dev:
                return True
        except OSError:
            pass
    return False


def cputime(pid):
    """User and system seconds of process `pid` so far."""
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Line:
    """A fresh line: `near` for the program, `far` for the peer. With a
    rate or a baud rate it is the impaired-line relay, else a socat pty
    pair."""

    def __init__(self, d, near, far, rate=0.0, seed=1, baud=0):
        self.near, self.far = near, far
        self.statsfile = os.path.join(d, "relay.json")
        for p in (near, far, self.statsfile):
            if os.path.lexists(p):
                os.unlink(p)
        self.logname = os.path.join(d, "line.log")
        self.relay = bool(rate or baud)
        if self.relay:
            cmd = [sys.executable, RELAY, "--link-a", near, "--link-b", far,
                   "--rate", repr(rate), "--seed", str(seed), "--stats", self.statsfile]
            if baud:
                cmd += ["--baud", str(baud)]
        else:
            cmd = ["socat", "-d", "-d", "pty,raw,echo=0,link=" + near, "pty,raw,echo=0,link=" + far]
        with open(self.logname, "wb") as log:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=log)
        wait_for(self._ready, what="the line " + " ".join(cmd))
        self.dev = os.path.realpath(near)

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError("the line ended: " + open(self.logname, errors="replace").read())
        if not (os.path.exists(self.near) and os.path.exists(self.far)):
            return False
        if self.relay:
            return True
        with open(self.logname, errors="replace") as f:
            return "starting data transfer loop" in f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def stats(self):
        """The relay's counts of damaged bytes, after close()."""
        import json
        with open(self.statsfile) as f:
            return json.load(f)


class Peer:
    """One lrzsz command behind socat on device `dev`, run in `cwd`. With
    `own_tty` the command reads and writes the device itself, as a program
    that drives its own line does; on a pty its flush may then throw away
    its last reply or the peer's next block, so it is for measuring only."""

    def __init__(self, dev, cmd, cwd, own_tty=False):
        self.cmd = cmd
        self.statusfile = os.path.join(cwd, ".status")
        self.timesfile = os.path.join(cwd, ".times")
        for p in (self.statusfile, self.timesfile):
            if os.path.exists(p):
                os.unlink(p)
        shell = "cd %s && %s; echo $? > %s; times > %s" % (
            shlex.quote(cwd), cmd, shlex.quote(self.statusfile), shlex.quote(self.timesfile))
        self.log = open(os.path.join(cwd, ".log"), "wb")
        self.start = time.monotonic()
        if own_tty:
            shell = "cd %s && %s < %s > %s; echo $? > %s; times > %s" % (
                shlex.quote(cwd), cmd, shlex.quote(dev), shlex.quote(dev),
                shlex.quote(self.statusfile), shlex.quote(self.timesfile))
            argv = ["sh", "-c", shell]
        else:
            argv = ["socat", dev, "SYSTEM:" + shell]
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.log, start_new_session=True)
        self.end = None   # when it ended, as a reaper thread saw it
        self.reaper = threading.Thread(target=self._reap, daemon=True)
        self.reaper.start()

    def _reap(self):
        self.proc.wait()
        self.end = time.monotonic()

    def running(self):
        return self.end is None

    def wait(self, timeout=rq5e2e.TIMEOUT):
        """Waits for the peer to end; its exit status, None when it had none."""
        wait_for(lambda: not self.running(), timeout, "%s to end" % self.cmd)
        self.log.close()
        try:
            with open(self.statusfile) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def ended_at(self):
        """Wall-clock time at which the command itself ended: socat, and with
        it `end`, lingers half a second after its child."""
        return os.stat(self.statusfile).st_mtime

    def cpu(self):
        """User and system seconds of the command (as the shell counts its
        children)."""
        with open(self.timesfile) as f:
            lines = f.read().split("\n")
        total = 0.0
        for part in lines[1].split():
            m, s = part.rstrip("s").split("m")
            total += int(m) * 60 + float(s)
        return total

    def kill(self):
        if self.running():
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.reaper.join()
        if not self.log.closed:
            self.log.close()


# Where the transfer window shows its fields: row, column.
RESULT = (13, 13)
BLOCKNO = (10, 26)
TITLES = {"send": " File upload ", "receive": " Download "}


class Term:
    """rq5term in tmux, driven through its commands, one line per transfer."""

    def __init__(self, test, **rig):
        self.test = test
        self.rig = rq5e2e.Rig(**rig)
        test.addCleanup(self.rig.close)
        self.rig.started()
        self.pid = wait_for(self.rig.pid, what="the program's process")
        self.line = self.rig.pair   # none when COM1 is not a pty pair
        self.near, self.far = (self.line.near, self.line.far) if self.line else (None, None)
        self.peerdir = os.path.join(self.rig.dir, "peer")
        os.mkdir(self.peerdir)
        self.peer = None

    def newline(self, **kw):
        """Replaces the line by a fresh one and waits until the program has
        opened it."""
        olddev = os.path.realpath(self.near)
        self.line.close()
        wait_for(lambda: not holds(self.pid, olddev), what="the program to let the old line go",
                 show=self.rig.show)
        self.line = Line(self.rig.dir, self.near, self.far, **kw)
        self.test.addCleanup(self.line.close)
        wait_for(lambda: holds(self.pid, self.line.dev), what="the program to open the new line",
                 show=self.rig.show)
        return self.line

    def screen_has(self, text, what=None, timeout=rq5e2e.TIMEOUT):
        self.rig.wait_screen(lambda rows: text in "\n".join(rows), what or repr(text), timeout)

    def field(self, pos):
        row, col = pos
        return self.rig.row(row)[col:col + 30].strip()

    def blockno(self):
        try:
            return int(self.field(BLOCKNO).split()[0])
        except (ValueError, IndexError):
            return -1

    # ---- starting a transfer ----

    def start_receive(self, mode, path, overwrite=False):
        """PgDn ("pgdn"), or Alt-R with CRC ("crc") or checksum ("sum"),
        into `path`; waits for the transfer window."""
        r = self.rig
        if mode == "pgdn":
            r.keys("PageDown")
            self.screen_has("Transfer Param from RQ5 to PC. Enter (Path and) Filename!")
        else:
            r.keys("M-r")
            self.screen_has("-- Download --")
            r.keys({"crc": "1", "sum": "2"}[mode])
            self.screen_has("Enter Filename and Path to Download")
        r.type(path)
        r.keys("Enter")
        if overwrite:
            self.screen_has("File already exist!")
            r.keys("Enter")
        self.screen_has(TITLES["receive"])

    def start_send(self, mode, path):
        """PgUp ("pgup"), or Alt-S with "Xmodem" ("x") or "Ymodem" ("y"),
        of `path`; waits for the transfer window."""
        r = self.rig
        if mode == "pgup":
            r.keys("PageUp")
            self.screen_has("Transfer Param from PC to RQ5. Enter (Path and) Filename!")
        else:
            r.keys("M-s")
            self.screen_has("-- Upload --")
            r.keys({"x": "1", "y": "2"}[mode])
            self.screen_has("Enter Filename and Path to Upload")
        r.type(path)
        r.keys("Enter")
        self.screen_has(TITLES["send"])

    def start_peer(self, cmd):
        self.peer = Peer(self.far, cmd, self.peerdir)
        self.test.addCleanup(self.peer.kill)
        return self.peer

    # ---- the end of a transfer ----

    def outcome(self, direction, timeout=rq5e2e.TIMEOUT):
        """Waits for the transfer to end: "ok" when it went well (the
        result, kept in self.done, is closed with a key), else the result
        message (the window is then closed with Esc)."""
        title = TITLES[direction]

        def ended():
            rows = self.rig.rows()
            text = "\n".join(rows)
            if "... [Esc] ..." in text:
                return rows[RESULT[0]][RESULT[1]:RESULT[1] + 30].strip() or "no message"
            if "[any key] Close" in text and title in text:
                self.done = rows[RESULT[0]][RESULT[1]:RESULT[1] + 36].strip()
                return "ok"
            if title not in text:
                return "ok"
            return None

        self.done = None
        res = wait_for(ended, timeout, "the end of the transfer", self.rig.show)
        if res == "ok" and self.done:
            self.rig.keys("Space")
            self.rig.wait_screen(lambda rows: title not in "\n".join(rows), "the window to close")
        if res != "ok":
            self.rig.keys("Escape")
            self.rig.wait_screen(lambda rows: title not in "\n".join(rows), "the window to close")
        return res

    def receive(self, mode, path, cmd, overwrite=False, timeout=rq5e2e.TIMEOUT, **line):
        """One download on a fresh line: (outcome, the peer's exit status)."""
        self.newline(**line)
        self.start_receive(mode, path, overwrite)
        peer = self.start_peer(cmd)
        res = self.outcome("receive", timeout)
        return res, peer.wait(timeout)

    def send(self, mode, path, cmd, timeout=rq5e2e.TIMEOUT, **line):
        """One upload on a fresh line: (outcome, the peer's exit status)."""
        self.newline(**line)
        self.start_send(mode, path)
        peer = self.start_peer(cmd)
        res = self.outcome("send", timeout)
        return res, peer.wait(timeout)
