// A server transport that hands every remote call it carries to a check before the server
// reads it: tests of what the game itself sends.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "service/protocol/messages.h"
#include "service/transport/transport.h"

namespace sb::test {

class CallTap : public net::ServerTransport {
 public:
  using Seen = std::function<void(const proto::Rpc&)>;
  CallTap(std::unique_ptr<net::ServerTransport> inner, Seen seen)
      : inner_(std::move(inner)), seen_(std::move(seen)) {}
  void Poll(std::vector<net::TransportEvent>& out) override {
    const std::size_t from = out.size();
    inner_->Poll(out);
    wire::DecodeLimits limits;
    for (std::size_t i = from; i < out.size(); ++i) {
      if (out[i].kind != net::TransportEvent::Kind::Received) continue;
      auto m = proto::DecodeClient(out[i].data.data(), out[i].data.size(), limits, nullptr);
      if (m)
        if (auto* rpc = std::get_if<proto::Rpc>(&*m)) seen_(*rpc);
    }
  }
  void Send(net::PeerId p, proto::Channel c, const uint8_t* d, std::size_t n) override {
    inner_->Send(p, c, d, n);
  }
  void SendMany(const std::vector<net::PeerId>& p, proto::Channel c, const uint8_t* d,
                std::size_t n) override {
    inner_->SendMany(p, c, d, n);
  }
  void Disconnect(net::PeerId p) override { inner_->Disconnect(p); }
  void Flush() override { inner_->Flush(); }
  void Wait(uint32_t ms) override { inner_->Wait(ms); }

 private:
  std::unique_ptr<net::ServerTransport> inner_;
  Seen seen_;
};

}  // namespace sb::test
