#!/usr/bin/env bash
# snowbound-server against a Colyseus relay room in one interleaved run, the Colyseus room
# twice: as its users write it ("each": one send per message and recipient, at once) and with
# the per-tick batching snowbound-server uses ("batched": a recipient's messages of a tick in
# one send at the tick's end, a bot's messages of one turn of its loop in one send). At each
# room count ours, then both of theirs, every server pinned to the same core, with the same
# traffic mix (the one sb_load prints with --print-mix). Prints the rows per step, then for
# each peer the most players held on that core within the same p99 bound and the two ratios:
# players held, and the server's CPU-us per player and second at the largest step both held.
# (Colyseus relays over TCP, so what its loss column shows is messages still on their way when
# a step's window closed.) The Colyseus packages are the tree's (bench/load/colyseus, installed
# by scripts/setup from its lockfile).
# Usage: bench/load/compare.sh [build dir] [seconds per step] [room counts...]
# Environment: SB_SERVER_CPU (7), SB_BOT_CPUS (0-6), SB_P99_BOUND (30 ms), SB_TICK_MS (20, ours
# and the batched room's), SB_NICE (niceness of the servers and the bots, -10 as root by
# default, so that builds on the same cores do not decide the figures), SB_SERVER (another
# snowbound-server binary).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
seconds=${2:-8}
shift 2 2>/dev/null || true
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(13 25 38 50 75 100 125 150 200 250 300)
cpu=${SB_SERVER_CPU:-7}
bots=${SB_BOT_CPUS:-0-6}
bound=${SB_P99_BOUND:-30}
tick=${SB_TICK_MS:-20}
peer="$here/colyseus"
load=("$build/bench/load/sb_load")
[ -n "${SB_SERVER:-}" ] && load+=(--server "$SB_SERVER")
# Our kernel share from perf where it is there (/proc's split is aliased by a tick; Colyseus's
# comes from /proc, which its batched room's 20 ms interval aliases too: read it as a hint).
ours_split=()
command -v perf > /dev/null && ours_split=(--perf-split)
nice=${SB_NICE:-$([ "$(id -u)" -eq 0 ] && echo -10 || echo 0)}

if [ ! -d "$peer/node_modules/@colyseus/core" ] || ! command -v node > /dev/null; then
  echo "compare.sh: the Colyseus peer's packages are missing; run scripts/setup" >&2
  exit 2
fi
mix=$("${load[@]}" --print-mix)
version=$(node -p "require('$peer/node_modules/@colyseus/core/package.json').version")
log=$(mktemp "${TMPDIR:-/tmp}/sb-compare.XXXXXX")
trap 'rm -f "$log"' EXIT

echo "== load average $(cut -d' ' -f1-3 /proc/loadavg); every server on core $cpu, bots on $bots, niceness $nice"
echo "== mix $mix; snowbound-server tick $tick ms; Colyseus $version relay room, each and batched (tick $tick ms)"
printf "%-9s %s\n" "" " rooms players  relayed/s  p50 ms  p99 ms   CPU % plr/core dgIn/plr dgOut/plr  Bin/plr Bout/plr  loss % CPUus/plr kernel %"
names=(ours each batched)
declare -A best=([ours]=0 [each]=0 [batched]=0) broken=([ours]=0 [each]=0 [batched]=0)
declare -A cpu_at  # "<name> <players>" -> CPU-us per player-second of a step within the bound
rows() { grep -E '^ +[0-9]+ +[0-9]+ |saturated|server memory' || true; }
held() {  # a row within the bound (ours also with loss < 0.1 %): its players and CPU-us per player-second
  awk -v b="$bound" -v udp="$1" '/^ +[0-9]+ +[0-9]+ / { if ($5 < b && (!udp || $12 < 0.1)) print $2, $13 }'
}
run_peer() {  # mode rooms
  local port=$(( 20000 + RANDOM % 20000 )) cpid
  taskset -c "$cpu" nice -n "$nice" node "$peer/relay-server.js" "$port" "$1" "$tick" > "$log" 2>&1 &
  cpid=$!
  for _ in $(seq 50); do grep -q "listening on" "$log" && break; sleep 0.1; done
  taskset -c "$bots" nice -n "$nice" node "$peer/bots.js" "$cpid" "$port" "$seconds" "$mix" "$2" "$1" || true
  kill "$cpid" 2> /dev/null || true
  wait "$cpid" 2> /dev/null || true
}
for k in "${steps[@]}"; do
  for name in "${names[@]}"; do
    [ "${broken[$name]}" -eq 1 ] && continue
    if [ "$name" = ours ]; then
      row=$(taskset -c "$bots" nice -n "$nice" "${load[@]}" "${ours_split[@]}" --server-cpus "$cpu" --tick-ms "$tick" \
        -s "$seconds" -k "$k" | rows)
    else
      row=$(run_peer "$name" "$k" | rows)
    fi
    printf "%-9s %s\n" "$name" "$row"
    read -r p c <<< "$(echo "$row" | held "$([ "$name" = ours ] && echo 1 || echo 0)")" || true
    if [ -n "${p:-}" ]; then
      [ "$p" -gt "${best[$name]}" ] && best[$name]=$p
      cpu_at["$name $p"]=$c
    else
      broken[$name]=1  # past its bound: larger steps only take long to fail
    fi
  done
done
echo "== players on one core within p99 < $bound ms (ours with loss < 0.1 %): snowbound-server ${best[ours]}, Colyseus as written ${best[each]}, Colyseus batched ${best[batched]}"
for name in each batched; do
  theirs=${best[$name]}
  if [ "$theirs" -eq 0 ]; then
    echo "== against Colyseus $name: it held no step within the bound"
    continue
  fi
  # CPU per player at the largest step both held (theirs, when ours held it too).
  ours_cpu=${cpu_at["ours $theirs"]:-}
  their_cpu=${cpu_at["$name $theirs"]:-}
  awk -v a="${best[ours]}" -v b="$theirs" -v oc="$ours_cpu" -v tc="$their_cpu" -v n="$name" 'BEGIN {
    printf "== against Colyseus %s: %.1f times the players per core", n, a / b
    if (oc > 0 && tc > 0) printf "; at %d players, %.1f against %.1f CPU-us per player-second: %.1f times less CPU per player", b, oc, tc, tc / oc
    printf "\n" }'
done
