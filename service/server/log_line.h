// What a log line may hold: text from peers and files is written escaped, so that nobody can
// forge a line, hide one or reorder what a terminal shows.
#pragma once

#include <string>
#include <string_view>

namespace sb::server {

// `text` with every control character (C0, DEL, C1), line and paragraph separator, and
// bidirectional override escaped as \n, \r, \t, \xNN or \u{NNNN}; bytes that are not UTF-8
// as \xNN; a backslash as \\. Everything else passes unchanged.
std::string Printable(std::string_view text);

}  // namespace sb::server
