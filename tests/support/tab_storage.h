// A page's tab storage for tests of a reload: the ticket store of one room slot, kept in a
// shared slot so that the copy of the page after the reload finds what the copy before saved.
#pragma once

#include <memory>
#include <optional>

#include "service/client/ticket_store.h"

namespace sb::test {

class TabStorage : public client::TicketStore {
 public:
  explicit TabStorage(std::shared_ptr<std::optional<client::RejoinTicket>> slot)
      : slot_(std::move(slot)) {}
  void Save(const client::RejoinTicket& t, double) override { *slot_ = t; }
  std::optional<client::RejoinTicket> Load() override { return *slot_; }
  void Clear() override { slot_->reset(); }

 private:
  std::shared_ptr<std::optional<client::RejoinTicket>> slot_;
};

}  // namespace sb::test
