// The client transport a player's copy of the game uses: ENet over UDP on the desktop, the
// WebSocket door in the browser (which build links which is the build's choice).
#pragma once

#include <memory>

#include "service/transport/transport.h"

namespace sb::net {

std::unique_ptr<ClientTransport> CreateDefaultClient();

}  // namespace sb::net
