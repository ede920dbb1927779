// ENet's memory: packets, queued commands and acknowledgements come from free lists kept per
// thread, so that relaying at thousands of packets per tick does not go through the C
// library's allocator for each.
#pragma once

#include <enet/enet.h>

namespace sb::net {

// The callbacks to hand enet_initialize_with_callbacks (the C library's own in sanitizer
// builds, which must see every allocation).
ENetCallbacks PooledEnetCallbacks();

}  // namespace sb::net
