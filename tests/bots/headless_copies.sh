#!/usr/bin/env bash
# Two headless copies of the game, driven only by their command lines, meet on the real room
# server over UDP loopback: one creates a room and starts at two players, the other joins it by
# name; both bots play until the time limit. Usage: headless_copies.sh SERVER GAME
set -euo pipefail
server=$1
game=$2
. "$(dirname "$0")/../support/room_server.sh"
start_scratch

start_room_server "$server" "$dir" || exit 1

common=(--headless --mute --deployment "$dir/deployment.json" --seconds 6 --bot)
"$game" "${common[@]}" --prefs "$dir/a.json" --name Ann --create Cabin --ready --start-at 2 \
  > "$dir/a.out" 2>&1 &
pids+=($!)
sleep 0.5
# Their match cannot end in 6 s: each copy says so and leaves with its own exit code, 4.
rc_b=0
"$game" "${common[@]}" --prefs "$dir/b.json" --name Ben --join Cabin --ready > "$dir/b.out" 2>&1 ||
  rc_b=$?
rc_a=0
wait "${pids[1]}" || rc_a=$?
status=0
for who in a b; do
  rc_var="rc_$who"
  if [ "${!rc_var}" -ne 4 ]; then
    echo "copy $who left with exit code ${!rc_var}, not 4 (the time limit before an ending)"
    status=1
  fi
  for line in 'joined room "Cabin"' 'the match started' 'the time limit of 6 s was reached before an ending'; do
    if ! grep -q "$line" "$dir/$who.out"; then
      echo "copy $who never said: $line"
      status=1
    fi
  done
done
cat "$dir/a.out" "$dir/b.out"
[ "$status" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$status"
