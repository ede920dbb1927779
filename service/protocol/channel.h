// The three delivery channels a message travels on: what the protocol assigns each message
// and what every transport provides, and so the one part of the protocol a transport needs.
#pragma once

#include <cstdint>

namespace sb::proto {

// Reliable and ordered; unreliable but sequenced (a late one is dropped); unreliable.
enum class Channel : uint8_t { Reliable = 0, Sequenced = 1, Unreliable = 2 };
inline constexpr int kChannelCount = 3;

}  // namespace sb::proto
