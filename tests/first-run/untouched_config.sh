#!/usr/bin/env bash
# A test run leaves the user's own folders untouched: with a made-up user's home (its config
# holding preferences and deployment settings), ctest runs tests that start the game itself,
# which by default reads and writes ~/.config/snowbound and ~/.cache/snowbound, and afterwards
# that home holds exactly what it held. Also: the launcher's folders are gone after the test.
# Usage: untouched_config.sh CTEST BUILD_DIR LAUNCHER
set -uo pipefail
ctest=$1
build=$2
launcher=$3
. "$(dirname "$0")/common.sh"
user="$dir/user"
mkdir -p "$user/.config/snowbound" "$user/.cache"
cat > "$user/.config/snowbound/preferences.json" <<'JSON'
{"format": "snowbound-preferences", "version": 1, "values": {"Nickname": {"string": "Own Name"}}}
JSON
echo '{"server": "127.0.0.9", "port": 9, "regions": [], "intro_video_url": ""}' \
  > "$user/.config/snowbound/deployment.json"
snapshot() {
  (cd "$user" && find . -printf '%p %y %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
snapshot > "$dir/before"
env -i PATH="$PATH" HOME="$user" ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
  ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} \
  "$ctest" --test-dir "$build" --output-on-failure \
  -R '^(snowbound\.no_display_falls_back|snowbound\.window_frames|Lobby\.FirstStartOffersANumberedNameAndAnEmptyNameConnectsNothing)$' \
  > "$dir/ctest.out" 2>&1 || fail "the tests run for this one failed"
grep -q '100% tests passed, 0 tests failed out of 3' "$dir/ctest.out" ||
  fail "ctest did not run the three tests"
snapshot > "$dir/after"
if ! diff "$dir/before" "$dir/after" > "$dir/diff.out"; then
  fail "the test run changed the user's home:"
  cat "$dir/diff.out"
fi
# The launcher's own folders do not outlive the test.
made=$(HOME="$user" "$launcher" "$build" sh -c 'echo "$HOME"')
[ -n "$made" ] && [ "$made" != "$user" ] || fail "the launcher kept the user's home: '$made'"
[ -e "$made" ] && fail "the launcher left $made behind"
cp "$dir/ctest.out" "$dir/ctest-run.out"
finish
