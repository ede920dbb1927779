// Natively no copy outlives its process's connection: there is no ticket store.
#include "service/client/ticket_store.h"

namespace sb::client {

std::unique_ptr<TicketStore> CreatePageTicketStore() {
  return nullptr;
}

}  // namespace sb::client
