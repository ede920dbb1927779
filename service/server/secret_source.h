// Reading a secret named by the settings (config.h, SecretSource) at start: from a file only
// its owner may read, or from an environment variable. The secret is returned to the caller
// and never written to a log; the errors name where it was looked for, never what was found.
#pragma once

#include <optional>
#include <string>

#include "service/server/config.h"

namespace sb::server {

// The secret, without one trailing line break; null (and why in `error`) when the file is
// missing, is not a regular file, may be read or written by anyone but its owner (mode
// 0600 or 0400, as ssh asks of its keys), is larger than 4 KiB, or the variable is unset, or
// the secret is shorter than `minBytes`. `what` names the setting in the error.
std::optional<std::string> ReadSecret(const SecretSource& source, const std::string& what,
                                      std::size_t minBytes, std::string* error);

}  // namespace sb::server
