#!/usr/bin/env bash
# snowbound-server against a Colyseus relay room in one interleaved run: at each room count
# ours, then theirs, each server pinned to the same core, with the same traffic mix (the one
# sb_load prints with --print-mix). Prints both rows per step, the most players each held on
# that core within the same p99 bound, and the ratio. (Colyseus relays over TCP, so what its
# loss column shows is messages still on their way when a step's window closed.)
# Colyseus comes from the npm registry into a scratch folder (not part of the tree, not a
# dependency of the game); node and npm are Debian's, installed here when missing.
# Usage: bench/load/compare.sh [build dir] [seconds per step] [room counts...]
# Environment: SB_SERVER_CPU (7), SB_BOT_CPUS (0-6), SB_P99_BOUND (30 ms), SB_TICK_MS (20),
# SB_BENCH_SCRATCH (the scratch folder), SB_NICE (niceness of both servers and the bots, -10
# as root by default, so that builds on the same cores do not decide the figures).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
seconds=${2:-8}
shift 2 2>/dev/null || true
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(13 25 38 50 75 125 250 313)
cpu=${SB_SERVER_CPU:-7}
bots=${SB_BOT_CPUS:-0-6}
bound=${SB_P99_BOUND:-30}
tick=${SB_TICK_MS:-20}
scratch=${SB_BENCH_SCRATCH:-${TMPDIR:-/tmp}/snowbound-colyseus-bench}
load="$build/bench/load/sb_load"
nice=${SB_NICE:-$([ "$(id -u)" -eq 0 ] && echo -10 || echo 0)}

if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
  echo "== installing Debian's nodejs and npm" >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q nodejs npm >&2
fi
mkdir -p "$scratch"
if [ ! -d "$scratch/node_modules/@colyseus/core" ]; then
  echo "== installing Colyseus into $scratch" >&2
  (cd "$scratch" && { [ -f package.json ] || npm init -y > /dev/null; } &&
    npm install --no-audit --no-fund @colyseus/core@0.16 @colyseus/ws-transport@0.16 \
      colyseus.js@0.16 >&2)
fi
cp "$here/colyseus/relay-server.js" "$here/colyseus/bots.js" "$scratch/"
mix=$("$load" --print-mix)
version=$(node -p "require('$scratch/node_modules/@colyseus/core/package.json').version")

echo "== load average $(cut -d' ' -f1-3 /proc/loadavg); both servers on core $cpu, bots on $bots, niceness $nice"
echo "== mix $mix; snowbound-server tick $tick ms; Colyseus $version relay room"
printf "%-9s %s\n" "" " rooms players  relayed/s  p50 ms  p99 ms   CPU % plr/core dgIn/plr dgOut/plr  Bin/plr Bout/plr  loss %"
ours_best=0 theirs_best=0 theirs_broken=0
held() {  # a row within the bound: its players, else nothing
  awk -v b="$bound" '/^ +[0-9]+ +[0-9]+ / { if ($5 < b) print $2 }'
}
for k in "${steps[@]}"; do
  row=$(taskset -c "$bots" nice -n "$nice" "$load" --server-cpus "$cpu" --tick-ms "$tick" -s "$seconds" -k "$k" |
    grep -E '^ +[0-9]+ +[0-9]+ |saturated|server memory' || true)
  printf "%-9s %s\n" "ours" "$row"
  p=$(echo "$row" | held)
  [ -n "$p" ] && [ "$p" -gt "$ours_best" ] && ours_best=$p
  [ "$theirs_broken" -eq 1 ] && continue
  port=$(( 20000 + RANDOM % 20000 ))
  taskset -c "$cpu" nice -n "$nice" node "$scratch/relay-server.js" "$port" > "$scratch/server.log" 2>&1 &
  cpid=$!
  for _ in $(seq 50); do grep -q "listening on" "$scratch/server.log" && break; sleep 0.1; done
  row=$(taskset -c "$bots" nice -n "$nice" node "$scratch/bots.js" "$cpid" "$port" "$seconds" "$mix" "$k" || true)
  kill "$cpid" 2> /dev/null || true
  wait "$cpid" 2> /dev/null || true
  printf "%-9s %s\n" "Colyseus" "$(echo "$row" | grep -E '^ +[0-9]+ +[0-9]+ |saturated|server memory' || true)"
  p=$(echo "$row" | held)
  if [ -n "$p" ]; then
    [ "$p" -gt "$theirs_best" ] && theirs_best=$p
  else
    theirs_broken=1  # past its bound: larger steps only take long to fail
  fi
done
echo "== players on one core within p99 < $bound ms: snowbound-server $ours_best, Colyseus $theirs_best"
if [ "$theirs_best" -gt 0 ]; then
  awk -v a="$ours_best" -v b="$theirs_best" 'BEGIN { printf "== ratio: %.1f times the players per core\n", a / b }'
fi
