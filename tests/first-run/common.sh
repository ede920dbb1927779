# Helpers of the first-run tests (sourced): a scratch folder removed on exit with every process
# the test started, waiting for a line, and a port for a server of the test's own.
dir=$(mktemp -d "${TMPDIR:-/tmp}/snowbound-first-run.XXXXXX")
pids=()
failures=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "${server_pidfile:-}" ] && [ -s "$server_pidfile" ]; then
    kill "$(cat "$server_pidfile")" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# wait_for FILE TEXT SECONDS: true once FILE holds a line with TEXT.
wait_for() {
  local end=$((SECONDS + $3))
  while [ "$SECONDS" -le "$end" ]; do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# expect FILE TEXT: counts a failure, with the file, when FILE lacks TEXT.
expect() {
  if ! grep -qF -- "$2" "$1"; then
    echo "FAILED: $(basename "$1") never said: $2"
    failures=$((failures + 1))
  fi
}
expect_not() {
  if grep -qF -- "$2" "$1"; then
    echo "FAILED: $(basename "$1") said: $2"
    failures=$((failures + 1))
  fi
}
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# A UDP port for this test's own server (tests run side by side).
free_port() {
  echo $((20000 + (RANDOM * 7 + $$) % 30000))
}

finish() {
  for f in "$dir"/*.out; do
    [ -e "$f" ] || continue
    echo "---- $(basename "$f")"
    grep -v '^\[snowbound\] navigation' "$f" | tail -40
  done
  [ "$failures" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
  exit $((failures > 0))
}
