#!/usr/bin/env bash
# Which lines of the room server the fuzz corpus reaches: builds the corpus replay with
# clang's source coverage, replays the given corpus folders (default: the committed corpus)
# and prints llvm-cov's report for the server. Usage:
#   tests/service-fuzz/coverage.sh [corpus-dir ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${SB_COVERAGE_DIR:-$(mktemp -d)}
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=("$root/tests/service-fuzz/corpus")
cd "$root"
# The server's files are its library's own list (the Redis directory is a library apart).
mapfile -t server < <(sed -n '/add_library(sb_server /,/)/p' service/server/CMakeLists.txt |
                      grep -o '[a-z_]*\.cpp' | sed 's|^|service/server/|')
[ ${#server[@]} -gt 0 ] || { echo "no sources for sb_server in service/server/CMakeLists.txt" >&2; exit 1; }
sources=(service/protocol/wire.cpp service/protocol/messages.cpp "${server[@]}"
         service/transport/memory.cpp service/client/room_client.cpp apps/game-policy/game_policy.cpp
         tests/service-fuzz/fuzz_server.cpp tests/service-fuzz/replay.cpp)
clang++ -std=c++20 -O1 -g -fprofile-instr-generate -fcoverage-mapping -I. -Isrc \
  "${sources[@]}" -o "$out/replay"
LLVM_PROFILE_FILE="$out/replay.profraw" "$out/replay" "${dirs[@]}"
llvm-profdata merge -sparse "$out/replay.profraw" -o "$out/replay.profdata"
report=$(llvm-cov report "$out/replay" -instr-profile="$out/replay.profdata" \
  "${server[@]}" service/client/room_client.cpp)
echo "$report"
# The room server proper (server*.cpp), and its whole library (settings parsing included).
echo "$report" | awk '/^server\// { t += $8; m += $9; if ($1 ~ /^server\/server/) { st += $8; sm += $9 } }
  END { printf "room server (server*.cpp): %d of %d lines, %.1f%%\n", st - sm, st, 100 * (st - sm) / st
        printf "its library: %d of %d lines, %.1f%%\n", t - m, t, 100 * (t - m) / t }'
echo "details: llvm-cov show $out/replay -instr-profile=$out/replay.profdata service/server/server_relay.cpp"
