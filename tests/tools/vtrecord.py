#!/usr/bin/env python3
"""vtrecord - records what real programs send to a terminal, for the VT
differential tests (tests/e2e/test_vtdiff.py against tmux, test_vtxterm.py
against xterm).

Each program runs with TERM=xterm-256color in an 80 x 24 pane of a tmux
server of its own, which answers its questions (DA, DSR) as a terminal
does; pipe-pane keeps every byte it writes. Keys are typed with tmux
send-keys; after each step the output is let settle and its length is
marked. A recording is NAME.bin (the bytes) and NAME.marks (the lengths
at which the screen is compared, one a line).

    tests/tools/vtrecord.py [NAME ...]    (default: all) into tests/e2e/vtrec/
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "e2e", "vtrec")

# Typing speed and how long the output must be quiet to count as settled.
QUIET = 0.5

TEXT = "".join("line %03d: the quick brown fox jumps over the lazy dog %s\n" % (i, "." * (i % 17))
               for i in range(1, 121))

def choose(entry):
    """The steps that pick `entry` of a vttest menu."""
    return [(["-l", entry], 0), (["Enter"], 1)]


# name: (command, [(keys for send-keys (a list: -l text or key names), settle)])
SESSIONS = {
    "bash": ("bash --norc --noprofile -i", [
        (["-l", "PS1='\\u$ '; PS1='$ '"], 0), (["Enter"], 1),
        (["-l", "printf 'a\\tbb\\tccc\\tdddd\\n'"], 0), (["Enter"], 1),
        (["-l", "ls -C"], 0), (["Enter"], 1),
        (["-l", "ls --color=always -l | head -5"], 0), (["Enter"], 1),
        (["-l", "ls --color=always"], 0), (["Enter"], 1),
        (["-l", "echo caf\u00e9 \u65e5\u672c \u2500\u2502"], 0), (["Enter"], 1),
        (["-l", "clear"], 0), (["Enter"], 1),
        (["-l", "echo cleared"], 0), (["Enter"], 1),
    ]),
    "vim": ("vim -u NONE -N -i NONE -n text.txt", [
        ([], 1),
        (["-l", "5GOnew line one"], 0), (["Escape"], 0), (["-l", "onew line two"], 0), (["Escape"], 1),
        (["-l", "10Gdd"], 0), (["-l", "3dd"], 1),
        (["C-f"], 1), (["C-d"], 1), (["C-e"], 0), (["C-e"], 1), (["C-b"], 1), (["C-y"], 1),
        (["-l", "G"], 1), (["-l", "gg"], 1),
        (["-l", ":q!"], 0), (["Enter"], 1),
    ]),
    "less": ("less -+F -+X text.txt", [
        ([], 1), (["Space"], 1), (["Space"], 1), (["-l", "b"], 1), (["-l", "k"], 0), (["-l", "k"], 1),
        (["-l", "j"], 1), (["-l", "G"], 1), (["-l", "g"], 1), (["-l", "q"], 1),
    ]),
    "top": ("top -d 2", [([], 2), (["-l", "q"], 1)]),
    "htop": ("htop -d 20", [([], 2), (["-l", "q"], 1)]),
    "dialog": ("dialog --msgbox 'Hello from dialog: a message box with a frame.' 10 40", [
        ([], 1), (["Enter"], 1),
    ]),
    # vttest's menu 1 (cursor movements) and menu 2 (screen features), each
    # screen; then back to the menu and out.
    "vttest": ("vttest", [
        ([], 1),
        (["-l", "1"], 0), (["Enter"], 1),
        (["Enter"], 1), (["Enter"], 1), (["Enter"], 1), (["Enter"], 1), (["Enter"], 1),
        (["-l", "2"], 0), (["Enter"], 1),
        (["Enter"], 1), (["Enter"], 1), (["Enter"], 1), (["Enter"], 1), (["Enter"], 1),
        (["Enter"], 1), (["Enter"], 1), (["Enter"], 1), (["Enter"], 1), (["Enter"], 1),
        (["Enter"], 1), (["Enter"], 1), (["Enter"], 1), (["Enter"], 1),
        (["-l", "0"], 0), (["Enter"], 1),
    ]),
    # menu 8 (VT102: insert and delete), its 80- and its 132-column pass
    "vttest8": ("vttest", [
        ([], 1),
        (["-l", "8"], 0), (["Enter"], 1),
    ] + [(["Enter"], 1)] * 14 + [
        (["-l", "0"], 0), (["Enter"], 1),
    ]),
    # menu 11.5 (ISO cursor movement: HPA, CBT, CHA, CHT, HPR, VPA, CNL,
    # CPL, VPR), each of its nine tests and back to its menu; then out
    "vttest11.5": ("vttest", [([], 1)] + [step for k in ("11", "5") for step in choose(k)]
                   + [step for k in range(1, 10) for step in choose(str(k)) + [(["Enter"], 1)]]
                   + [step for _ in range(3) for step in choose("0")]),
}


def settle(path, least):
    """Waits until the file `path` has not grown for QUIET seconds (and at
    least `least` seconds have passed); returns its length."""
    start = time.monotonic()
    size, since = -1, time.monotonic()
    while True:
        n = os.path.getsize(path) if os.path.exists(path) else 0
        now = time.monotonic()
        if n != size:
            size, since = n, now
        elif now - since >= QUIET and now - start >= least:
            return n
        time.sleep(0.05)


def record(name, work):
    cmd, steps = SESSIONS[name]
    sock = os.path.join(work, "tmux.sock")
    out = os.path.join(work, name + ".bin")

    def tmux(*args):
        subprocess.run(["tmux", "-u", "-S", sock, "-f", "/dev/null"] + list(args), check=True,
                       env=dict(os.environ, LANG="C.UTF-8"))

    prog = ("stty -echo; read x; stty echo; cd %s; exec env TERM=xterm-256color LANG=C.UTF-8 "
            "LC_ALL=C.UTF-8 HOME=%s LESS= LESSHISTFILE=- %s" % (work, work, cmd))
    tmux("new-session", "-d", "-s", "rec", "-x", "80", "-y", "24", "sh", "-c", prog)
    tmux("set-option", "-g", "status", "off")
    tmux("pipe-pane", "-O", "-t", "rec", "cat >> %s" % out)
    time.sleep(0.3)
    tmux("send-keys", "-t", "rec", "Enter")
    marks = []
    for keys, least in steps:
        if keys:
            tmux("send-keys", "-t", "rec", *keys)
        marks.append(settle(out, least))
    subprocess.run(["tmux", "-S", sock, "kill-server"], stderr=subprocess.DEVNULL)
    marks = sorted(set(m for m in marks if m > 0))
    os.makedirs(OUT, exist_ok=True)
    shutil.copy(out, os.path.join(OUT, name + ".bin"))
    with open(os.path.join(OUT, name + ".marks"), "w") as f:
        f.write("".join("%d\n" % m for m in marks))
    print("%s: %d bytes, %d marks" % (name, marks[-1] if marks else 0, len(marks)))


def main():
    names = sys.argv[1:] or list(SESSIONS)
    for name in names:
        work = tempfile.mkdtemp(prefix="vtrec.")
        try:
            with open(os.path.join(work, "text.txt"), "w") as f:
                f.write(TEXT)
            for i in range(24):
                open(os.path.join(work, "file%02d%s" % (i, ".sh" if i % 5 == 0 else ".txt")), "w").close()
            os.mkdir(os.path.join(work, "somedir"))
            os.chmod(os.path.join(work, "file00.sh"), 0o755)
            record(name, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
