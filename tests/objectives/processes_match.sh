#!/usr/bin/env bash
# A whole match over the real network: one snowbound-server process and N headless copies of
# the game, each its own process with a bot, over UDP loopback at the real frame clock. Copy 1
# creates the room and starts it at N players, the others join it by name; every bot plays for
# GOAL (--bot-goal: car, flare, monsters, ...) and each copy quits once it is back in the lobby
# after the ending. Passes when every copy showed the same ending (its first line) and came
# back to the lobby, and the server refused nothing they sent; with EXPECT given, the ending's
# first line must also begin with it.
#
# Usage: processes_match.sh SERVER GAME N GOAL SEED LIMIT [EXPECT [TRIES]]
#   LIMIT: game seconds each copy plays at most (--seconds).
#   TRIES: matches played (seeds SEED, SEED+1, ...) while every copy agreed on an ending other
#     than EXPECT, which is the game's to decide (the monsters may down every bot on the way to
#     the car), or while no copy reached any ending by LIMIT (the bots did not get there); a
#     disagreement, a copy without the others' ending or not back in the lobby fails at once.
# Each match's last line sums it up for scripts (bench/match/soak.sh reads it):
#   match: copies N, ended K, agreed yes|no, back B, game T1..TN, wall W
set -uo pipefail
server=$1 game=$2 n=$3 goal=$4 seed=$5 limit=$6 expect=${7:-} tries=${8:-1}
. "$(dirname "$0")/../support/room_server.sh"
start_scratch

start_room_server "$server" "$dir" || exit 1

play() {
  local seed=$1
  began=$(date +%s%N)
  common=(--headless --mute --no-voice --deployment "$dir/deployment.json" --seconds "$limit"
          --bot --bot-goal "$goal" --ready --quit-at-end)
  copies=()
  for i in $(seq 1 "$n"); do
    room=(--join Valley)
    [ "$i" -eq 1 ] && room=(--create Valley --start-at "$n")
    "$game" "${common[@]}" "${room[@]}" --prefs "$dir/c$i.json" --name "C$i" \
      --seed $((seed * 10 + i)) > "$dir/c$i.out" 2>&1 &
    copies+=($!)
    pids+=($!)
  done
  codes=()
  for p in "${copies[@]}"; do
    rc=0
    wait "$p" || rc=$?
    codes+=("$rc")
  done
  ms=$((($(date +%s%N) - began) / 1000000))
  wall=$(printf "%d.%01d" $((ms / 1000)) $((ms % 1000 / 100)))

  # What each copy showed: "[ 87.30 s] C2: the match ended after 87.02 s: <first line>".
  status=0 ended=0 back=0 first="" agreed=yes times=""
  for i in $(seq 1 "$n"); do
    out="$dir/c$i.out"
    line=$(grep -m1 ": the match ended after " "$out" || true)
    rc=${codes[$((i - 1))]}
    if [ -z "$line" ]; then
      echo "copy C$i showed no ending (exit code $rc)"
      agreed=no status=1
      continue
    fi
    ended=$((ended + 1))
    text=${line#*: the match ended after }
    times+="${text%% s:*} "
    text=${text#* s: }
    if [ -z "$first" ]; then
      first=$text
    elif [ "$text" != "$first" ]; then
      echo "copy C$i showed another ending: $text"
      agreed=no status=1
    fi
    if grep -q ": is back in the lobby" "$out" && [ "$rc" -eq 0 ]; then
      back=$((back + 1))
    else
      echo "copy C$i did not come back to the lobby and quit (exit code $rc)"
      status=1
    fi
  done
  local timed_out=0
  for rc in "${codes[@]}"; do [ "$rc" -eq 4 ] && timed_out=$((timed_out + 1)); done
  if [ "$ended" -eq 0 ] && [ "$timed_out" -eq "$n" ]; then
    echo "no copy reached an ending in $limit s: every one says its time limit came first"
    status=3
  elif [ "$status" -eq 0 ] && [ -n "$expect" ] && [ "${first#"$expect"}" = "$first" ]; then
    echo "every copy showed an ending other than the one expected ($expect...): $first"
    status=3
  fi
  # Honest copies are never refused: the server checks what every call claims.
  if grep -q "^[^ ]* refused " "$dir/server.log"; then
    echo "the server refused what the copies sent:"
    grep "^[^ ]* refused " "$dir/server.log" | head -5
    status=1
  fi
  if [ "$status" -ne 0 ] || [ -n "${SB_SHOW_COPIES:-}" ]; then
    for i in $(seq 1 "$n"); do
      echo "---- copy C$i"
      grep -v "^\[snowbound\]" "$dir/c$i.out" | tail -40
    done
    echo "---- server"
    tail -30 "$dir/server.log"
  fi
  echo "the ending: ${first:-none}"
  echo "match: copies $n, ended $ended, agreed $agreed, back $back, game ${times% }, wall $wall"
  return "$status"
}

for try in $(seq 1 "$tries"); do
  play $((seed + try - 1))
  status=$?
  [ "$status" -eq 3 ] || exit "$status"
  [ "$try" -lt "$tries" ] && echo "another match, seed $((seed + try))"
done
exit 1
