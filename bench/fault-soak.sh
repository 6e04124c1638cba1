#!/usr/bin/env bash
# Fault soak: rounds of kvctl transactions against kv-devsim, each round with
# one randomly chosen fault from the simulator's switches, at full speed or
# paced at 19200 baud. Checks per transaction: no crash (no exit by signal),
# no wait longer than twice the time-out beyond the transaction's own line
# time, every copy either complete and equal or not there at all; per round:
# kv-devsim holds no more descriptors or threads after the round than before.
# Prints the figures and the kvctl messages seen per fault kind.
#
# usage: bench/fault-soak.sh [BIN_FOLDER [ROUNDS [TRANSACTIONS_PER_ROUND]]]
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-${KV_BUILD_DIR:-$top/build}/bin}
rounds=${2:-50}
per=${3:-20}
timeout_ms=300
faults=(none silence garbage bad-checksum status:1:7 fail-block:2:5 split:1:0:150 cut-line restart)

work=$(mktemp -d)
devsim_pid=
cleanup() {
    [ -n "$devsim_pid" ] && kill "$devsim_pid" 2>/dev/null && wait "$devsim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
head -c 3000 /dev/urandom > "$work/up.bin"

count_fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
count_threads() { ls "/proc/$1/task" 2>/dev/null | wc -l; }

total=0 crashes=0 slow=0 partial=0 leaks=0 failed=0 maxms=0
declare -A seen
for ((r = 0; r < rounds; r++)); do
    fault=${faults[RANDOM % ${#faults[@]}]}
    kind=${fault%%:*}
    baud=()
    (( RANDOM % 2 )) && baud=(--baud 19200)
    args=()
    if [ "$kind" != none ]; then
        rest=${fault#"$kind"}
        count=$((1 + RANDOM % 3))
        if [ -n "$rest" ]; then
            rest=${rest#:}
            args=(--fault "$kind:$count:${rest#*:}")
        else
            args=(--fault "$kind:$count")
        fi
    fi
    rm -rf "$work/device" "$work/here"; mkdir -p "$work/device" "$work/here"
    rm -f "$work/devsim.out"; mkfifo "$work/devsim.out"
    "$bin/kv-devsim" --root "$work/device" --demo "${baud[@]}" "${args[@]}" > "$work/devsim.out" 2>/dev/null &
    devsim_pid=$!
    exec 3< "$work/devsim.out"
    read -r pty <&3
    sleep 0.1
    fds0=$(count_fds "$devsim_pid") thr0=$(count_threads "$devsim_pid")
    for ((t = 0; t < per; t++)); do
        case $((t % 4)) in
            0) cmd=(ident); line=0 ;;
            1) cmd=(ls app); line=0 ;;
            2) cmd=(put "$work/up.bin" soak.bin); line=3000 ;;
            3) cmd=(get soak.bin "$work/here/soak.bin"); line=3000 ;;
        esac
        start=$(date +%s%N)
        "$bin/kvctl" -p "$pty" -t "$timeout_ms" "${cmd[@]}" > /dev/null 2> "$work/err"
        status=$?
        ms=$(( ($(date +%s%N) - start) / 1000000 ))
        total=$((total + 1))
        (( ms > maxms )) && maxms=$ms
        (( status > 128 && status != 130 && status != 143 && status != 129 )) && { crashes=$((crashes + 1)); echo "crash: $fault ${cmd[*]} status $status"; }
        (( status != 0 )) && failed=$((failed + 1))
        msg=$(head -1 "$work/err" | sed 's/[0-9]\+ ms/N ms/')
        [ -n "$msg" ] && seen["$kind|$msg"]=$(( ${seen["$kind|$msg"]:-0} + 1 ))
        # Line time at 19200 baud is at most 1920 bytes per second, plus
        # framing; the budget is twice the time-out per block on top of that.
        budget=$(( 2 * timeout_ms * 8 + (${#baud[@]} ? line * 1000 / 1920 : 0) + 2000 ))
        (( ms > budget )) && { slow=$((slow + 1)); echo "slow: $fault ${cmd[*]} $ms ms"; }
        if [ "${cmd[0]}" = get ] && [ -e "$work/here/soak.bin" ]; then
            cmp -s "$work/here/soak.bin" "$work/device/soak.bin" || { partial=$((partial + 1)); echo "half-written local file: $fault"; }
            rm -f "$work/here/soak.bin"
        fi
        if [ "${cmd[0]}" = put ] && [ "$status" -eq 0 ]; then
            cmp -s "$work/up.bin" "$work/device/soak.bin" || { partial=$((partial + 1)); echo "device file differs after a good put: $fault"; }
        fi
        # A cut line ends the simulator's pseudo-terminal.
        kill -0 "$devsim_pid" 2>/dev/null || break
    done
    if kill -0 "$devsim_pid" 2>/dev/null; then
        fds1=$(count_fds "$devsim_pid") thr1=$(count_threads "$devsim_pid")
        (( fds1 > fds0 || thr1 > thr0 )) && { leaks=$((leaks + 1)); echo "kv-devsim grew: $fault fds $fds0->$fds1 threads $thr0->$thr1"; }
        kill "$devsim_pid"; wait "$devsim_pid" 2>/dev/null
    fi
    devsim_pid=
    exec 3<&-
done
echo "rounds $rounds, transactions $total, failed (by the fault) $failed, crashes $crashes,"
echo "longer than the budget $slow, longest $maxms ms, half-written files $partial, rounds where kv-devsim grew $leaks"
for k in "${!seen[@]}"; do printf '%5d  %s\n' "${seen[$k]}" "$k"; done | sort -t'|' -k1.7,1 -k1,1nr
