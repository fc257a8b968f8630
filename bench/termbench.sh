#!/usr/bin/env bash
# termbench.sh - benchmark serial terminal programs side by side (Linux; bash 5, tmux>=3.2,
# socat, perl, stty, ps, awk, cmp; openssl optional).
# Each program is the only process of a detached 80x25 tmux session (status off);
# its "serial device" {dev} is one end of a socat pty pair, the harness owns the other.
#   termbench.sh [--mib 8] [--runs 5] [--idle 10] [--keys 50] [--poll 0.02] [--keep]
#         [--tests flood,idle,keys,drops] [--floods text,rand] [--peers]
#         [--prog NAME 'CMD {dev}' [--log 'CMD {dev} {log}'] [--settle]]...
# A flood ends when its last line is on the screen; for a program marked --settle (a hex
# view, where no line shows as text) when the screen last changed before it stood still
# for half a second after the writer was done.
# Placeholders: {dev} device, {log} log file (drop check), {work} scratch dir
# ({work}/screenrc = startup_message off, logfile flush 1). No --prog, or --peers: cat
# baseline + picocom, tio, minicom, screen first (ratios are to the first program).
# Rounds interleave the programs; the table gives medians over rounds.
set -u; export LC_ALL=C.UTF-8 LANG=C.UTF-8
MIB=8 RUNS=5 IDLE=10 KEYS=50 POLL=0.02 TIMEOUT=300 TESTS=flood,idle,keys,drops KEEP=0 PEERS=0
FLOODS=text,rand SETTLE_US=500000 NAMES=() CMDS=() LOGS=() SETTLES=() CUR_SETTLE=0
while (($#)); do case $1 in
  --mib) MIB=$2;; --runs) RUNS=$2;; --idle) IDLE=$2;; --keys) KEYS=$2;; --poll) POLL=$2;;
  --tests) TESTS=$2;; --timeout) TIMEOUT=$2;; --keep) KEEP=1; shift; continue;;
  --peers) PEERS=1; shift; continue;;
  --floods) FLOODS=$2;;
  --prog) NAMES+=("$2"); CMDS+=("$3"); LOGS+=(""); SETTLES+=(0); shift;;
  --log) ((${#LOGS[@]})) || exit 2; LOGS[${#LOGS[@]}-1]=$2;;
  --settle) ((${#SETTLES[@]})) || exit 2; SETTLES[${#SETTLES[@]}-1]=1; shift; continue;;
  *) sed -n '2,15p' "$0"; exit 2;; esac; shift 2; done
for t in tmux socat perl stty ps awk cmp; do command -v $t >/dev/null || { echo "need $t" >&2; exit 2; }; done
WORK=$(mktemp -d /tmp/tb.XXXXXX); mkdir "$WORK/home"; HZ=$(getconf CLK_TCK)
printf 'startup_message off\nlogfile flush 1\n' >"$WORK/screenrc"
CATCMD="sh -c 'stty raw -echo; stty -F {dev} raw -echo; cat {dev} & exec cat >{dev}'"
if ((${#NAMES[@]} == 0 || PEERS)); then NAMES=(cat picocom tio minicom screen "${NAMES[@]}")
  SETTLES=(0 0 0 0 0 "${SETTLES[@]}")
  CMDS=("$CATCMD" "picocom -q -b 115200 {dev}" "tio -b 115200 {dev}"
        "minicom -o -c off -b 115200 -D {dev}" "screen {dev} 115200" "${CMDS[@]}")
  LOGS=("sh -c 'stty raw -echo; stty -F {dev} raw -echo; tee {log} <{dev} & exec cat >{dev}'" "picocom -q -b 115200 -g {log} {dev}"
        "tio -b 115200 -l --log-file {log} {dev}" "minicom -o -c off -b 115200 -D {dev} -C {log}"
        "screen -c {work}/screenrc -L -Logfile {log} {dev} 115200" "${LOGS[@]}"); fi
have() { [[ ",$TESTS," == *",$1,"* ]]; }
say() { printf '[%s] %s\n' "$(date +%T)" "$*" >&2; }
now() { echo "${EPOCHREALTIME/[,.]/}"; }                       # microseconds
TM() { tmux -S "$WORK/tmux.sock" "$@"; }
tree() { ps -e -o pid=,ppid= | awk -v r="$1" '{p[$1]=$2} END{n=1;q[1]=r;print r
  for(i=1;i<=n;i++)for(c in p)if(p[c]==q[i]){q[++n]=c;print c}}'; }   # pid + descendants
ticks() { local s=0 p st f; for p; do { st=$(</proc/$p/stat); } 2>/dev/null || continue
  st=${st##*) }; read -ra f <<<"$st"; ((s += f[11]+f[12]+f[13]+f[14])); done; echo $s; }
wakes() { local s=0 p v; for p; do v=$(awk '/^voluntary_ctxt/{print $2}' /proc/$p/status 2>/dev/null)
  ((s += ${v:-0})); done; echo $s; }
live() { local st; { st=$(</proc/$1/stat); } 2>/dev/null || return 1; st=${st##*) }; [[ ${st%% *} != Z ]]; }
killpids() { local p a i; (($#)) || return 0; kill -TERM "$@" 2>/dev/null
  for i in {1..20}; do a=0; for p; do live $p && a=1; done
    ((a)) || return 0; sleep 0.05; done; kill -KILL "$@" 2>/dev/null; return 0; }
TMUX_PID="" SOCAT_PID="" PANE_PID="" SESS="" BG=() OUT=""
stop_env() { local t=(); [[ -n $PANE_PID ]] && mapfile -t t < <(tree "$PANE_PID")
  ((${#t[@]})) && killpids "${t[@]}"; [[ -n $SESS ]] && TM kill-session -t "$SESS" 2>/dev/null
  ((${#BG[@]})) && { killpids "${BG[@]}"; wait "${BG[@]}" 2>/dev/null; }
  [[ -n $SOCAT_PID ]] && { killpids $SOCAT_PID; wait $SOCAT_PID 2>/dev/null; }
  PANE_PID="" SESS="" SOCAT_PID="" BG=(); }
cleanup() { stop_env; [[ -n $TMUX_PID ]] && { killpids $TMUX_PID; wait $TMUX_PID 2>/dev/null; }
  ((KEEP)) || rm -rf "$WORK"; }
trap cleanup EXIT; trap 'exit 130' INT TERM HUP
printf 'set -g status off\nset -g history-limit 2000\n' >"$WORK/tmux.conf"
HOME=$WORK/home tmux -S "$WORK/tmux.sock" -f "$WORK/tmux.conf" -D </dev/null >/dev/null 2>&1 &
TMUX_PID=$!                                          # -D: not daemonized, so the PID is ours
for i in {1..100}; do [[ -S $WORK/tmux.sock ]] && break; sleep 0.05; done
TM set-environment -g HOME "$WORK/home" || exit 1
# payloads: numbered CRLF text lines (24-79 cols) and AES-CTR pseudo-random bytes, + sentinel
BYTES=$((MIB << 20)) TOK_T=END-OF-TEXT-FLOOD-$$ TOK_R=END-OF-RAND-FLOOD-$$
awk -v n=$BYTES 'BEGIN{for(c=33;c<127;c++)b=b sprintf("%c",c);b=b b
  for(i=1;t<n;i++){l=sprintf("%07d %s\r\n",i,substr(b,1+i%37,14+(i*7919)%57));printf "%s",l;t+=length(l)}}' |
  head -c $BYTES >"$WORK/text.bin"
if command -v openssl >/dev/null; then openssl enc -aes-128-ctr -nosalt -pass pass:tb -pbkdf2 </dev/zero 2>/dev/null
else cat /dev/urandom; fi | head -c $BYTES >"$WORK/rand.bin"
{ cat "$WORK/text.bin"; printf '\r\n%s\r\n' $TOK_T; } >"$WORK/text.pay"
# random: end strings (CAN ST BEL) and printer mode, SI, G0=ASCII, SGR 0, RIS, then sentinel
{ cat "$WORK/rand.bin"; printf '\030\033\\\007\033[4i\017\033(B\033[0m\033c\r\n%s\r\n' $TOK_R; } >"$WORK/rand.pay"
LINE_RE='^[0-9]{7} [!-~]+'$'\r''?$'; TEXT_LINES=$(grep -acE "$LINE_RE" "$WORK/text.pay")
SEQ=0
start_env() {  # $1 command template -> DEV PEER SESS PANE_PID PANE_TTY RUN
  local c i p ok=0; SEQ=$((SEQ+1)); RUN=$WORK/r$SEQ; mkdir "$RUN"
  socat pty,raw,echo=0,link="$RUN/dev" pty,raw,echo=0,link="$RUN/peer" 2>"$RUN/socat.log" & SOCAT_PID=$!
  for i in {1..100}; do [[ -e $RUN/dev && -e $RUN/peer ]] && break; sleep 0.05; done
  DEV=$(readlink -f "$RUN/dev"); PEER=$(readlink -f "$RUN/peer")
  [[ -c $DEV && -c $PEER ]] || { say "socat failed"; return 1; }
  stty -F "$PEER" raw -echo; cat "$PEER" >/dev/null & BG+=($!)   # drain what the program sends
  c=${1//\{dev\}/$DEV}; c=${c//\{log\}/$RUN/log}; c=${c//\{work\}/$WORK}; SESS=s$SEQ
  TM new-session -d -s $SESS -x 80 -y 25 "exec $c" || return 1
  PANE_PID=$(TM display -p -t $SESS '#{pane_pid}'); PANE_TTY=$(TM display -p -t $SESS '#{pane_tty}')
  for i in {1..100}; do for p in $(tree "$PANE_PID"); do
      ls -l /proc/$p/fd 2>/dev/null | grep -q " $DEV\$" && { ok=1; break 2; }; done; sleep 0.05; done
  ((ok)) || { say "no process opened $DEV: $(TM capture-pane -p -t $SESS 2>/dev/null | head -2)"; return 1; }
  sleep 1; [[ $(TM display -p -t $SESS '#{pane_width}x#{pane_height}') == 80x25 ]] || say "pane not 80x25"
  [[ -n ${TB_DISMISS:-} ]] && { TM send-keys -t $SESS "$TB_DISMISS"; sleep 0.5; }; return 0; }
unbg() { local x k=(); for x in "${BG[@]}"; do [[ $x != "$1" ]] && k+=("$x"); done; BG=("${k[@]}"); }
bgwait() { "$@" & local p=$! rc; BG+=($p); wait $p; rc=$?; unbg $p; return $rc; }  # a trapped signal ends wait
flood() {  # $1 payload $2 sentinel -> OUT="wall writer cpu tmuxcpu" (s) or fail
  local t c0 c1 x0 x1 t0 n scr tw="" te="" w; mapfile -t t < <(tree "$PANE_PID")
  local last="" changed=0
  c0=$(ticks "${t[@]}"); x0=$(ticks $TMUX_PID); t0=$(now); cat "$1" >"$PEER" & w=$!; BG+=($w)
  while n=$(now); ((n - t0 < TIMEOUT * 1000000)); do
    [[ -z $tw ]] && ! kill -0 $w 2>/dev/null && tw=$n
    scr=$(TM capture-pane -p -t $SESS 2>/dev/null) || break          # session gone: stop
    if ((CUR_SETTLE)); then [[ $scr != "$last" ]] && { last=$scr; changed=$n; }
      [[ -n $tw ]] && ((n - changed > SETTLE_US)) && { te=$changed; break; }
    else [[ $scr == *"$2"* ]] && { te=$n; break; }; fi; sleep $POLL; done
  mapfile -t t < <(tree "$PANE_PID"); c1=$(ticks "${t[@]}"); x1=$(ticks $TMUX_PID)
  kill $w 2>/dev/null; wait $w 2>/dev/null; unbg $w; OUT=fail; [[ -z $te ]] && return
  OUT=$(awk -v a=$t0 -v w=${tw:-$te} -v e=$te -v c=$((c1-c0)) -v x=$((x1-x0)) -v hz=$HZ \
    'BEGIN{printf "%.3f %.3f %.2f %.2f\n",(e-a)/1e6,(w-a)/1e6,c/hz,x/hz}'); }
idle() { local t c0 v0; mapfile -t t < <(tree "$PANE_PID"); c0=$(ticks "${t[@]}"); v0=$(wakes "${t[@]}")
  bgwait sleep $IDLE; mapfile -t t < <(tree "$PANE_PID")
  OUT=$(awk -v c=$(($(ticks "${t[@]}")-c0)) -v v=$(($(wakes "${t[@]}")-v0)) -v hz=$HZ 'BEGIN{printf "%.2f %d\n",c/hz,v}'); }
keys() {  # OUT="tmux_ms sti_ms lost": key by tmux send-keys / by TIOCSTI into the pane tty -> read on peer
  ((${#BG[@]})) && { killpids "${BG[@]}"; wait "${BG[@]}" 2>/dev/null; BG=(); }   # stop the drainer
  OUT="nan nan fail"; bgwait perl -MTime::HiRes=time,sleep -e '
    my ($peer,$ptty,$sock,$sess,$n)=@ARGV; open(my $P,"+<",$peer) or die; open(my $T,"+<",$ptty) or die;
    my $rin=""; vec($rin,fileno($P),1)=1; my ($buf,%t,$lost);
    my $drain=sub{ while(select(my $r=$rin,undef,undef,0.1)>0){ sysread($P,$buf,4096) or last } }; $drain->();
    for my $i (0..$n-1) { for my $m ("tmux","sti") {
      my $ch=chr(97+$i%26); my $pid=0; my $t0=time; my $got=""; my $ok=0;
      if($m eq "tmux"){ $pid=fork(); if(!$pid){ exec("tmux","-S",$sock,"send-keys","-t",$sess,"-l",$ch); exit 127 } }
      else { my $c=$ch; ioctl($T,0x5412,$c) or die "TIOCSTI: $!" }
      while((my $left=2-(time-$t0))>0){ last unless select(my $r=$rin,undef,undef,$left)>0;
        sysread($P,$buf,256) or last; $got.=$buf; if(index($got,$ch)>=0){$ok=1;last} }
      my $t1=time; waitpid($pid,0) if $pid; if($ok){push @{$t{$m}},($t1-$t0)*1000} else {$lost++}
      sleep(0.02+rand(0.02)); $drain->() if length($got)>1; } }
    sub med{ my @s=sort{$a<=>$b}@_; return "nan" unless @s; ($s[int($#s/2)]+$s[int(($#s+1)/2)])/2 }
    printf "%.3f %.3f %d\n", med(@{$t{tmux}}), med(@{$t{sti}}), $lost//0;
  ' "$PEER" "$PANE_TTY" "$WORK/tmux.sock" $SESS $KEYS >"$RUN/keys.out" 2>"$RUN/keys.err" && OUT=$(<"$RUN/keys.out"); }
drops() {  # $1 payload $2 sentinel $3 raw file -> OUT="logbytes identical intactlines"
  local lf=$RUN/log same=no lines=-; flood "$1" "$2"; [[ $OUT == fail ]] && { OUT="fail - -"; return; }
  bgwait sleep 1.5; [[ -f $lf ]] || { OUT="nolog - -"; return; }     # 1.5 s: let the log be flushed
  cmp -s -n $BYTES "$3" "$lf" && same=yes; [[ $3 == *text.bin ]] && lines=$(grep -acE "$LINE_RE" "$lf")
  OUT="$(stat -c %s "$lf") $same $lines"; }
declare -A R; add() { R[$1,$2]+="$3 "; }
med() { tr ' ' '\n' | grep -E '^[0-9.]+$' | sort -g | awk '{v[++n]=$1}
  END{if(!n){print "-";exit} printf "%.4g\n", (n%2)?v[(n+1)/2]:(v[n/2]+v[n/2+1])/2}'; }
say "work $WORK; $MIB MiB per payload, $TEXT_LINES text lines; $RUNS rounds"
N=${#NAMES[@]}
for ((r = 1; r <= RUNS; r++)); do for ((i = 0; i < N; i++)); do nm=${NAMES[i]} CUR_SETTLE=${SETTLES[i]:-0}
  if have flood; then for k in ${FLOODS//,/ }; do tok=$TOK_T; [[ $k == rand ]] && tok=$TOK_R
      if start_env "${CMDS[i]}"; then flood "$WORK/$k.pay" $tok; o=$OUT; else o=fail; fi; stop_env
      say "round $r $nm flood-$k: $o (wall writer cpu tmux)"; read -r a b c d <<<"$o"
      add $nm ${k}_wall $a; add $nm ${k}_wr "${b:-}"; add $nm ${k}_cpu "${c:-}"; add $nm ${k}_tmux "${d:-}"; done; fi
  if have idle && start_env "${CMDS[i]}"; then idle; o=$OUT; say "round $r $nm idle: $o (cpu wakeups)"
    read -r a b <<<"$o"; add $nm idle_cpu $a; add $nm idle_wake $b; fi; stop_env
  if have keys && start_env "${CMDS[i]}"; then keys; o=$OUT; say "round $r $nm keys: $o (tmux sti lost)"
    read -r a b c <<<"$o"; add $nm key_tmux $a; add $nm key_sti $b; add $nm key_lost $c; fi; stop_env
done; done
if have drops; then for ((i = 0; i < N; i++)); do nm=${NAMES[i]}; [[ -n ${LOGS[i]:-} ]] || continue
  for k in text rand; do tok=$TOK_T; [[ $k == rand ]] && tok=$TOK_R
    start_env "${LOGS[i]}" && { drops "$WORK/$k.pay" $tok "$WORK/$k.bin"; R[$nm,drop_$k]=$OUT; }; stop_env
    say "$nm drops-$k: ${R[$nm,drop_$k]:-fail}"; done; done; fi
printf '\n%s MiB per flood; medians of %s rounds; cpu = user+sys of program tree, tmx = tmux server cpu (s)\n' $MIB $RUNS
F='%-10s %8s %7s %7s %6s | %8s %7s %7s %6s | %5s %5s | %6s %6s %4s\n'
printf "$F" program txt_wall txt_wr txt_cpu txt_tmx rnd_wall rnd_wr rnd_cpu rnd_tmx idleC wakes key_tmx key_sti lost
for nm in "${NAMES[@]}"; do row=(); for m in text_wall text_wr text_cpu text_tmux rand_wall rand_wr rand_cpu \
    rand_tmux idle_cpu idle_wake key_tmux key_sti; do row+=("$(med <<<"${R[$nm,$m]:-}")"); done
  printf "$F" "$nm" "${row[@]}" "$(tr ' ' '\n' <<<"${R[$nm,key_lost]:-}" | awk '{s+=$1} END{print s+0}')"; done
b=${NAMES[0]}; printf '\nwall / %s wall, median of per-round ratios:' $b
for nm in "${NAMES[@]:1}"; do for k in text rand; do read -ra A <<<"${R[$b,${k}_wall]:-}"; read -ra B <<<"${R[$nm,${k}_wall]:-}"
    rs=$(for ((j = 0; j < ${#A[@]} && j < ${#B[@]}; j++)); do awk -v a=${A[j]} -v b=${B[j]} \
      'BEGIN{if(a+0>0&&b+0>0)printf "%.2f ",b/a}'; done); printf ' %s/%s=%s' $nm $k "$(med <<<"$rs")"; done; done; echo
if have drops; then printf '\ndrops (one run with logging; sent %s bytes, %s numbered lines): log bytes, identical, intact lines\n' $BYTES $TEXT_LINES
  for nm in "${NAMES[@]}"; do printf '%-10s text: %-26s rand: %s\n' $nm "${R[$nm,drop_text]:-n/a}" "${R[$nm,drop_rand]:-n/a}"; done; fi
