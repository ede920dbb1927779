// The sound system's messages on Linux: ALSA's error handler keeps its first line.
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>

#include "engine/audio/system_messages.h"

namespace sb::audio_system {
namespace {

std::string& First() {
  static std::string first;
  return first;
}

void Keep(const char*, int, const char*, int, const char* format, ...) {
  std::string& first = First();
  if (!first.empty() || !format) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  first = text;
}

}  // namespace

void Quiet() {
  snd_lib_error_set_handler(&Keep);
}
std::string FirstMessage() {
  return First();
}
const char* Name() {
  return "ALSA";
}

}  // namespace sb::audio_system
