// A server transport that hands every remote call it carries (latest-value calls as well,
// each message of a bundle) to a check before the server reads it: tests of what the game
// itself sends.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "service/protocol/bundle.h"
#include "service/protocol/messages.h"
#include "service/transport/transport.h"

namespace sb::test {

// Wraps another server transport and forwards its calls, adding a look at what Poll receives.
// Received packets are split into messages and decoded as client messages, and remote calls go to
// the callback before Poll returns, so the callback runs ahead of the caller's own handling. The
// events themselves stay as they were.
class CallTap : public net::ServerTransport {
 public:
  using Seen = std::function<void(const proto::Rpc&)>;
  CallTap(std::unique_ptr<net::ServerTransport> inner, Seen seen)
      : inner_(std::move(inner)), seen_(std::move(seen)) {}
  void Poll(std::vector<net::TransportEvent>& out) override {
    // The vector may already hold events when Poll is called; starting at its old size keeps those
    // from being shown again.
    const std::size_t from = out.size();
    inner_->Poll(out);
    wire::DecodeLimits limits;
    auto look = [&](const uint8_t* data, std::size_t size) {
      auto m = proto::DecodeClient(data, size, limits, nullptr);
      // A message that does not decode is passed over here but stays in the event, for the reader
      // of the events to judge.
      if (!m) return;
      if (auto* rpc = std::get_if<proto::Rpc>(&*m)) seen_(*rpc);
      // RpcLatest is built without a delivery group, so All is filled in, and the callback cannot
      // tell the two kinds apart.
      if (auto* l = std::get_if<proto::RpcLatest>(&*m))
        seen_(proto::Rpc{l->viewId, l->method, proto::RpcGroup::All, l->args});
    };
    for (std::size_t i = from; i < out.size(); ++i)
      if (out[i].kind == net::TransportEvent::Kind::Received)
        proto::ForEachMessage(out[i].data.data(), out[i].data.size(), look, nullptr);
  }
  void Send(net::PeerId p, proto::Channel c, const uint8_t* d, std::size_t n) override {
    inner_->Send(p, c, d, n);
  }
  void Welcomed(net::PeerId p) override { inner_->Welcomed(p); }
  net::TransportCounts counts() const override { return inner_->counts(); }
  void Recycle(std::vector<net::TransportEvent>& handled) override { inner_->Recycle(handled); }
  net::TransportCounters counters() const override { return inner_->counters(); }
  void Disconnect(net::PeerId p) override { inner_->Disconnect(p); }
  void Flush() override { inner_->Flush(); }
  void Wait(uint32_t ms) override { inner_->Wait(ms); }

 private:
  std::unique_ptr<net::ServerTransport> inner_;
  Seen seen_;
};

}  // namespace sb::test
