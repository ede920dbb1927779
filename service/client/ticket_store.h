// Where a page keeps the ticket of its room slot across a reload, so that a reloaded page or a
// reopened tab takes its slot back (RoomClient::Resume) instead of starting over. The browser
// build keeps it in the tab's session storage (sessionStorage: it lives while the tab does,
// comes back with a tab reopened, and no other tab or site sees it), with the time the room
// keeps the slot, after which it is gone. Natively there is none: a copy that quits leaves its
// room, and one whose connection is cut takes its slot back in the same process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/client/room_client.h"

namespace sb::client {

class TicketStore {
 public:
  virtual ~TicketStore() = default;
  // Keeps `ticket` for `keepMs` from now (replacing the one kept before).
  virtual void Save(const RejoinTicket& ticket, double keepMs) = 0;
  // The ticket kept and still in time; none when there is none, it ran out or is unreadable.
  virtual std::optional<RejoinTicket> Load() = 0;
  virtual void Clear() = 0;
};

// The page's store in the browser build; nullptr natively.
std::unique_ptr<TicketStore> CreatePageTicketStore();

// A ticket as stored text (JSON), and back. Reading checks everything and throws
// std::invalid_argument with the first fault: the text is outside input.
std::string TicketText(const RejoinTicket& ticket);
RejoinTicket ParseTicket(std::string_view text);

}  // namespace sb::client
