"""bootpeer - a board's serial console at the far end of a pty: a U-Boot
autoboot countdown, then a Linux login, then a shell that runs one
command. It echoes what is typed (but the password), as a console does.

    python3 bootpeer.py DEVICE

Every answer must come within a second of the prompt that asks for it;
the exit status is 0 when all did, 1 otherwise (what was late or wrong on
standard error), 2 when the whole dialogue took over a minute.
"""

import os
import select
import sys
import time

ANSWER = 1.0          # seconds for each answer
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
failures = []


def put(s):
    os.write(fd, s.encode())


def answer(what, until, echo=True):
    """What is typed after a prompt, up to `until` (included), and whether
    it came within ANSWER seconds."""
    start = time.monotonic()
    got = b""
    while not got.endswith(until):
        left = start + 60 - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            failures.append("%s: nothing came" % what)
            sys.exit(2)
        b = os.read(fd, 1)
        got += b
        if echo:
            os.write(fd, b.replace(b"\r", b"\r\n"))
    took = time.monotonic() - start
    if took > ANSWER:
        failures.append("%s: %.2f s" % (what, took))
    return got[:-len(until)] if until else got, took


put("\r\nU-Boot 2024.01 (Jan 01 2027)\r\n\r\nDRAM:  512 MiB\r\n")
put("Hit any key to stop autoboot:  3")
stopped = False
for n in (2, 1, 0):
    if select.select([fd], [], [], 1.0)[0]:
        os.read(fd, 64)
        stopped = True
        break
    put("\b\b\b %d" % n)
if not stopped:
    failures.append("autoboot: not stopped")
put("\r\n=> ")
cmd, _ = answer("u-boot command", b"\r")
if cmd != b"boot":
    failures.append("u-boot command: %r" % cmd)
put("Starting kernel ...\r\n\r\n[    0.000000] Booting Linux\r\n\r\nboard login: ")
user, _ = answer("login name", b"\r")
put("Password: ")
password, _ = answer("password", b"\r", echo=False)
if (user, password) != (b"root", b"secret"):
    failures.append("login: %r %r" % (user, password))
put("\r\nroot@board:~# ")
cmd, _ = answer("shell command", b"\r")
put("%s\r\nroot@board:~# " % cmd.decode(errors="replace").replace("echo ", "", 1))
time.sleep(0.5)   # the last answer is read before the line closes
for f in failures:
    print("bootpeer: " + f, file=sys.stderr)
sys.exit(1 if failures else 0)
