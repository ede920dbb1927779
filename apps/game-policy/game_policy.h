// The game's remote-call policy and network templates as the room server's settings: the one
// place where the game's tables (src/net/messages.h) meet the server's rules
// (service/server/config.h). The room server, the client's in-page demo server, the tests
// and the benchmarks that run a server for the game link it (sb_game_policy).
#pragma once

#include "service/server/config.h"

namespace sb {

// The game's own table of who may send which call, with what arguments and how often, and
// which templates may be created; a settings file that lists its own replaces it (a host may
// tighten it). Every entry of the tables is taken as it stands, so a call added to the
// catalogue needs nothing here. The checks of what the calls claim (net/claims.h: weapons,
// blows, healing, the car's parts, the endings) are always the game's own.
void UseGamePolicy(server::ServerConfig& c);

}  // namespace sb
