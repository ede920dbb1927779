// The sound system's messages where OpenAL Soft sits on no library that prints (the browser).
#include "engine/audio/system_messages.h"

namespace sb::audio_system {

void Quiet() {}
std::string FirstMessage() {
  return {};
}
const char* Name() {
  return "none";
}

}  // namespace sb::audio_system
