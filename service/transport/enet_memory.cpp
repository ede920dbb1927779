#include "service/transport/enet_memory.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace sb::net {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPool = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPool = false;
#else
constexpr bool kPool = true;
#endif
#else
constexpr bool kPool = true;
#endif

// Each block starts with a header that names its size class, so that free needs no size;
// 16 bytes keep what follows aligned for any type.
constexpr std::size_t kHeader = 16;
constexpr std::array<std::size_t, 7> kClasses{64, 128, 256, 512, 1024, 2048, 4096};
constexpr unsigned char kUnpooled = 0xff;
// A thread keeps at most this many free blocks of a class; the rest go back to the C library.
constexpr std::size_t kKeep = 1 << 15;

struct FreeLists {
  std::array<std::vector<void*>, kClasses.size()> lists;
  ~FreeLists() {
    for (auto& l : lists)
      for (void* b : l) std::free(b);
  }
};

FreeLists& Lists() {
  thread_local FreeLists lists;
  return lists;
}

void* Take(std::size_t size) {
  std::size_t c = 0;
  while (c < kClasses.size() && kClasses[c] < size + kHeader) ++c;
  void* block = nullptr;
  if (c == kClasses.size()) {
    block = std::malloc(size + kHeader);
    if (block) *static_cast<unsigned char*>(block) = kUnpooled;
  } else {
    auto& list = Lists().lists[c];
    if (!list.empty()) {
      block = list.back();
      list.pop_back();
    } else {
      block = std::malloc(kClasses[c]);
    }
    if (block) *static_cast<unsigned char*>(block) = static_cast<unsigned char>(c);
  }
  return block ? static_cast<unsigned char*>(block) + kHeader : nullptr;
}

void Give(void* p) {
  if (!p) return;
  void* block = static_cast<unsigned char*>(p) - kHeader;
  unsigned char c = *static_cast<unsigned char*>(block);
  if (c == kUnpooled) return std::free(block);
  auto& list = Lists().lists[c];
  if (list.size() >= kKeep) return std::free(block);
  list.push_back(block);
}

void OutOfMemory() {
  std::abort();
}

}  // namespace

ENetCallbacks PooledEnetCallbacks() {
  ENetCallbacks c{};
  if (kPool) {
    c.malloc = &Take;
    c.free = &Give;
  } else {
    c.malloc = &std::malloc;
    c.free = &std::free;
  }
  c.no_memory = &OutOfMemory;
  return c;
}

}  // namespace sb::net
