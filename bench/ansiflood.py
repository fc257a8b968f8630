#!/usr/bin/env python3
"""ansiflood - the flood with colours and the usage log.

A text flood whose lines carry ANSI colour sequences goes from the far end
of a socat pty pair to rq5term, which has its usage log on (Alt-U), and to
picocom, which logs too (-g) and also runs without a log; each program alone
in a detached 80 x 25 tmux session. The time runs from the first byte sent
until the closing line shows on the screen. Rounds interleave the programs;
the table gives medians. Then the logs: rq5term's must be byte for byte what
was sent without the sequences that its writer consumed, picocom's what was
sent.

  bench/ansiflood.py [--mib 8] [--runs 3] [--bin build/rq5term]

Exit status 0 when rq5term took at most half of picocom's time with its log
(median of the per-round ratios) and its log was exact, else 1.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

POLL = 0.02
TIMEOUT = 300


def payload(mib, token):
    """Numbered text lines in colours, and the closing line."""
    out = bytearray()
    chars = bytes(range(33, 127)) * 2
    i = 0
    while len(out) < mib << 20:
        i += 1
        text = chars[i % 37:i % 37 + 14 + (i * 7919) % 45]
        out += b"\x1b[1;3%dm%07d\x1b[0m \x1b[4%d;3%dm%s\x1b[m\r\n" % (
            i % 8, i, (i // 8) % 8, (i + 3) % 8, text)
    return bytes(out) + b"\r\n" + token + b"\r\n"


def textlines(size):
    """Numbered plain text lines of `size` bytes, as the floods send them."""
    text = bytearray()
    chars = bytes(range(33, 127)) * 2
    i = 0
    while len(text) < size:
        i += 1
        text += b"%07d %s\r\n" % (i, chars[i % 37:i % 37 + 14 + (i * 7919) % 57])
    return bytes(text[:size])


def consumed(data):
    """What the writer lets through of `data`: it takes the colour sequences."""
    return re.sub(rb"\x1b\[[0-9;]*m", b"", data)


class Env:
    """A socat pty pair and a tmux session running `cmd` on its near end."""

    def __init__(self, work, n, cmd, env):
        self.dir = os.path.join(work, "r%d" % n)
        os.mkdir(self.dir)
        self.sock = os.path.join(work, "tmux.sock")
        dev, peer = os.path.join(self.dir, "dev"), os.path.join(self.dir, "peer")
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + dev, "pty,raw,echo=0,link=" + peer],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait(lambda: os.path.exists(dev) and os.path.exists(peer), "socat")
        self.dev, self.peer = os.path.realpath(dev), os.path.realpath(peer)
        self.fd = os.open(self.peer, os.O_RDWR | os.O_NOCTTY)
        self.stop = False
        self.drainer = threading.Thread(target=self.drain, daemon=True)
        self.drainer.start()
        self.sess = "s%d" % n
        exports = " ".join("%s=%s" % (k, shq(v.replace("{dev}", self.dev))) for k, v in env.items())
        self.tm("new-session", "-d", "-s", self.sess, "-x", "80", "-y", "25",
                "exec env %s %s" % (exports, cmd.replace("{dev}", shq(self.dev))))
        self.pane = int(self.tm("display", "-p", "-t", self.sess, "#{pane_pid}"))
        self.wait(self.opened, "the program to open its device")

    def tm(self, *args):
        return subprocess.run(["tmux", "-S", self.sock] + list(args), check=True,
                              stdout=subprocess.PIPE).stdout.decode("utf-8", "replace").strip()

    def drain(self):
        while not self.stop:
            try:
                if not os.read(self.fd, 4096):
                    return
            except OSError:
                return

    def opened(self):
        for p in tree(self.pane):
            try:
                for fd in os.listdir("/proc/%d/fd" % p):
                    if os.path.realpath("/proc/%d/fd/%s" % (p, fd)) == self.dev:
                        return True
            except OSError:
                pass
        return False

    def screen(self):
        return self.tm("capture-pane", "-p", "-t", self.sess)

    def keys(self, *k):
        self.tm("send-keys", "-t", self.sess, *k)

    def wait(self, cond, what, timeout=20):
        end = time.monotonic() + timeout
        while not cond():
            if time.monotonic() > end:
                raise RuntimeError("timed out waiting for " + what)
            time.sleep(0.02)

    def flood(self, data, token):
        """Seconds from the first byte to the token on the screen, and the
        program's CPU seconds meanwhile."""
        c0 = cpu(tree(self.pane))
        t0 = time.monotonic()
        w = threading.Thread(target=writeall, args=(self.fd, data), daemon=True)
        w.start()
        while token.decode() not in self.screen():
            if time.monotonic() - t0 > TIMEOUT:
                raise RuntimeError("the flood did not arrive")
            time.sleep(POLL)
        t1 = time.monotonic()
        w.join()
        return t1 - t0, cpu(tree(self.pane)) - c0

    def close(self):
        pids = tree(self.pane)
        subprocess.run(["tmux", "-S", self.sock, "kill-session", "-t", self.sess],
                       stderr=subprocess.DEVNULL)
        for p in pids:
            try:
                os.kill(p, 15)
            except OSError:
                pass
        self.stop = True
        self.socat.terminate()
        self.socat.wait()
        os.close(self.fd)


def shq(s):
    return "'" + s.replace("'", "'\\''") + "'"


def writeall(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view[:65536]):]


def tree(root):
    """root and its descendants."""
    kids = {}
    for e in os.listdir("/proc"):
        if e.isdigit():
            try:
                with open("/proc/%s/stat" % e) as f:
                    st = f.read()
                kids.setdefault(int(st[st.rfind(")") + 2:].split()[1]), []).append(int(e))
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += kids.get(p, [])
    return out


def status(pids, field):
    """The kB of a /proc status field (VmRSS, VmHWM) for each pid that is there."""
    out = []
    for p in pids:
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith(field + ":"):
                        out.append(int(line.split()[1]))
        except OSError:
            pass
    return out


def dismiss(e, shown=("Alt-H:Help",)):
    """Waits for the status row (one of `shown` on it), and closes the title
    window if it comes."""
    e.wait(lambda: any(w in e.screen() for w in shown), "the status row")
    end = time.monotonic() + 2
    while time.monotonic() < end and "Version 3.0" not in e.screen():
        time.sleep(0.05)
    if "Version 3.0" in e.screen():
        e.keys("Space")
        e.wait(lambda: "Version 3.0" not in e.screen(), "the title to close")


def cpu(pids):
    hz = os.sysconf("SC_CLK_TCK")
    s = 0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                st = f.read()
            v = st[st.rfind(")") + 2:].split()
            s += int(v[11]) + int(v[12])
        except OSError:
            pass
    return s / hz


def filled(path, size, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(path) and os.path.getsize(path) >= size:
            break
        time.sleep(0.05)
    with open(path, "rb") as f:
        return f.read()


def tmuxserver(work):
    """A tmux server of its own in `work`, status row off; returns its
    process once the socket is there."""
    conf = os.path.join(work, "tmux.conf")
    with open(conf, "w") as f:
        f.write("set -g status off\nset -g history-limit 2000\n")
    server = subprocess.Popen(["tmux", "-S", os.path.join(work, "tmux.sock"), "-f", conf, "-D"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    for _ in range(50):
        if os.path.exists(os.path.join(work, "tmux.sock")):
            break
        time.sleep(0.05)
    return server


def median(v):
    v = sorted(v)
    n = len(v)
    return (v[n // 2] + v[(n - 1) // 2]) / 2 if n else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mib", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "rq5term"))
    a = ap.parse_args()
    rq5 = os.path.realpath(a.bin)
    for t in ("tmux", "socat", "picocom"):
        if not shutil.which(t):
            sys.exit("need " + t)
    work = tempfile.mkdtemp(prefix="ansiflood.")
    server = tmuxserver(work)
    token = b"END-OF-ANSI-FLOOD-%d" % os.getpid()
    data = payload(a.mib, token)
    want = consumed(data)
    times = {"rq5term+log": [], "picocom+log": [], "picocom": []}
    cpus = {k: [] for k in times}
    exact = {"rq5term+log": True, "picocom+log": True}
    n = 0
    try:
        env0 = {"TERM": "tmux-256color", "LANG": "C.UTF-8", "HOME": work}
        for r in range(a.runs):
            for name in times:
                n += 1
                log = os.path.join(work, "log%d" % n)
                if name.startswith("rq5term"):
                    e = Env(work, n, shq(rq5), dict(env0, RQ5TERM_COM1="{dev}"))
                else:
                    cmd = "picocom -q -b 115200 %s{dev}" % ("-g %s " % shq(log) if "log" in name else "")
                    e = Env(work, n, cmd, env0)
                try:
                    if name.startswith("rq5term"):
                        usagelog(e, log)
                    else:
                        time.sleep(0.5)
                    wall, c = e.flood(data, token)
                    times[name].append(wall)
                    cpus[name].append(c)
                    if name in exact:
                        got = filled(log, len(want if name.startswith("rq5term") else data))
                        same = got == (want if name.startswith("rq5term") else data)
                        exact[name] = exact[name] and same
                        print("round %d %-12s %.3f s wall, %.2f s cpu, log %d bytes, %s" % (
                            r + 1, name, wall, c, len(got), "exact" if same else "DIFFERS"),
                            file=sys.stderr)
                    else:
                        print("round %d %-12s %.3f s wall, %.2f s cpu" % (r + 1, name, wall, c),
                              file=sys.stderr)
                finally:
                    e.close()
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("\n%d MiB of coloured text lines (%d bytes sent, %d after the writer); medians of %d rounds"
          % (a.mib, len(data), len(want), a.runs))
    print("%-12s %9s %9s %s" % ("program", "wall_s", "cpu_s", "log"))
    for k in times:
        print("%-12s %9.3f %9.2f %s" % (k, median(times[k]), median(cpus[k]),
                                          {True: "exact", False: "DIFFERS"}.get(exact.get(k), "-")))
    ratios = [a_ / b_ for a_, b_ in zip(times["rq5term+log"], times["picocom+log"])]
    plain = [a_ / b_ for a_, b_ in zip(times["rq5term+log"], times["picocom"])]
    print("rq5term+log / picocom+log = %.2f, / picocom = %.2f (medians of per-round ratios)"
          % (median(ratios), median(plain)))
    ok = median(ratios) <= 0.5 and exact["rq5term+log"]
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


def usagelog(e, log):
    """Closes the title window and opens the usage log with Alt-U."""
    dismiss(e)
    e.keys("M-u")
    e.wait(lambda: "Open Usage Log" in e.screen(), "the prompt")
    e.keys("-l", log)
    e.keys("Enter")
    e.wait(lambda: "Usage Log on" in e.screen(), "the log to be on")


if __name__ == "__main__":
    sys.exit(main())
