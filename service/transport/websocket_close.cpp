// What a WebSocket close frame says about its sender: quitting, or gone without meaning to.
#include "service/transport/websocket.h"

namespace sb::net {

bool IsQuitClose(const uint8_t* payload, std::size_t size) {
  if (!payload || size < 2) return false;  // no code: the sender said nothing of why
  return (uint16_t(payload[0]) << 8 | payload[1]) == kQuitCloseCode;
}

}  // namespace sb::net
