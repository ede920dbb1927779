// Several server transports served as one, with peer ids of its own.
#include <poll.h>

#include <chrono>
#include <thread>
#include <unordered_map>

#include "service/transport/websocket.h"

namespace sb::net {
namespace {

class JoinedServer : public ServerTransport {
 public:
  explicit JoinedServer(std::vector<std::unique_ptr<ServerTransport>> parts)
      : parts_(std::move(parts)) {}

  void Poll(std::vector<TransportEvent>& out) override {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      scratch_.clear();
      parts_[i]->Poll(scratch_);
      for (TransportEvent& e : scratch_) {
        const Key key{i, e.peer};
        if (e.kind == TransportEvent::Kind::Connected) {
          // If part 0 and then part 1 each report peer 1 as connected, they become peers 1 and 2
          // here.
          const PeerId id = next_++;
          outer_[key.packed()] = id;
          inner_[id] = key;
        }
        auto it = outer_.find(key.packed());
        if (it == outer_.end()) continue;  // a peer this side never saw connect
        // The event takes its outer id before the entries are erased, so a Disconnected event
        // still names the right peer.
        e.peer = it->second;
        if (e.kind == TransportEvent::Kind::Disconnected) {
          inner_.erase(it->second);
          outer_.erase(it);
        }
        out.push_back(std::move(e));
      }
    }
  }

  // Each door keeps its own half-open counts and per-address allowances: the welcome goes to
  // the door the peer came through, so a desktop and a browser player from one address are
  // each counted by their own door.
  void Welcomed(PeerId peer) override {
    if (auto it = inner_.find(peer); it != inner_.end())
      parts_[it->second.part]->Welcomed(it->second.peer);
  }

  TransportCounts counts() const override {
    TransportCounts sum;
    for (const auto& p : parts_) {
      const TransportCounts c = p->counts();
      sum.datagrams += c.datagrams;
      sum.garbage += c.garbage;
      sum.cookiesAnswered += c.cookiesAnswered;
      sum.connectsRefused += c.connectsRefused;
      sum.handshakesExpired += c.handshakesExpired;
      sum.halfOpen += c.halfOpen;
    }
    return sum;
  }

  std::size_t Queued(PeerId peer) const override {
    auto it = inner_.find(peer);
    return it == inner_.end() ? 0 : parts_[it->second.part]->Queued(it->second.peer);
  }

  double SilentFor(PeerId peer) const override {
    auto it = inner_.find(peer);
    return it == inner_.end() ? 0 : parts_[it->second.part]->SilentFor(it->second.peer);
  }

  void Send(PeerId peer, Channel channel, const uint8_t* data, std::size_t size) override {
    if (auto it = inner_.find(peer); it != inner_.end())
      parts_[it->second.part]->Send(it->second.peer, channel, data, size);
  }

  void Disconnect(PeerId peer) override {
    if (auto it = inner_.find(peer); it != inner_.end())
      parts_[it->second.part]->Disconnect(it->second.peer);
  }

  void Flush() override {
    for (auto& p : parts_) p->Flush();
  }

  TransportCounters counters() const override {
    TransportCounters sum;
    for (const auto& p : parts_) {
      const TransportCounters c = p->counters();
      sum.datagramsIn += c.datagramsIn;
      sum.datagramsOut += c.datagramsOut;
      sum.bytesIn += c.bytesIn;
      sum.bytesOut += c.bytesOut;
    }
    return sum;
  }

  void Wait(uint32_t timeoutMs) override {
    // One wait on every part's descriptor: traffic on any door ends it at once.
    std::vector<pollfd> fds;
    for (auto& p : parts_)
      if (int fd = p->WaitFd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
    // Polling descriptors works only if every part has one; otherwise traffic on the part without
    // one would go unnoticed for the whole timeout.
    if (fds.size() == parts_.size()) {
      ::poll(fds.data(), fds.size(), int(timeoutMs));
      return;
    }
    // A part without a descriptor: short waits on each in turn.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The body runs before the time is checked, so even a timeout of 0 gives each part one turn.
    do {
      for (auto& p : parts_) p->Wait(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
  }

 private:
  struct Key {
    std::size_t part;
    PeerId peer;
    // The part goes in the upper 32 bits, so keys stay distinct as long as a peer id fits in the
    // lower 32.
    uint64_t packed() const { return (uint64_t(part) << 32) | peer; }
  };
  std::vector<std::unique_ptr<ServerTransport>> parts_;
  std::unordered_map<uint64_t, PeerId> outer_;
  std::unordered_map<PeerId, Key> inner_;
  std::vector<TransportEvent> scratch_;
  // Counts up for each connection, so the id of a peer that left does not pass to the next one.
  PeerId next_ = 1;
};

}  // namespace

std::unique_ptr<ServerTransport> JoinServerTransports(
    std::vector<std::unique_ptr<ServerTransport>> transports) {
  return std::make_unique<JoinedServer>(std::move(transports));
}

}  // namespace sb::net
