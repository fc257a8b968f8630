#!/usr/bin/env python3
"""relay.py - an impaired serial line between two pseudo-terminals.

    relay.py --link-a A --link-b B [--rate P] [--seed N] [--kinds cdx]
             [--baud B] [--stats FILE]

Makes two ptys and links their device names to A and B (raw, no echo), and
moves the bytes between them in both directions. Each byte is damaged with
probability P, the damage chosen with a fixed seed among the kinds given:
c corrupted (one to eight bits flipped), d dropped, x doubled. With --baud
each direction releases one byte every 10/B seconds, like a wire with a
start and a stop bit; a sender that outruns it is held back once a small
buffer is full, as a UART holds it. The links are made when the relay is
ready; SIGTERM or SIGINT ends it, and it writes its counts as JSON to the
stats file ({"ab": {"bytes": .., "c": .., "d": .., "x": ..}, "ba": ...}).
"""
import argparse
import json
import os
import random
import select
import signal
import sys
import time
import tty

HOLD = 64      # bytes a direction buffers before it stops reading


class Direction:
    def __init__(self, name, src, dst, rate, kinds, seed, bytetime):
        self.name = name
        self.src, self.dst = src, dst
        self.rate, self.kinds = rate, kinds
        self.rng = random.Random(seed)
        self.bytetime = bytetime
        self.queue = bytearray()    # read, not yet released
        self.out = bytearray()      # released, not yet written
        self.tnext = 0.0            # when the next byte may go
        self.counts = {"bytes": 0, "c": 0, "d": 0, "x": 0}

    def wants_read(self):
        return len(self.queue) + len(self.out) < HOLD or not self.bytetime

    def take(self, data, now):
        if not self.queue:
            self.tnext = max(self.tnext, now)    # the line was idle: it starts now
        self.counts["bytes"] += len(data)
        if not self.rate:
            self.queue += data
            return
        rng = self.rng
        for b in data:
            if rng.random() >= self.rate:
                self.queue.append(b)
                continue
            k = rng.choice(self.kinds)
            self.counts[k] += 1
            if k == "c":
                self.queue.append(b ^ rng.randrange(1, 256))
            elif k == "x":
                self.queue += bytes((b, b))

    def release(self, now):
        if not self.queue:
            return
        if not self.bytetime:
            self.out += self.queue
            self.queue.clear()
            return
        # a late wake-up sends what fell due meanwhile at once: the rate holds
        n = 0
        while n < len(self.queue) and self.tnext <= now:
            n += 1
            self.tnext += self.bytetime
        if n:
            self.out += self.queue[:n]
            del self.queue[:n]

    def due(self):
        """Seconds until the next byte may go, None when nothing waits."""
        return self.tnext if self.queue and self.bytetime else None

    def flush(self):
        if not self.out:
            return
        try:
            n = os.write(self.dst, self.out)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            n = len(self.out)     # nobody on the far side: the wire drops it
        del self.out[:n]


def makepty(link):
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    tmp = link + ".new"
    try:
        os.unlink(tmp)
    except FileNotFoundError:
        pass
    os.symlink(os.ttyname(slave), tmp)
    return master, slave, tmp


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--link-a", required=True)
    ap.add_argument("--link-b", required=True)
    ap.add_argument("--rate", type=float, default=0.0, help="damaged bytes per byte")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--kinds", default="cdx")
    ap.add_argument("--baud", type=int, default=0)
    ap.add_argument("--stats")
    a = ap.parse_args()
    kinds = [k for k in a.kinds if k in "cdx"] or ["c"]
    bytetime = 10.0 / a.baud if a.baud else 0.0

    ma, sa, ta = makepty(a.link_a)
    mb, sb, tb = makepty(a.link_b)
    ab = Direction("ab", ma, mb, a.rate, kinds, a.seed, bytetime)
    ba = Direction("ba", mb, ma, a.rate, kinds, a.seed + 1, bytetime)
    dirs = (ab, ba)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    os.replace(ta, a.link_a)
    os.replace(tb, a.link_b)

    while not stop:
        now = time.monotonic()
        timeout = None
        for d in dirs:
            t = d.due()
            if t is not None:
                timeout = max(0.0, t - now) if timeout is None else min(timeout, max(0.0, t - now))
        rl = [d.src for d in dirs if d.wants_read()]
        wl = [d.dst for d in dirs if d.out]
        # bounded, so that a signal (after which select goes on) ends it soon
        timeout = 0.2 if timeout is None else min(timeout, 0.2)
        try:
            r, w, _ = select.select(rl, wl, [], timeout)
        except InterruptedError:
            continue
        now = time.monotonic()
        for d in dirs:
            if d.src in r:
                try:
                    data = os.read(d.src, 4096)
                except (BlockingIOError, InterruptedError):
                    data = b""
                except OSError:
                    data = b""
                d.take(data, now)
        now = time.monotonic()
        for d in dirs:
            d.release(now)
            d.flush()

    if a.stats:
        with open(a.stats, "w") as f:
            json.dump({d.name: d.counts for d in dirs}, f)
    for l in (a.link_a, a.link_b):
        try:
            os.unlink(l)
        except FileNotFoundError:
            pass
    for fd in (ma, sa, mb, sb):
        os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
