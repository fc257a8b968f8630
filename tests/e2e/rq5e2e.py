"""rq5e2e - the real rq5term in a real terminal against real ptys.

A Rig is one run of the binary (env RQ5TERM_BIN): a socat pty pair whose
near end is COM1 and whose far end the test reads and writes, and a tmux
server of its own (own socket, no user configuration) with one detached
80 x 25 session that runs the binary. The pane runs a small script that
records the terminal's modes (stty -a) before and after the program and
its exit status, and then keeps the pane open for inspection.

Nothing here waits a fixed time for a result: every check polls for its
condition until a generous time-out and then fails with the screen shown.
close() removes everything (tmux server, socat, scratch directory), also
when a test fails; use the Rig as a context manager or through
unittest's addCleanup.
"""

import os
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

BIN = os.environ.get("RQ5TERM_BIN", "")
COLS, ROWS = 80, 25
TIMEOUT = 20.0                # seconds for any condition that should come
QUICK = 8.0                   # "at once" for a peer to end or a line to change: far
                              # under the engines' time-outs, and room for a loaded machine
KEYPAUSE = 0.12               # longer than the program's pause after a lone Esc


def _ended(sig, frame):
    raise SystemExit(128 + sig)


# A test run that is stopped still removes what it started.
for _sig in (signal.SIGTERM, signal.SIGHUP):
    signal.signal(_sig, _ended)


def wait_for(cond, timeout=TIMEOUT, what="the condition", show=None):
    """Polls cond() until it gives a true value and returns that value;
    raises AssertionError after `timeout` seconds, with show() added."""
    end = time.monotonic() + timeout
    delay = 0.01
    while True:
        v = cond()
        if v:
            return v
        if time.monotonic() > end:
            extra = "\n" + show() if show else ""
            raise AssertionError("timed out after %.0f s waiting for %s%s" % (timeout, what, extra))
        time.sleep(delay)
        delay = min(delay * 2, 0.1)


class PtyPair:
    """Two ptys joined by socat: `near` for the program, `far` for the test."""

    def __init__(self, d):
        # Names of their own: lock files go by a device's name.
        tag = os.path.basename(d).replace(".", "-")
        self.near = os.path.join(d, tag + "-near")
        self.far = os.path.join(d, tag + "-far")
        self.log = os.path.join(d, "socat.log")
        self.fd = -1
        self.got = b""
        with open(self.log, "wb") as logf:
            self.proc = subprocess.Popen(
                ["socat", "-d", "-d", "pty,raw,echo=0,link=" + self.near,
                 "pty,raw,echo=0,link=" + self.far],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=logf)
        wait_for(self._ready, what="socat's pty pair")
        self.fd = os.open(self.far, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError("socat ended: " + open(self.log).read())
        if not (os.path.exists(self.near) and os.path.exists(self.far)):
            return False
        with open(self.log, errors="replace") as f:
            return "starting data transfer loop" in f.read()

    def write(self, data, timeout=TIMEOUT):
        """Writes all of `data` at the far end; fails when the other side
        takes nothing for `timeout` seconds."""
        view = memoryview(data)
        while view:
            if not select.select([], [self.fd], [], timeout)[1]:
                raise AssertionError("the line took nothing for %.0f s; %d bytes left" % (timeout, len(view)))
            try:
                n = os.write(self.fd, view)
            except BlockingIOError:
                continue
            view = view[n:]

    def _take(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except (BlockingIOError, InterruptedError):
                return
            if not chunk:
                return
            self.got += chunk

    def received(self):
        """Everything received at the far end so far."""
        self._take()
        return self.got

    def expect(self, data, timeout=TIMEOUT):
        """Waits until the far end has received at least len(data) bytes
        beyond what was taken before, and returns exactly those bytes (the
        caller compares them); the rest stays for the next call."""
        wait_for(lambda: len(self.received()) >= len(data), timeout,
                 "%r at the far end (have %r)" % (data, self.got))
        out, self.got = self.got[:len(data)], self.got[len(data):]
        return out

    def drain(self):
        """Forgets what has been received so far."""
        self._take()
        self.got = b""

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def processes():
    """(pid, command name, fields after the name) of every process."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                st = f.read()
        except OSError:
            continue
        yield int(entry), st[st.find("(") + 1:st.rfind(")")], st[st.rfind(")") + 2:].split()


def lockdir():
    """The lock directory the program uses."""
    for d in ("/run/lock", "/var/lock"):
        if os.path.isdir(d):
            return d
    return "/var/lock"


def lockfiles():
    """The names of the lock files in the lock directory."""
    try:
        return [n for n in os.listdir(lockdir()) if n.startswith("LCK..")]
    except OSError:
        return []


class Rig:
    """rq5term in tmux on one end of a pty pair.

    args: command-line arguments; env: further settings for the program
    (a value of None removes the variable); com1: give COM1 the pty (else
    COM1 has no device); term: TERM in the pane; cwd: the program's working
    directory (else the test's); prelude: shell lines the pane runs before
    the program (limits such as "ulimit -f 128")."""

    def __init__(self, args=(), env=None, com1=True, term="screen", cols=COLS, rows=ROWS, cwd=None,
                 prelude=()):
        if not BIN:
            raise RuntimeError("RQ5TERM_BIN names no binary")
        self.dir = tempfile.mkdtemp(prefix="rq5e2e.")
        self.sock = os.path.join(self.dir, "tmux.sock")
        self.pair = None
        self.server = False
        try:
            self.pair = PtyPair(self.dir) if com1 else None
            self.cwd = cwd
            self.prelude = list(prelude)
            self._start(args, env or {}, term, cols, rows)
        except BaseException:
            self.close()
            raise

    # ---- start and end ----

    def _start(self, args, env, term, cols, rows):
        settings = {"RQ5TERM_COM1": self.pair.near if self.pair else "",
                    "RQ5TERM_COM2": "", "RQ5TERM_COM3": "", "RQ5TERM_COM4": "",
                    "TERM": term, "LANG": "C.UTF-8"}
        settings.update(env)
        lines = ["#!/bin/sh"]
        for k, v in settings.items():
            lines.append("unset %s" % k if v is None else "export %s=%s" % (k, shlex.quote(v)))
        d = shlex.quote(self.dir)
        if self.cwd:
            lines.append("cd %s || exit 1" % shlex.quote(self.cwd))
        lines += self.prelude
        lines += [
            "stty -a > %s/stty.before" % d,
            "%s %s" % (shlex.quote(BIN), " ".join(shlex.quote(a) for a in args)),
            "st=$?",
            "stty -a > %s/stty.after" % d,
            "echo $st > %s/exit.new && mv %s/exit.new %s/exit" % (d, d, d),
            "exec sleep 100000",
        ]
        script = os.path.join(self.dir, "run.sh")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(script, 0o755)
        self.server = True
        self.tmux("new-session", "-d", "-s", "rq5", "-x", str(cols), "-y", str(rows), script)
        self.pane = int(self.tmux("display-message", "-p", "-t", "rq5", "#{pane_pid}").strip())

    def close(self):
        """Ends everything this rig started; safe more than once."""
        if self.server:
            self.server = False
            subprocess.run(["tmux", "-S", self.sock, "kill-server"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.pair:
            self.pair.close()
            self.pair = None
        if self.dir and os.path.isdir(self.dir):
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def tmux(self, *args):
        env = dict(os.environ, LANG="C.UTF-8")
        env.pop("TMUX", None)
        r = subprocess.run(["tmux", "-u", "-S", self.sock, "-f", "/dev/null"] + list(args),
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout.decode("utf-8", errors="replace")

    # ---- the program ----

    def locks(self, pid):
        """The lock files in the lock directory that name process `pid`."""
        found = []
        d = lockdir()
        for n in lockfiles():
            try:
                with open(os.path.join(d, n)) as f:
                    if f.read().strip() == str(pid):
                        found.append(n)
            except (OSError, UnicodeDecodeError):
                continue
        return sorted(found)

    def pid(self):
        """The program's process id (the pane script's child), or None."""
        exe = os.path.realpath(BIN)
        for pid, _, fields in processes():
            try:
                if int(fields[1]) == self.pane and os.path.realpath("/proc/%d/exe" % pid) == exe:
                    return pid
            except (OSError, ValueError, IndexError):
                continue
        return None

    def signal(self, sig):
        pid = wait_for(self.pid, what="the program's process")
        os.kill(pid, sig)

    def exitstatus(self, timeout=TIMEOUT):
        """Waits for the program to end; its exit status as the shell gives it."""
        path = os.path.join(self.dir, "exit")
        wait_for(lambda: os.path.exists(path), timeout, "the program to end", self.show)
        with open(path) as f:
            return int(f.read().strip())

    def modes_before(self):
        """The pane's terminal modes (stty -a) before the program started."""
        with open(os.path.join(self.dir, "stty.before")) as f:
            return f.read()

    def modes(self):
        """The pane's terminal modes (stty -a) before and after the program."""
        with open(os.path.join(self.dir, "stty.before")) as f:
            before = f.read()
        with open(os.path.join(self.dir, "stty.after")) as f:
            after = f.read()
        return before, after

    def started(self, timeout=TIMEOUT):
        """Waits for the start-up screen (the status row) and closes the
        title window if one shows."""
        wait_for(lambda: "Alt-H:Help" in self.row(24), timeout, "the status row", self.show)
        self.dismiss_title()

    def dismiss_title(self, appear=2.0):
        """Closes the title window with Space when it shows within `appear`
        seconds, and waits until it is gone; without a title does nothing."""
        end = time.monotonic() + appear
        while time.monotonic() < end:
            if "Version 3.0" in self.text():
                self.keys("Space")
                wait_for(lambda: "Version 3.0" not in self.text(), what="the title to close",
                         show=self.show)
                return True
            time.sleep(0.05)
        return False

    # ---- keys ----

    def keys(self, *names):
        """tmux key names: "Enter", "Escape", "F1", "M-x", "Up", "C-c" ..."""
        self.tmux("send-keys", "-t", "rq5", *names)
        if names and names[-1] == "Escape":
            time.sleep(KEYPAUSE)   # so that the next key is no Alt-key

    def type(self, text):
        """Types `text` literally."""
        self.tmux("send-keys", "-t", "rq5", "-l", text)

    def raw(self, data):
        """Sends the bytes `data` as the terminal would."""
        self.tmux("send-keys", "-t", "rq5", "-H", *("%02x" % b for b in data))

    # ---- the screen ----

    def rows(self, escapes=False):
        """The pane's rows (25 of 80 characters; with escapes: as tmux
        gives them with their SGR sequences)."""
        args = ["capture-pane", "-p", "-N", "-t", "rq5"]
        if escapes:
            args.insert(2, "-e")
        out = self.tmux(*args).split("\n")[:ROWS]
        out += [""] * (ROWS - len(out))
        return out if escapes else [r.ljust(COLS) for r in out]

    def row(self, n):
        return self.rows()[n]

    def text(self):
        return "\n".join(self.rows())

    def show(self):
        return "---- screen ----\n" + "\n".join(r.rstrip() for r in self.rows()) + "\n----"

    def cursor(self):
        """(column, row, visible) of the pane's cursor."""
        x, y, on = self.tmux("display-message", "-p", "-t", "rq5",
                             "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(x), int(y), on == "1"

    def alternate(self):
        """True while the pane shows its alternate screen."""
        return self.tmux("display-message", "-p", "-t", "rq5", "#{alternate_on}").strip() == "1"

    def wait_screen(self, pred, what, timeout=TIMEOUT):
        """Waits until pred(rows) holds for the pane's rows; returns those rows."""
        def check():
            rows = self.rows()
            return rows if pred(rows) else None
        return wait_for(check, timeout, what, self.show)

    def see(self, text, what=None, timeout=TIMEOUT):
        """Waits for `text` anywhere on the pane; returns its rows."""
        return self.wait_screen(lambda rows: text in "\n".join(rows), what or repr(text), timeout)

    def gone(self, text, timeout=TIMEOUT):
        """Waits for `text` to leave the pane; returns its rows."""
        return self.wait_screen(lambda rows: text not in "\n".join(rows), "%r to go" % text, timeout)

    def resize(self, cols, rows):
        self.tmux("resize-window", "-t", "rq5", "-x", str(cols), "-y", str(rows))
