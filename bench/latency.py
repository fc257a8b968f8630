#!/usr/bin/env python3
"""latency - how soon a key reaches the line and a far end's byte the
screen, and how soon the first screen shows, beside picocom and tio.

Each program runs on a pty of its own as its terminal (80 x 25, read by
this script, nothing drawn), with the near end of a second pty as its line;
this script holds both far ends, so every time is the program's own:

  key      a key written to the terminal until its byte is read at the line
  echo     the far end echoes that byte at once: from its write until the
           program writes it to its terminal
  start    from the start of the process until its first screen is whole:
           rq5term's title window, tio's "Connected" line

Medians of --samples (50) a program, with a pause between samples so that
each one comes to a program that waits; rq5term in both emulations. The
machine is shared: compare within one run, not across runs.

  bench/latency.py [--bin build/rq5term] [--samples 50] [--starts 20]
"""

import argparse
import fcntl
import os
import select
import signal
import statistics
import struct
import subprocess
import sys
import termios
import time
import tty

MARKS = b"#%&*+=@^_|~"


def winsize(fd, rows=25, cols=80):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class Run:
    """A program on a terminal pty and a line pty."""

    def __init__(self, argv, env=None):
        self.lm, ls = os.openpty()          # the line: far end here, near end for the program
        tty.setraw(self.lm)
        tty.setraw(ls)
        self.linedev = os.ttyname(ls)
        self.ls = ls
        self.tm, ts = os.openpty()          # the program's terminal
        winsize(ts)
        e = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8")
        e.update(env or {})
        argv = [a.replace("{dev}", self.linedev) for a in argv]
        e = {k: v.replace("{dev}", self.linedev) for k, v in e.items()}
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen(argv, stdin=ts, stdout=ts, stderr=ts, env=e,
                                     start_new_session=True, pass_fds=(),
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(ts)
        self.out = b""

    def read(self, fd, timeout):
        r, _, _ = select.select([fd], [], [], timeout)
        if not r:
            return b""
        try:
            return os.read(fd, 65536)
        except OSError:
            return b""

    def screen_until(self, mark, timeout=10.0):
        """Reads the terminal until `mark` is in what came since the last call: the time it came."""
        end = time.monotonic() + timeout
        while mark not in self.out:
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError("no %r on the screen" % mark)
            self.out += self.read(self.tm, left)
        t = time.monotonic()
        self.out = self.out[self.out.index(mark) + len(mark):]
        return t

    def settle(self, quiet=0.3):
        """Takes what the program writes until it has been quiet a while."""
        while True:
            if not self.read(self.tm, quiet) and not self.read(self.lm, 0):
                break
        self.out = b""

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(3)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        for fd in (self.tm, self.lm, self.ls):
            os.close(fd)


def ms(v):
    return "%.2f" % (v * 1000)


def measure(argv, env, title, samples):
    r = Run(argv, env)
    try:
        if title:
            r.screen_until(title)
            r.settle()
            os.write(r.tm, b" ")   # the title window goes
        r.settle(0.5)
        keys, echoes = [], []
        for i in range(samples):
            time.sleep(0.05)
            r.settle(0.05)
            m = MARKS[i % len(MARKS):i % len(MARKS) + 1]
            t = time.monotonic()
            os.write(r.tm, m)
            got = b""
            while m not in got:
                got += r.read(r.lm, 5)
                if time.monotonic() - t > 5:
                    raise RuntimeError("the key did not reach the line")
            t1 = time.monotonic()
            keys.append(t1 - t)
            os.write(r.lm, m)   # the far end echoes it at once
            echoes.append(r.screen_until(m, 5) - t1)
        return statistics.median(keys), statistics.median(echoes)
    finally:
        r.close()


def startup(argv, env, mark, n):
    times = []
    for _ in range(n):
        r = Run(argv, env)
        try:
            times.append(r.screen_until(mark) - r.t0)
        finally:
            r.close()
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "rq5term"))
    ap.add_argument("--samples", type=int, default=50)
    ap.add_argument("--starts", type=int, default=20)
    a = ap.parse_args()
    rq5 = {"RQ5TERM_COM1": "{dev}", "RQ5TERM_BAUD": "115200", "HOME": "/nonexistent"}
    progs = [
        ("picocom", ["picocom", "-q", "-b", "115200", "{dev}"], {}, None),
        ("rq5term ansi", [a.bin, "--emulation", "ansi"], rq5, b"Version 3.0"),
        ("rq5term vt", [a.bin, "--emulation", "vt"], rq5, b"Version 3.0"),
    ]
    print("%-14s %10s %10s" % ("program", "key ms", "echo ms"))
    for name, argv, env, title in progs:
        k, e = measure(argv, env, title, a.samples)
        print("%-14s %10s %10s" % (name, ms(k), ms(e)), flush=True)
    print()
    print("%-14s %10s" % ("program", "start ms"))
    for name, argv, env, mark in [("tio", ["tio", "-b", "115200", "{dev}"], {}, b"Connected"),
                                  ("rq5term", [a.bin], rq5, b"Version 3.0")]:
        print("%-14s %10s" % (name, ms(startup(argv, env, mark, a.starts))), flush=True)


if __name__ == "__main__":
    sys.exit(main())
