#!/usr/bin/env bash
# The local room server of scripts/run as a new host meets it: the first copy starts it as a
# process of its own and says so; a second copy says in one line that it uses it; the first
# copy quitting mid-match drops nobody; the server stops a while after the last copy has gone,
# appending to its log; a SIGTERM to scripts/run stops the game it runs.
# Usage: local_server.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root=$1
export SB_BUILD_DIR=$2
. "$(dirname "$0")/common.sh"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config"
export SNOWBOUND_LOCAL_IDLE=2 SNOWBOUND_LOCAL_PORT
SNOWBOUND_LOCAL_PORT=$(free_port)
conf="$XDG_CONFIG_HOME/snowbound"
server_pidfile="$conf/local-server.pid"
mkdir -p "$conf"
echo "an earlier run's line" > "$conf/local-server.log"
run="$root/scripts/run"

"$run" --headless --mute --bot --prefs "$dir/a.json" --name Ann --create Cabin --start-at 2 \
  --seconds 6 > "$dir/ann.out" 2>&1 &
pids+=($!)
wait_for "$dir/ann.out" "run: started a local room server on 127.0.0.1:$SNOWBOUND_LOCAL_PORT" 30 ||
  fail "the first copy started no server"
"$run" --headless --mute --bot --prefs "$dir/b.json" --name Ben --join Cabin --seconds 12 \
  > "$dir/ben.out" 2>&1 &
pids+=($!)

# While they play: a SIGTERM to scripts/run stops the game (the game is what runs under the
# script's pid).
"$run" --headless --mute --prefs "$dir/c.json" > "$dir/term.out" 2>&1 &
copy=$!
pids+=("$copy")
wait_for "$dir/term.out" "snowbound headless:" 30 || fail "the third copy did not start"
kill -TERM "$copy"
for _ in $(seq 50); do kill -0 "$copy" 2>/dev/null || break; sleep 0.1; done
kill -0 "$copy" 2>/dev/null && fail "the game runs on after a SIGTERM to scripts/run"
wait "$copy" || fail "a stopped copy exits with an error"
expect "$dir/term.out" "snowbound: stopped by SIGTERM"
wait "${pids[0]}"
sleep 1
server=$(cat "$server_pidfile" 2>/dev/null)
kill -0 "$server" 2>/dev/null || fail "the server went with the copy that started it"
# Its match cannot end in 12 s: the copy says so with its exit code, 4.
rc=0
wait "${pids[1]}" || rc=$?
[ "$rc" -eq 4 ] || fail "the second copy left with exit code $rc, not 4 (its time limit in a match)"

expect "$dir/ann.out" "the match started"
expect "$dir/ben.out" "run: using the room server already running on 127.0.0.1:$SNOWBOUND_LOCAL_PORT"
[ "$(grep -c '^run:' "$dir/ben.out")" -eq 1 ] || fail "the second copy said more than one line"
expect "$dir/ben.out" "the match started"
expect "$dir/ben.out" "the time limit of 12 s was reached before an ending"
expect_not "$dir/ben.out" "lost the connection"

# Empty and with no copy left, it stops after its idle time.
for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server" 2>/dev/null && fail "the server still runs after everyone has gone"
log="$conf/local-server.log"
expect "$log" "an earlier run's line"
expect "$log" "no one connected for 2 s; stopping"

finish
