#!/usr/bin/env bash
# Players on one machine, each with a home folder of their own (and, when the test runs as
# root, one of them another user), meet through the one local room server of scripts/run: the second home's copy says in one line that it uses the server
# the first started (and starts none), both are in the same match, and neither copy lost its
# connection. Settings of an older run, with ids of their own, are replaced by the shared ones.
# Usage: two_homes.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root=$1
export SB_BUILD_DIR=$2
. "$(dirname "$0")/common.sh"
export SNOWBOUND_LOCAL_IDLE=2 SNOWBOUND_LOCAL_PORT
SNOWBOUND_LOCAL_PORT=$(free_port)
run="$root/scripts/run"
home_a="$dir/ann" home_b="$dir/ben"
server_pidfile="$home_a/.config/snowbound/local-server.pid"
mkdir -p "$home_b/.config/snowbound"
# An older run's settings in the second home, with ids of their own.
echo '{"server": "127.0.0.1", "port": 1, "regions": [{"region": "us", "realtime": "old", "voice": "old"}]}' \
  > "$home_b/.config/snowbound/local-deployment.json"
echo '{}' > "$home_b/.config/snowbound/local-server.json"

as_home() {  # as_home HOME COMMAND...: runs with HOME's own folders only
  local h=$1
  shift
  HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" \
    XDG_STATE_HOME="$h/.local/state" "$@"
}

# Run as root (as CI is), a third player is another user of the machine, with a home of its own.
other_user=no
home_c="$dir/cy"
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
  mkdir -p "$home_c"
  chown nobody "$home_c"
  chmod 755 "$dir"
  setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$SB_BUILD_DIR/apps/snowbound/snowbound" &&
    other_user=yes
fi
players=2
[ "$other_user" = yes ] && players=3

as_home "$home_a" "$run" --headless --mute --bot --name Ann --create Cabin --start-at "$players" \
  --seconds 8 > "$dir/ann.out" 2>&1 &
pids+=($!)
wait_for "$dir/ann.out" "run: started a local room server on 127.0.0.1:$SNOWBOUND_LOCAL_PORT" 30 ||
  fail "the first home's copy started no server"
as_home "$home_b" "$run" --headless --mute --bot --name Ben --join Cabin --seconds 8 \
  > "$dir/ben.out" 2>&1 &
pids+=($!)
if [ "$other_user" = yes ]; then
  setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$home_c" \
    XDG_CONFIG_HOME="$home_c/.config" XDG_DATA_HOME="$home_c/.local/share" \
    XDG_STATE_HOME="$home_c/.local/state" SNOWBOUND_CACHE_DIR="$home_c/cache" \
    "$run" --headless --mute --bot --name Cy --join Cabin --seconds 8 > "$dir/cy.out" 2>&1 &
  pids+=($!)
else
  echo "(not root: no copy of another user)"
fi
# The copies play until their time limit, which comes before the match's ending: they say so
# and exit with 4, as a copy does whose limit cuts a match short.
for p in "${pids[@]}"; do
  wait "$p"
  code=$?
  [ "$code" -eq 4 ] || fail "a copy exited with $code, not with the time limit's 4"
done

expect "$dir/ben.out" \
  "run: using the room server already running on 127.0.0.1:$SNOWBOUND_LOCAL_PORT (started from another home folder)"
expect "$dir/ben.out" "run: made local settings in $home_b/.config/snowbound"
expect_not "$dir/ben.out" "local room server started"
expect_not "$dir/ben.out" "started a local room server"
[ -e "$home_b/.config/snowbound/local-server.pid" ] && fail "the second home started a server of its own"
if [ "$other_user" = yes ]; then
  expect "$dir/cy.out" \
    "run: using the room server already running on 127.0.0.1:$SNOWBOUND_LOCAL_PORT (started by user $(id -un))"
  expect "$dir/cy.out" "the match started"
  expect_not "$dir/cy.out" "unknown application id"
fi
for who in ann ben; do
  expect "$dir/$who.out" "the match started"
  expect_not "$dir/$who.out" "unknown application id"
  expect_not "$dir/$who.out" "lost the connection"
done
cmp -s "$home_a/.config/snowbound/local-deployment.json" \
  "$home_b/.config/snowbound/local-deployment.json" ||
  fail "the two homes' local settings differ"
finish
