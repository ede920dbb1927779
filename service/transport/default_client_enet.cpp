// Desktop copies reach the room server over UDP.
#include "service/transport/default_client.h"
#include "service/transport/enet.h"

namespace sb::net {

std::unique_ptr<ClientTransport> CreateDefaultClient() {
  return CreateEnetClient();
}

}  // namespace sb::net
