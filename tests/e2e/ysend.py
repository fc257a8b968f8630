"""ysend - a YMODEM batch sender of one file under a name of the test's
choosing, such as no file system holds (longer than 255 bytes, with a
path): python3 ysend.py NAME_IN_HEX FILE. It talks on its standard input
and output, as lrzsz does behind socat, and ends 0 when the receiver took
the file and the batch's end."""

import binascii
import os
import select
import sys
import time

SOH, STX, EOT, ACK, NAK, CAN = 1, 2, 4, 6, 0x15, 0x18


def get(timeout=10.0):
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            sys.exit(3)
        r, _, _ = select.select([0], [], [], left)
        if r:
            b = os.read(0, 1)
            if not b:
                sys.exit(4)
            return b[0]


def put(b):
    while b:
        b = b[os.write(1, b):]


def block(n, data):
    size = 128 if len(data) <= 128 else 1024
    data = data.ljust(size, b"\0" if n == 0 else b"\x1a")
    crc = binascii.crc_hqx(data, 0)
    return bytes([SOH if size == 128 else STX, n & 0xFF, 255 - (n & 0xFF)]) + data + bytes([crc >> 8, crc & 0xFF])


def wait_for(want):
    while True:
        c = get()
        if c in want:
            return c
        if c == CAN:
            sys.exit(5)


def send(n, data):
    for _ in range(10):
        put(block(n, data))
        if wait_for((ACK, NAK)) == ACK:
            return
    sys.exit(6)


def main():
    name = bytes.fromhex(sys.argv[1])
    with open(sys.argv[2], "rb") as f:
        content = f.read()
    wait_for((ord("C"),))
    send(0, name + b"\0" + b"%d" % len(content))
    wait_for((ord("C"),))
    for i in range(0, len(content), 1024):
        send(i // 1024 + 1, content[i:i + 1024])
    for _ in range(10):
        put(bytes([EOT]))
        if wait_for((ACK, NAK)) == ACK:
            break
    wait_for((ord("C"),))
    send(0, b"")


main()
