// Checking a remote call's arguments against its rule's schema.
#pragma once

#include <string>
#include <vector>

#include "service/protocol/wire.h"
#include "service/server/config.h"

namespace sb::server {

// "" when `args` fit `rules` (as many, each of its type and within its range); otherwise
// what is wrong, for the drop reason ("argument 1 is 1000, outside -100 to 45").
std::string CheckArgs(const std::vector<ArgRule>& rules, const wire::Values& args);

}  // namespace sb::server
