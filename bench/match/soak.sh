#!/usr/bin/env bash
# The soak table of whole matches: how often a match reaches an ending, how often every client
# shows the same one, and how long matches take in game and wall time (min/median/max).
#   - the demo (`snowbound --demo N --headless`: N bots in one process over the in-memory
#     transport, as fast as the machine runs it) for N = 1, 2, 4, 8 over 8 seeds;
#   - the multi-process match (tests/objectives/processes_match.sh: a snowbound-server process
#     and N headless copies over UDP loopback at the real frame clock) for N = 2, 4, 8 over 5
#     seeds. These run in real time, several side by side.
# A benchmark, not a test: it prints figures and passes whatever they are.
#
# Usage: bench/match/soak.sh [BUILD_DIR] [options]
#   --demo-only / --processes-only   one half of the table
#   --seconds S     game seconds a match may take before it counts as not ended (default 600)
#   --parallel P    matches run side by side (default 4)
#   --demo-seeds K, --process-seeds K   seeds per row (default 8 and 5)
# With SOAK_KEEP=1 in the environment every match's output is kept (a demo's whole log with the
# bots' lines; a multi-process match's summary, with each copy's last lines when it failed) and
# its folder named at the end, to read a match that did not end.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$(cd "$1" && pwd); shift; fi
demo=1 processes=1 seconds=600 parallel=4 demo_seeds=8 process_seeds=5
while [ $# -gt 0 ]; do
  case $1 in
    --demo-only) processes=0 ;;
    --processes-only) demo=0 ;;
    --seconds) seconds=$2; shift ;;
    --parallel) parallel=$2; shift ;;
    --demo-seeds) demo_seeds=$2; shift ;;
    --process-seeds) process_seeds=$2; shift ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
game=$build/apps/snowbound/snowbound
server=$build/apps/snowbound-server/snowbound-server
[ -x "$game" ] && [ -x "$server" ] || { echo "soak.sh: build snowbound and snowbound-server in $build first" >&2; exit 2; }
work=$(mktemp -d)
trap '[ -n "${SOAK_KEEP:-}" ] && echo "soak.sh: outputs kept in $work" || rm -rf "$work"' EXIT
# Every copy in a home of its own, as the tests run them; the baked navigation is shared.
export SNOWBOUND_CACHE_DIR=${SNOWBOUND_CACHE_DIR:-$build/test-cache}
mkdir -p "$SNOWBOUND_CACHE_DIR"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Which ending a first line names: car, flare, down (everyone down) or none.
ending_kind() {
  case $1 in
    "You fixed the car"*) echo car ;;
    *"flare gun"*) echo flare ;;
    "Everyone is down"*) echo down ;;
    *) echo none ;;
  esac
}

# One demo: writes "kind n seed ended agreed game wall" to its result file.
run_demo() {
  local n=$1 seed=$2 out=$work/demo-$1-$2
  local t0 rc
  t0=$(now_ms)
  HOME=$work/home-demo-$n-$seed "$game" --demo "$n" --headless --seed "$seed" --seconds "$seconds" \
    > "$out.out" 2>&1
  rc=$?
  local wall=$(( $(now_ms) - t0 ))
  local lines ended=0 agreed=0 game_time
  lines=$(grep ": the match ended after " "$out.out" | sed 's/.*: the match ended after //')
  if [ "$rc" -eq 0 ] && grep -q "^demo: every bot saw the ending" "$out.out"; then ended=1; fi
  if [ "$ended" -eq 1 ] && [ "$(echo "$lines" | grep -c .)" -eq "$n" ] &&
    [ "$(echo "$lines" | sed 's/^[0-9.]* s: //' | sort -u | wc -l)" -eq 1 ]; then agreed=1; fi
  game_time=$(echo "$lines" | head -1 | sed -n 's/^\([0-9.]*\) s:.*/\1/p')
  [ -n "$game_time" ] || game_time=$(sed -n 's/^demo: [0-9]* bots, \([0-9.]*\) s of game time.*/\1/p' "$out.out")
  local kind
  kind=$(ending_kind "$(echo "$lines" | head -1 | sed 's/^[0-9.]* s: //')")
  echo "demo $n $seed $ended $agreed ${game_time:-0} $((wall / 1000)).$((wall % 1000 / 100)) $kind" \
    > "$out.result"
}

# One multi-process match: the same line from processes_match.sh's summary.
run_processes() {
  local n=$1 seed=$2 out=$work/proc-$1-$2
  HOME=$work/home-proc-$n-$seed "$root/tests/objectives/processes_match.sh" "$server" "$game" \
    "$n" either "$seed" "$seconds" > "$out.out" 2>&1
  local line ended agreed times wall game_time
  line=$(grep "^match: " "$out.out" | tail -1)
  ended=$(echo "$line" | sed -n 's/.*, ended \([0-9]*\),.*/\1/p')
  agreed=$(echo "$line" | sed -n 's/.*, agreed \([a-z]*\),.*/\1/p')
  times=$(echo "$line" | sed -n 's/.*, game \(.*\), wall .*/\1/p')
  wall=$(echo "$line" | sed -n 's/.*, wall \([0-9.]*\).*/\1/p')
  game_time=$(echo "$times" | tr ' ' '\n' | grep . | sort -g | tail -1)
  local kind
  kind=$(ending_kind "$(sed -n 's/^the ending: //p' "$out.out" | tail -1)")
  echo "processes $n $seed $([ "${ended:-0}" -eq "$n" ] && echo 1 || echo 0) \
$([ "$agreed" = yes ] && echo 1 || echo 0) ${game_time:-0} ${wall:-0} $kind" > "$out.result"
}

jobs_running() { jobs -rp | wc -l; }
throttle() { while [ "$(jobs_running)" -ge "$parallel" ]; do sleep 1; done; }

if [ "$demo" -eq 1 ]; then
  for n in 1 2 4 8; do
    for s in $(seq 1 "$demo_seeds"); do throttle; run_demo "$n" $((1000 + s)) & done
  done
fi
if [ "$processes" -eq 1 ]; then
  for n in 2 4 8; do
    for s in $(seq 1 "$process_seeds"); do throttle; run_processes "$n" $((2000 + s)) & done
  done
fi
wait

# min/median/max of a column of numbers on stdin ("-" when there are none).
spread() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f / %.1f / %.1f", v[1], m, v[NR] }'
}
echo "Whole matches, $seconds s of game time at most (kind N: runs, reaching an ending, every"
echo "client agreeing; game time of the matches that ended; wall time of all)"
printf "| %-10s | %2s | %4s | %7s | %7s | %-22s | %-24s | %-24s |\n" kind N runs ended agreed \
  "endings car/flare/down" "game s min/median/max" "wall s min/median/max"
printf "|%s|\n" "------------|----|------|---------|---------|------------------------|--------------------------|--------------------------"
for kind in demo processes; do
  for n in 1 2 4 8; do
    files=$(ls "$work"/*.result 2>/dev/null | xargs -r grep -l "^$kind $n " 2>/dev/null)
    [ -n "$files" ] || continue
    rows=$(cat $files)
    runs=$(echo "$rows" | wc -l)
    ended=$(echo "$rows" | awk '{ s += $4 } END { print s }')
    agreed=$(echo "$rows" | awk '{ s += $5 } END { print s }')
    game_spread=$(echo "$rows" | awk '$4 == 1 { print $6 }' | spread)
    wall_spread=$(echo "$rows" | awk '{ print $7 }' | spread)
    endings=$(echo "$rows" | awk '{ c[$8]++ } END { printf "%d / %d / %d", c["car"], c["flare"], c["down"] }')
    printf "| %-10s | %2d | %4d | %3d/%-3d | %3d/%-3d | %-22s | %-24s | %-24s |\n" "$kind" "$n" \
      "$runs" "$ended" "$runs" "$agreed" "$runs" "$endings" "$game_spread" "$wall_spread"
  done
done
echo
echo "Runs that did not end or did not agree:"
for f in "$work"/*.result; do
  read -r kind n seed ended agreed _ _ _ < "$f"
  [ "$ended" -eq 1 ] && [ "$agreed" -eq 1 ] && continue
  echo "  $kind N=$n seed $seed: ended $ended, agreed $agreed"
  grep -h "the match ended after\|time limit\|showed\|did not" "${f%.result}.out" | head -4 | sed 's/^/    /'
done
