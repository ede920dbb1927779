#!/usr/bin/env bash
# Fresh devices (no preferences yet) draw their default player names from their own entropy:
# three copies that enter a room with the names the login panel offered them store three
# names, not one; a fixed --seed, as a replay gives, draws the same name again. The copies of
# each kind start together, as a host's first copies may, and share one local server.
# Usage: fresh_names.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root=$1
export SB_BUILD_DIR=$2
. "$(dirname "$0")/common.sh"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config"
export SNOWBOUND_LOCAL_IDLE=1 SNOWBOUND_LOCAL_PORT
SNOWBOUND_LOCAL_PORT=$(free_port)
server_pidfile="$XDG_CONFIG_HOME/snowbound/local-server.pid"
run="$root/scripts/run"

# The name a copy stored on entering its room.
stored_name() {
  sed -n '/"Nickname"/,/}/s/.*"string": "\(.*\)".*/\1/p' "$1"
}
play() {  # play NAME_OF_DEVICE [options]
  local who=$1
  shift
  "$run" --headless --mute --prefs "$dir/$who.json" --join-random --seconds 4 "$@" \
    > "$dir/$who.out" 2>&1
}
# play_together DEVICE... [-- options]: the devices' copies at once; a failure is counted.
play_together() {
  local devices=() ran=() who i
  while [ $# -gt 0 ] && [ "$1" != -- ]; do devices+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for who in "${devices[@]}"; do
    play "$who" "$@" &
    ran+=($!)
  done
  for i in "${!ran[@]}"; do wait "${ran[$i]}" || fail "device ${devices[$i]} failed"; done
}
play_together one two three
names=()
for who in one two three; do
  expect "$dir/$who.out" "joined room"
  name=$(stored_name "$dir/$who.json")
  [[ "$name" =~ ^Player\ [1-9][0-9]{3}$ ]] || fail "device $who stored the name '$name'"
  names+=("$name")
done
echo "default names: ${names[*]}"
distinct=$(printf '%s\n' "${names[@]}" | sort -u | wc -l)
[ "$distinct" -ge 2 ] || fail "three fresh devices all drew '${names[0]}'"
seeds=$(grep -ho 'seed [0-9]* (drawn from the device' "$dir"/one.out "$dir"/two.out "$dir"/three.out |
  sort -u | wc -l)
[ "$seeds" -eq 3 ] || fail "the devices did not draw three seeds"
# Together they made one pair of local settings and started one server.
for line in "made local settings" "started a local room server"; do
  n=$(cat "$dir"/one.out "$dir"/two.out "$dir"/three.out | grep -c "^run: $line")
  [ "$n" -eq 1 ] || fail "copies started together said '$line' $n times"
done

play_together replay1 replay2 -- --seed 4242
a=$(stored_name "$dir/replay1.json")
b=$(stored_name "$dir/replay2.json")
[ -n "$a" ] && [ "$a" = "$b" ] || fail "the same seed drew '$a' and '$b'"
expect "$dir/replay1.out" "seed 4242 (given)"
finish
