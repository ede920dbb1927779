#!/usr/bin/env bash
# The room server's figures per operating point, over three runs of the load tool with the
# game's mix: the most players one core holds within 10 and 30 ms at the 99th percentile (loss
# below 0.1 %), as min / median / max of the runs, with the server's CPU-us per player and
# second, its user/kernel split, loss, datagrams and bytes per player and memory per player at
# that step; each run ends with its first step again, and the two are printed side by side (a
# step's figures must not depend on the steps before it). Then shards on several cores of one
# process, and two processes sharing one Redis room directory.
# It prints figures; it never fails on one.
#
# Usage: bench/load/measure.sh [build dir]
# Environment: SB_SERVER_CPUS (cores for the server, default 7,8,9,10: the first for one
# shard), SB_BOT_CPUS (default 0-6), SB_RUNS (3), SB_SECONDS (8 per step), SB_SKIP (any of
# ticks shards redis, space-separated, to leave out), SB_NICE (the niceness of the server and
# the bots, default -10 as root: on a machine whose cores are busy with builds the measured
# processes still get their cores; 0 to leave it), SB_SERVER (another server binary, e.g. an
# earlier build kept for a before/after in one session), SB_STEPS_20 and SB_STEPS_5 (room
# counts of the two sweeps), SB_TICKS (the sweeps to run, default "20 5"), SB_VARIANTS (several set-ups measured in turn within each run,
# "name:sb_load arguments" separated by ';', e.g. "before:--server /tmp/old;after:"; each gets
# its own figures), SB_FROM_LOG (the output of an earlier run: its figures reported again, with
# the same SB_VARIANTS and SB_TICKS, nothing run), SB_PERF (0: the user/kernel split from /proc instead of perf).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
nice=${SB_NICE:-$([ "$(id -u)" -eq 0 ] && echo -10 || echo 0)}
load=(nice -n "$nice" "$build/bench/load/sb_load")
[ -n "${SB_SERVER:-}" ] && load+=(--server "$SB_SERVER")
# The user/kernel split from perf sampling at 997 Hz where perf is there: /proc's split is
# sampled at the kernel's clock tick, which the server's tick aliases.
command -v perf > /dev/null && [ "${SB_PERF:-1}" = 1 ] && load+=(--perf-split)
server_cpus=${SB_SERVER_CPUS:-7,8,9,10}
one_cpu=${server_cpus%%,*}
bot_cpus=${SB_BOT_CPUS:-0-6}
runs=${SB_RUNS:-3}
seconds=${SB_SECONDS:-8}
skip=" ${SB_SKIP:-} "
IFS=';' read -ra variants <<< "${SB_VARIANTS:-this:}"
out=$(mktemp -d "${TMPDIR:-/tmp}/sb-measure.XXXXXX")
trap 'rm -rf "$out"' EXIT

# min / median / max of the numbers on stdin, one a line ("-" for none).
spread() {
  sort -g | awk '{v[NR]=$1} END {if (NR) printf "%s / %s / %s", v[1], v[int((NR+1)/2)], v[NR]; else print "-"}'
}
echo "== load average: $(cut -d' ' -f1-3 /proc/loadavg); server on cores $server_cpus, bots on $bot_cpus, niceness $nice${SB_SERVER:+, server $SB_SERVER}"

# The largest step of a run (the repeat of the first step left out) within p99 < bound and loss
# < 0.1 %: players, p99, CPU-us per player-second, kernel %, loss, memory KB per player,
# datagrams in/out and bytes in/out per player; "0" when none held.
held() {  # file bound
  awk -v b="$2" '
    /^ +[0-9]+ +[0-9]+ / { n++; row[n]=$0 }
    /server memory/ { mem[n]=$3 }
    /^repeat / { rep=1 }
    END {
      last = rep ? n - 1 : n; best = "0 - - - - - - - - -"; most = 0
      for (i = 1; i <= last; i++) {
        split(row[i], f)
        if (f[5] < b && f[12] < 0.1 && f[2] > most) {
          most = f[2]
          best = f[2] " " f[5] " " f[13] " " f[14] " " f[12] " " mem[i] " " f[8] " " f[9] " " f[10] " " f[11]
        }
      }
      print best
    }' "$1"
}

sweep() {  # tick, rooms...
  local tick=$1
  shift
  local v name extra
  for run in $(seq "$runs"); do
    for v in "${variants[@]}"; do
      name=${v%%:*}
      read -ra extra <<< "${v#*:}"
      if [ -n "${SB_FROM_LOG:-}" ]; then  # the runs of an earlier log, reported again
        awk -v h="-- tick $tick ms, $name, run $run" '$0 == h { on = 1; next } /^(--|==) / { on = 0 } on' \
          "$SB_FROM_LOG" > "$out/tick$tick.$name.$run.txt"
        continue
      fi
      taskset -c "$bot_cpus" "${load[@]}" "${extra[@]}" --server-cpus "$one_cpu" --tick-ms "$tick" \
        -s "$seconds" --repeat-first -k "$@" > "$out/tick$tick.$name.$run.txt" 2>&1 || true
      echo "-- tick $tick ms, $name, run $run" && cat "$out/tick$tick.$name.$run.txt"
    done
  done
  for v in "${variants[@]}"; do report "$tick" "${v%%:*}"; done
}

report() {  # tick name
  local tick=$1 name=$2
  local names=(players "p99 ms" "CPU-us per player-second" "kernel % of the server's CPU" "loss %"
               "memory KB per player" "datagrams in per player-second" "datagrams out per player-second"
               "bytes in per player-second" "bytes out per player-second")
  for bound in 10 30; do
    echo "== $name, tick $tick ms, the largest step within p99 < $bound ms and loss < 0.1 %, min / median / max of $runs runs:"
    for i in $(seq ${#names[@]}); do
      v=$(for r in $(seq "$runs"); do held "$out/tick$tick.$name.$r.txt" "$bound" | cut -d' ' -f"$i"; done | { grep -v '^-$' || true; } | spread)
      printf "   %-32s %s\n" "${names[$((i - 1))]}" "$v"
    done
  done
  echo "== $name, tick $tick ms, the first step measured first and again at the end of each run:"
  for r in $(seq "$runs"); do grep '^repeat ' "$out/tick$tick.$name.$r.txt" | sed 's/^/   /' || echo "   run $r: no repeat"; done
}

if [[ "$skip" != *" ticks "* ]]; then
  # shellcheck disable=SC2086
  [[ " ${SB_TICKS:-20 5} " == *" 20 "* ]] && sweep 20 ${SB_STEPS_20:-100 150 200 250 300 375}
  # shellcheck disable=SC2086
  [[ " ${SB_TICKS:-20 5} " == *" 5 "* ]] && sweep 5 ${SB_STEPS_5:-100 125 150 175 200 250}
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
