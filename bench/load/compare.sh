#!/usr/bin/env bash
# Runs the same load mix against snowbound-server (sb_load) and against a Colyseus relay room,
# and prints both tables and their ratios. Colyseus is installed with npm into a scratch
# folder (not part of the tree, not a dependency of the game).
# Usage: bench/load/compare.sh [build dir] [seconds per step] [room counts...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
seconds=${2:-5}
shift 2 2>/dev/null || true
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(25 50 100)
scratch=${SB_BENCH_SCRATCH:-${TMPDIR:-/tmp}/snowbound-colyseus-bench}

mkdir -p "$scratch"
if [ ! -d "$scratch/node_modules/@colyseus/core" ]; then
  echo "== installing Colyseus into $scratch" >&2
  (cd "$scratch" && { [ -f package.json ] || npm init -y >/dev/null; } &&
   npm install --no-audit --no-fund @colyseus/core@0.16 @colyseus/ws-transport@0.16 colyseus.js@0.16 >&2)
fi
cp "$here/colyseus/relay-server.js" "$here/colyseus/bots.js" "$scratch/"

port=$(( 20000 + RANDOM % 20000 ))
node "$scratch/relay-server.js" "$port" > "$scratch/server.log" 2>&1 &
cpid=$!
trap 'kill $cpid 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q "listening on" "$scratch/server.log" && break; sleep 0.1; done

echo "== snowbound-server"
"$build/bench/load/sb_load" -s "$seconds" -k "${steps[@]}" | tee "$scratch/ours.txt"
echo "== Colyseus $(node -p "require('$scratch/node_modules/@colyseus/core/package.json').version") relay room"
node "$scratch/bots.js" "$cpid" "$port" "$seconds" "${steps[@]}" | tee "$scratch/theirs.txt"

echo "== ratio Colyseus / snowbound-server, per room count (above 1: we do better)"
awk 'FNR==NR { if ($1 ~ /^[0-9]+$/) { cpu[$1]=$7; p99[$1]=$6; mem[$1]=$8 } next }
     $1 ~ /^[0-9]+$/ && ($1 in cpu) {
       printf "  %4d rooms (%d players): server CPU per player x%.2f, p99 latency x%.2f, memory per player x%.1f\n",
              $1, $2, $7/cpu[$1], ($6/(p99[$1]>0?p99[$1]:1)), ($8/(mem[$1]>0?mem[$1]:1)) }' \
    "$scratch/ours.txt" "$scratch/theirs.txt"
