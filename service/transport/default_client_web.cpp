// The browser build reaches the room server through its WebSocket door.
#include "service/transport/default_client.h"
#include "service/transport/websocket.h"

namespace sb::net {

std::unique_ptr<ClientTransport> CreateDefaultClient() {
  return CreateWebSocketClient();
}

}  // namespace sb::net
