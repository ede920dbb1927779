// Rejoin tokens: secrets from the kernel's random source, compared in constant time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "service/protocol/messages.h"

namespace sb::server {

using Secret = std::array<uint8_t, proto::kRejoinTokenBytes>;

// Fresh random bytes from getrandom(2) (or /dev/urandom); throws std::runtime_error when the
// system has none to give, rather than hand out a guessable token.
Secret NewSecret();

// Whether `offered` equals `kept`; the time taken does not depend on where they differ, so
// a peer cannot find a token byte by byte. A wrong length is simply unequal.
bool SameSecret(const Secret& kept, const std::vector<uint8_t>& offered);

}  // namespace sb::server
