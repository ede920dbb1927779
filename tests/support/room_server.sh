# The scratch folder and the room server of a script test (sourced).
#
# start_scratch: a fresh folder in $dir and an empty list $pids of the processes the test
# starts; on exit every one of them is ended and waited for, and the folder removed.
start_scratch() {
  dir=$(mktemp -d)
  pids=()
  trap end_scratch EXIT
}
end_scratch() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}

# The room server for a script test. start_room_server SERVER DIR [ID [INTRO_URL]]
# starts SERVER on a free loopback UDP port with four applications of region "eu" (their ids
# begin with ID, "ab" unless given) and writes DIR/deployment.json naming it (its intro clip
# INTRO_URL, https://example.org/intro unless given). It sets server_pid, port and apps (the
# applications as a JSON list) and adds the server to the caller's pids, which the caller's
# clean-up ends. The server's standard output is DIR/server.out, its log DIR/server.log.
# Returns 1, showing the log, when the server is not listening within 10 s.
start_room_server() {
  local server=$1 dir=$2 id=${3:-ab} intro=${4-https://example.org/intro} i
  apps=""
  for i in 0 1 2 3; do
    [ "$i" -gt 0 ] && apps+=", "
    apps+="{\"region\": \"eu\", \"realtime\": \"${id}00000$i-0000-4000-8000-000000000000\","
    apps+=" \"voice\": \"${id}00000$i-0000-4000-8000-000000000001\"}"
  done
  echo "{\"listen\": {\"address\": \"127.0.0.1\", \"port\": 0}, \"applications\": [$apps]}" \
    > "$dir/server.json"
  "$server" --config "$dir/server.json" --stats-interval 0 > "$dir/server.out" 2> "$dir/server.log" &
  server_pid=$!
  pids+=("$server_pid")
  port=""
  for _ in $(seq 200); do
    port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$dir/server.out" | head -1)
    [ -n "$port" ] && break
    sleep 0.05
  done
  if [ -z "$port" ]; then
    echo "the server did not start:"
    cat "$dir/server.log"
    return 1
  fi
  echo "{\"server\": \"127.0.0.1\", \"port\": $port, \"regions\": [$apps], \"intro_video_url\": \"$intro\"}" \
    > "$dir/deployment.json"
}
