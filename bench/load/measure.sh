#!/usr/bin/env bash
# The room server's figures per operating point, as medians of three runs of the load tool
# with the game's mix: players per core within 10 and 30 ms at the 99th percentile (loss below
# 0.1 %), datagrams and bytes per player each way, server memory per player; then shards on
# several cores of one process, and two processes sharing one Redis room directory.
# It prints figures; it never fails on one.
#
# Usage: bench/load/measure.sh [build dir]
# Environment: SB_SERVER_CPUS (cores for the server, default 7,8,9,10: the first for one
# shard), SB_BOT_CPUS (default 0-6), SB_RUNS (3), SB_SECONDS (8 per step), SB_SKIP (any of
# ticks shards redis, space-separated, to leave out), SB_NICE (the niceness of the server and
# the bots, default -10 as root: on a machine whose cores are busy with builds the measured
# processes still get their cores; 0 to leave it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
nice=${SB_NICE:-$([ "$(id -u)" -eq 0 ] && echo -10 || echo 0)}
load=(nice -n "$nice" "$build/bench/load/sb_load")
server_cpus=${SB_SERVER_CPUS:-7,8,9,10}
one_cpu=${server_cpus%%,*}
bot_cpus=${SB_BOT_CPUS:-0-6}
runs=${SB_RUNS:-3}
seconds=${SB_SECONDS:-8}
skip=" ${SB_SKIP:-} "
out=$(mktemp -d "${TMPDIR:-/tmp}/sb-measure.XXXXXX")
trap 'rm -rf "$out"' EXIT

median() { sort -g | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]; else print "-"}'; }
echo "== load average: $(cut -d' ' -f1-3 /proc/loadavg); server on cores $server_cpus, bots on $bot_cpus, niceness $nice"

# The figures of the largest step of a run that kept p99 below 30 ms with loss below 0.1 %:
# datagrams in/out, bytes in/out, memory (per player), CPU %, players.
reference() {
  awk '/^ +[0-9]+ +[0-9]+ / { row=$0; ok=($5 < 30 && $12 < 0.1) }
       /server memory/ { if (ok) { split(row, f); best=f[8] " " f[9] " " f[10] " " f[11] " " $3 " " f[6] " " f[2] } }
       END { print best }' "$1"
}

sweep() {  # tick, rooms...
  local tick=$1
  shift
  for run in $(seq "$runs"); do
    taskset -c "$bot_cpus" "${load[@]}" --server-cpus "$one_cpu" --tick-ms "$tick" -s "$seconds" \
      -k "$@" > "$out/tick$tick.$run.txt" 2>&1 || true
    echo "-- tick $tick ms, run $run" && cat "$out/tick$tick.$run.txt"
  done
  local f10 f30
  f10=$(for r in $(seq "$runs"); do awk '/most players/ {print $8}' "$out/tick$tick.$r.txt"; done | median)
  f30=$(for r in $(seq "$runs"); do awk '/most players/ {print $14}' "$out/tick$tick.$r.txt"; done | median)
  echo "== tick $tick ms, median of $runs runs: $f10 players per core at p99 < 10 ms, $f30 at p99 < 30 ms (loss < 0.1 %)"
  for i in 1 2 3 4 5; do
    local name
    name=$(echo "datagrams-in datagrams-out bytes-in bytes-out memory-KB" | cut -d' ' -f$i)
    v=$(for r in $(seq "$runs"); do reference "$out/tick$tick.$r.txt" | cut -d' ' -f$i; done | median)
    echo "   per player and second at the largest step within 30 ms: $name $v"
  done
}

if [[ "$skip" != *" ticks "* ]]; then
  sweep 20 100 125 150 175 200 250 300
  sweep 5 50 63 75 88 100 125 150
fi

if [[ "$skip" != *" shards "* ]]; then
  # One shard on one core against one shard per core on four, at the same load per shard (500
  # players each: the bots of four shards must fit the bot cores too).
  n=$(echo "$server_cpus" | tr ',' '\n' | wc -l)
  for run in $(seq "$runs"); do
    taskset -c "$bot_cpus" "${load[@]}" --server-cpus "$one_cpu" --tick-ms 20 -s "$seconds" -k 63 \
      > "$out/one.$run.txt" 2>&1 || true
    taskset -c "$bot_cpus" "${load[@]}" --server-cpus "$server_cpus" --shards "$n" --tick-ms 20 \
      -s "$seconds" -k $((63 * n)) > "$out/many.$run.txt" 2>&1 || true
    echo "-- shards, run $run" && cat "$out/one.$run.txt" "$out/many.$run.txt"
  done
  # CPU per player of one shard over CPU per player of n shards: 100 % is perfect scaling.
  eff=$(for r in $(seq "$runs"); do
          a=$(awk '/^ +[0-9]+ +[0-9]+ / {print $6/$2}' "$out/one.$r.txt")
          b=$(awk '/^ +[0-9]+ +[0-9]+ / {print $6/$2}' "$out/many.$r.txt")
          [ -n "$a" ] && [ -n "$b" ] && awk -v a="$a" -v b="$b" 'BEGIN {print 100*a/b}'
        done | median)
  p99=$(for r in $(seq "$runs"); do awk '/^ +[0-9]+ +[0-9]+ / {print $5}' "$out/many.$r.txt"; done | median)
  echo "== $n shards on $n cores at 504 players each: scaling efficiency $eff % against one shard (CPU per player), p99 $p99 ms"
fi

if [[ "$skip" != *" redis "* ]]; then
  if ! command -v redis-server > /dev/null; then
    echo "== two processes over Redis: skipped, redis-server is not installed (scripts/setup)"
  else
    rdir=$(mktemp -d "${TMPDIR:-/tmp}/sb-redis.XXXXXX")
    rport=$(( 30000 + RANDOM % 20000 ))
    redis-server --port "$rport" --bind 127.0.0.1 --save "" --appendonly no --dir "$rdir" \
      --daemonize no > "$rdir/log" 2>&1 &
    rpid=$!
    trap 'kill $rpid 2>/dev/null || true; rm -rf "$out" "$rdir"' EXIT
    for _ in $(seq 50); do redis-cli -p "$rport" ping > /dev/null 2>&1 && break; sleep 0.1; done
    # Two processes of two shards each, one core a process: the fronts place rooms on both.
    taskset -c "$bot_cpus" "${load[@]}" --server-cpus "${server_cpus%,*,*}" --processes 2 \
      --shards 2 --redis "127.0.0.1:$rport" --tick-ms 20 -s "$seconds" -k 63 125 \
      > "$out/redis.txt" 2>&1 || true
    echo "-- two processes of two shards, one Redis" && cat "$out/redis.txt"
  fi
fi
