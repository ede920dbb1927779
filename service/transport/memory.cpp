#include "service/transport/memory.h"

namespace sb::net {

class MemoryServer : public ServerTransport {
 public:
  explicit MemoryServer(std::shared_ptr<MemoryNetwork> net) : net_(std::move(net)) {
    net_->serverUp_ = true;
  }
  ~MemoryServer() override {
    net_->serverUp_ = false;
    for (auto& [id, c] : net_->conns_)
      if (c.open) Drop(id, c);
  }
  void Poll(std::vector<TransportEvent>& out) override {
    while (!net_->toServer_.empty()) {
      out.push_back(std::move(net_->toServer_.front()));
      net_->toServer_.pop_front();
    }
  }
  void Send(PeerId peer, Channel channel, const uint8_t* data, std::size_t size) override {
    auto it = net_->conns_.find(peer);
    if (it == net_->conns_.end() || !it->second.open || it->second.vanished) return;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Received;
    e.peer = peer;
    e.channel = channel;
    e.data.assign(data, data + size);
    MemoryNetwork::Conn& c = it->second;
    (c.silentSince >= 0 ? c.heldToClient : c.toClient).push_back(std::move(e));
  }
  void Disconnect(PeerId peer) override {
    auto it = net_->conns_.find(peer);
    if (it != net_->conns_.end() && it->second.open) Drop(peer, it->second);
  }
  // What waits for a silent peer, as a reliable transport's unacknowledged data would.
  std::size_t Queued(PeerId peer) const override {
    auto it = net_->conns_.find(peer);
    if (it == net_->conns_.end()) return 0;
    std::size_t n = 0;
    for (const TransportEvent& e : it->second.heldToClient) n += e.data.size();
    return n;
  }
  double SilentFor(PeerId peer) const override {
    auto it = net_->conns_.find(peer);
    if (it == net_->conns_.end() || it->second.silentSince < 0) return 0;
    return net_->now_ - it->second.silentSince;
  }
  void Flush() override {}

 private:
  // Tells the client only: the server asked for this and gets no Disconnected event of its own.
  // The entry stays in the map so that the client can still poll what was sent before the close.
  void Drop(PeerId id, MemoryNetwork::Conn& c) {
    c.open = false;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Disconnected;
    e.peer = id;
    c.toClient.push_back(std::move(e));
  }
  std::shared_ptr<MemoryNetwork> net_;
};

class MemoryClient : public ClientTransport {
 public:
  MemoryClient(std::shared_ptr<MemoryNetwork> net, std::string host)
      : net_(std::move(net)), host_(std::move(host)) {}
  ~MemoryClient() override {
    Disconnect();
    if (id_) net_->conns_.erase(id_);
  }
  bool Connect(const std::string&, uint16_t, std::string* error) override {
    if (id_ && conn() && conn()->open) {
      if (error) *error = "already connected";
      return false;
    }
    if (id_) net_->conns_.erase(id_);
    id_ = net_->nextPeer_++;
    MemoryNetwork::Conn& c = net_->conns_[id_];
    TransportEvent e;
    e.peer = id_;
    if (!net_->serverUp_ || net_->unreachable_) {
      c.open = false;
      e.kind = TransportEvent::Kind::Disconnected;
      c.toClient.push_back(std::move(e));
      return true;
    }
    e.kind = TransportEvent::Kind::Connected;
    e.address = host_.empty() ? "memory#" + std::to_string(id_) : host_ + ":" + std::to_string(id_);
    net_->toServer_.push_back(e);
    c.toClient.push_back(std::move(e));
    return true;
  }
  void Disconnect() override {
    MemoryNetwork::Conn* c = conn();
    if (!c || !c->open) return;
    c->open = false;
    if (!c->vanished) {
      TransportEvent e;
      e.kind = TransportEvent::Kind::Disconnected;
      e.peer = id_;
      e.closedByPeer = true;
      net_->toServer_.push_back(std::move(e));
    }
    c->toClient.clear();
  }
  void Poll(std::vector<TransportEvent>& out) override {
    MemoryNetwork::Conn* c = conn();
    if (!c) return;
    while (!c->toClient.empty()) {
      out.push_back(std::move(c->toClient.front()));
      c->toClient.pop_front();
    }
  }
  void Send(Channel channel, const uint8_t* data, std::size_t size) override {
    MemoryNetwork::Conn* c = conn();
    if (!c || !c->open || c->vanished) return;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Received;
    e.peer = id_;
    e.channel = channel;
    e.data.assign(data, data + size);
    net_->bytesToServer_ += size;
    (c->silentSince >= 0 ? c->heldToServer : net_->toServer_).push_back(std::move(e));
  }
  void Flush() override {}

 private:
  MemoryNetwork::Conn* conn() {
    auto it = net_->conns_.find(id_);
    return it == net_->conns_.end() ? nullptr : &it->second;
  }
  std::shared_ptr<MemoryNetwork> net_;
  std::string host_;  // empty: "memory#N"
  PeerId id_ = 0;
};

std::unique_ptr<ServerTransport> MemoryNetwork::CreateServer() {
  return std::make_unique<MemoryServer>(shared_from_this());
}
std::unique_ptr<ClientTransport> MemoryNetwork::CreateClient() {
  return std::make_unique<MemoryClient>(shared_from_this(), std::string());
}
std::unique_ptr<ClientTransport> MemoryNetwork::CreateClient(std::string host) {
  return std::make_unique<MemoryClient>(shared_from_this(), std::move(host));
}

void MemoryNetwork::Vanish(PeerId peer) {
  auto it = conns_.find(peer);
  if (it == conns_.end() || !it->second.open || it->second.vanished) return;
  // `open` stays true: the client still believes it is connected, so its Connect() is turned down
  // while its sends go nowhere.
  it->second.vanished = true;
  it->second.toClient.clear();
  TransportEvent e;
  e.kind = TransportEvent::Kind::Disconnected;
  e.peer = peer;
  toServer_.push_back(std::move(e));
}

void MemoryNetwork::Silence(PeerId peer, bool silent) {
  auto it = conns_.find(peer);
  if (it == conns_.end() || !it->second.open) return;
  Conn& c = it->second;
  if (silent) {
    if (c.silentSince < 0) c.silentSince = now_;
    return;
  }
  c.silentSince = -1;
  for (auto* held : {&c.heldToClient, &c.heldToServer}) {
    auto& to = held == &c.heldToClient ? c.toClient : toServer_;
    for (TransportEvent& e : *held) to.push_back(std::move(e));
    held->clear();
  }
}

void MemoryNetwork::Cut(PeerId peer, bool serverNotices) {
  auto it = conns_.find(peer);
  if (it == conns_.end() || !it->second.open || it->second.vanished) return;
  // Has to run before `open` is cleared below, because Vanish() ignores a closed connection.
  // Either branch empties the client's queue, which leaves the Disconnected event as the only
  // thing it polls.
  if (serverNotices) {
    Vanish(peer);
  } else {
    it->second.vanished = true;
    it->second.toClient.clear();
  }
  it->second.open = false;
  TransportEvent e;
  e.kind = TransportEvent::Kind::Disconnected;
  e.peer = peer;
  it->second.toClient.push_back(std::move(e));
}

std::size_t MemoryNetwork::openConnections() const {
  std::size_t n = 0;
  // The condition adds 0 or 1: of three entries, one closed and one vanished, the result is 1.
  for (auto& [id, c] : conns_) n += c.open && !c.vanished;
  return n;
}

}  // namespace sb::net
