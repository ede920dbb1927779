// The demo: a room server and bots in this process over the in-memory transport, playing one
// match on the shipped valley from the lobby on, with a progress line per notable event; with
// a display, the first bot's view in the window.
#pragma once

#include <iosfwd>

namespace sb {

struct GameOptions;

// Plays until every bot saw the ending and is back in the lobby (exit 0), the time limit (exit
// kNoEndingInTime of game.h, said so), a lobby script failed or an avatar fell through the world
// (exit 1), or the window closed (exit 0).
int RunDemo(const GameOptions& options, std::ostream& out, std::ostream& err);

}  // namespace sb
