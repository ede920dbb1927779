#!/usr/bin/env bash
# The host quits mid-match and stops the room server it ran: the other player sees "Lost the
# connection to the server" with the server's reason on the notification line and lands on the
# lobby's login panel (told to quit at the end, the copy quits there). With "killed" the
# server dies without a word (kill -9): its host's system answers that nothing listens, so the
# player hears "the server is not running" at once instead of waiting out a slot. A server that
# vanishes without any answer is waited for while the room keeps the slots (tests/net, in
# simulated time).
# Usage: host_quits.sh SERVER GAME [stopped|killed]
set -uo pipefail
server=$1
game=$2
how=${3:-stopped}
. "$(dirname "$0")/common.sh"
. "$(dirname "$0")/../support/room_server.sh"

start_room_server "$server" "$dir" cd "" || exit 1

common=(--headless --mute --deployment "$dir/deployment.json" --bot --seconds 60)
"$game" "${common[@]}" --prefs "$dir/host.json" --name Host --create Cabin --start-at 2 \
  > "$dir/host.out" 2>&1 &
host=$!
pids+=("$host")
"$game" "${common[@]}" --prefs "$dir/guest.json" --name Guest --join Cabin --quit-at-end \
  > "$dir/guest.out" 2>&1 &
guest=$!
pids+=("$guest")
wait_for "$dir/guest.out" "Guest: the match started" 30 || fail "the match never started"
sleep 1
# The host's copy goes at once; its server is stopped as a host stops it (Ctrl-C, SIGTERM), or
# dies.
kill -KILL "$host"
if [ "$how" = killed ]; then kill -KILL "$server_pid"; else kill -TERM "$server_pid"; fi
if wait_for "$dir/guest.out" "back in the lobby, at the login panel" 20; then
  wait "$guest" || fail "the guest's copy ended with an error"
else
  fail "the guest never came back to the lobby"
fi
if [ "$how" = killed ]; then
  expect "$dir/guest.out" "match: Lost the connection to the server: the server is not running"
else
  expect "$dir/guest.out" "match: Lost the connection to the server: the server was stopped"
  expect "$dir/server.log" "shutting down: "
fi
expect "$dir/guest.out" "Guest: lost the connection to the server"
expect_not "$dir/guest.out" "the time limit of 60 s was reached"
finish
