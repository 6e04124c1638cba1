#!/usr/bin/env bash
# kvctl put and kvctl get of one file against kv-devsim paced at 19200 baud,
# each timed as a whole process (open, identification, copy, close) and
# checked byte for byte, once per time-out given. The line carries at most
# 19200 / 10 = 1920 bytes per second; the figures are compared with that.
#
# usage: bench/kvctl-19200.sh [BIN_FOLDER [BYTES [TIMEOUT_MS...]]]
#   defaults: build/bin, 20000 bytes, time-outs 500 (kvctl's default) and
#   300 (the explorer's default document time-out)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-${KV_BUILD_DIR:-$top/build}/bin}
bytes=${2:-20000}
shift $(( $# > 2 ? 2 : $# ))
timeouts=("$@")
[ ${#timeouts[@]} -gt 0 ] || timeouts=(500 300)

work=$(mktemp -d)
devsim_pid=
cleanup() {
    [ -n "$devsim_pid" ] && kill "$devsim_pid" 2>/dev/null && wait "$devsim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/device" "$work/here"
head -c "$bytes" /dev/urandom > "$work/up.bin"

mkfifo "$work/devsim.out"
"$bin/kv-devsim" --root "$work/device" --baud 19200 > "$work/devsim.out" 2>/dev/null &
devsim_pid=$!
exec 3< "$work/devsim.out"
read -r pty <&3

now() { date +%s.%N; }
report() {  # direction timeout seconds ok
    awk -v d="$1" -v t="$2" -v s="$3" -v n="$bytes" -v ok="$4" 'BEGIN {
        rate = n / s
        printf "%-4s %6d bytes  time-out %4d ms  %7.2f s  %7.0f B/s  %5.1f %% of 1920 B/s  %s\n",
               d, n, t, s, rate, 100 * rate / 1920, ok }'
}

for t in "${timeouts[@]}"; do
    rm -f "$work/device/up.bin" "$work/here/up.bin"
    start=$(now)
    status=0
    "$bin/kvctl" -p "$pty" -t "$t" put "$work/up.bin" up.bin > /dev/null 2> "$work/put.err" || status=$?
    end=$(now)
    ok="exit $status"
    cmp -s "$work/up.bin" "$work/device/up.bin" && ok="$ok, byte-exact" || ok="$ok, DIFFERENT"
    report put "$t" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$ok"

    start=$(now)
    status=0
    (cd "$work/here" && "$bin/kvctl" -p "$pty" -t "$t" get up.bin > /dev/null 2> "$work/get.err") || status=$?
    end=$(now)
    ok="exit $status"
    cmp -s "$work/up.bin" "$work/here/up.bin" && ok="$ok, byte-exact" || ok="$ok, DIFFERENT"
    report get "$t" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$ok"
done
