// The sound system's own messages: the libraries under OpenAL Soft (ALSA on Linux) print their
// probing of missing cards to stderr; these keep it off the terminal and keep the first line,
// which the game reports in its own words. The browser's build has no such library (the page's
// Web Audio stands in): there both do nothing.
#pragma once

#include <string>

namespace sb::audio_system {

// From now on the sound system's libraries keep their messages to themselves; the first one is
// kept for FirstMessage().
void Quiet();
// The first message the sound system had since Quiet(); empty when none (or no such library).
std::string FirstMessage();
// The name of the library the message comes from ("ALSA").
const char* Name();

}  // namespace sb::audio_system
