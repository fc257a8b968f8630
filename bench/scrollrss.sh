#!/usr/bin/env bash
# scrollrss.sh - rq5term's resident memory with its scrollback empty and
# full: for each limit, the program in a tmux pane on a socat pty pair, its
# RSS before and after 200,000 lines of text (more than any limit keeps).
#   bench/scrollrss.sh [BIN] [LIMIT ...]   (BIN: build-bench/rq5term;
#   LIMIT: 0 10000 99999)
# SBCOLS=200 makes the pane that wide (and the terminal VT mode, which uses
# it); SBEMU=vt chooses VT mode at 80 columns too; SBFULL=1 makes every line
# fill its row (rows are kept at their used length: the worst case).
set -u
bin=${1:-build-bench/rq5term}
shift || true
cols=${SBCOLS:-80}
emu=${SBEMU:-ansi}
((cols > 80)) && emu=vt
full=${SBFULL:-0}
limits=("$@")
((${#limits[@]})) || limits=(0 10000 99999)
bin=$(readlink -f "$bin")
work=$(mktemp -d /tmp/sbrss.XXXXXX)
sock=$work/tmux.sock
socat_pid=""
end() {
    tmux -S "$sock" kill-server 2>/dev/null
    [[ -n $socat_pid ]] && kill "$socat_pid" 2>/dev/null
    rm -rf "$work"
}
trap end EXIT
rss() { awk '/VmRSS/{print $2}' "/proc/$1/status"; }
echo "columns $cols, emulation $emu, lines filling the row: $full"
printf '%-8s %12s %12s %14s\n' limit rss_empty_kB rss_full_kB bytes_per_row
for n in "${limits[@]}"; do
    socat pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" 2>/dev/null &
    socat_pid=$!
    for _ in {1..100}; do [[ -e $work/a && -e $work/b ]] && break; sleep 0.05; done
    tmux -S "$sock" -f /dev/null new-session -d -s t -x "$cols" -y 25 \
        "exec env RQ5TERM_COM1=$work/a RQ5TERM_COM2= RQ5TERM_COM3= RQ5TERM_COM4= RQ5TERM_SCROLLBACK=$n RQ5TERM_EMULATION=$emu $bin"
    pid=$(tmux -S "$sock" display -p -t t '#{pane_pid}')
    for _ in {1..100}; do tmux -S "$sock" capture-pane -p -t t | grep -q 'Alt-H:Help' && break; sleep 0.05; done
    tmux -S "$sock" send-keys -t t Space
    sleep 0.5
    r0=$(rss "$pid")
    stty -F "$work/b" raw -echo
    cat "$work/b" >/dev/null 2>&1 &
    awk -v cols="$cols" -v full="$full" 'BEGIN{
        t = "the quick brown fox jumps over the lazy dog, 0123456789"
        if (full) { while (length(t) < cols - 9) t = t " " t; t = substr(t, 1, cols - 9) }
        for (i = 1; i <= 200000; i++) printf "%07d %s\r\n", i, t }' >"$work/b"
    for _ in {1..200}; do tmux -S "$sock" capture-pane -p -t t | grep -q '^0200000 ' && break; sleep 0.05; done
    r1=$(rss "$pid")
    printf '%-8s %12s %12s %14s\n' "$n" "$r0" "$r1" \
        "$(awk -v a="$r0" -v b="$r1" -v n="$n" 'BEGIN{print n ? int((b-a)*1024/n) : "-"}')"
    tmux -S "$sock" kill-server 2>/dev/null
    kill "$socat_pid" 2>/dev/null
    wait "$socat_pid" 2>/dev/null
    rm -f "$work/a" "$work/b"
done
