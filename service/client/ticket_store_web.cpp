// The page's ticket store: the tab's sessionStorage, under one key, with the time it runs out.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <stdexcept>

#include "service/client/ticket_store.h"

// clang-format off
EM_JS(void, sb_ticket_save, (const char* text, double keepMs), {
  try {
    sessionStorage.setItem('snowbound.rejoin',
                           JSON.stringify({ ticket: UTF8ToString(text), until: Date.now() + keepMs }));
  } catch (e) { /* storage off or full: a reload starts over */ }
});
EM_JS(char*, sb_ticket_load, (), {
  try {
    const kept = JSON.parse(sessionStorage.getItem('snowbound.rejoin') || 'null');
    if (!kept || typeof kept.ticket !== 'string' || !(Date.now() < kept.until)) return 0;
    const size = lengthBytesUTF8(kept.ticket) + 1;
    const out = _malloc(size);
    stringToUTF8(kept.ticket, out, size);
    return out;
  } catch (e) { return 0; }
});
EM_JS(void, sb_ticket_clear, (), {
  try { sessionStorage.removeItem('snowbound.rejoin'); } catch (e) {}
});
// clang-format on

namespace sb::client {
namespace {

class PageTicketStore : public TicketStore {
 public:
  void Save(const RejoinTicket& ticket, double keepMs) override {
    sb_ticket_save(TicketText(ticket).c_str(), keepMs);
  }
  std::optional<RejoinTicket> Load() override {
    char* text = sb_ticket_load();
    if (!text) return std::nullopt;
    std::string kept(text);
    std::free(text);
    try {
      return ParseTicket(kept);
    } catch (const std::invalid_argument&) {
      Clear();  // unreadable: of no use to anyone
      return std::nullopt;
    }
  }
  void Clear() override { sb_ticket_clear(); }
};

}  // namespace

std::unique_ptr<TicketStore> CreatePageTicketStore() {
  return std::make_unique<PageTicketStore>();
}

}  // namespace sb::client
