#include "service/transport/lossy.h"

#include <algorithm>
#include <cmath>

namespace sb::net {

namespace {

constexpr double kPingInterval = 0.5;             // ENet pings an idle peer this often
constexpr std::size_t kUnsequencedWindow = 4096;  // duplicates remembered per connection

}  // namespace

void LossyNetwork::Transmit(const Datagram& d) {
  ++counts_.datagrams;
  auto c = conns_.find(d.conn);
  if (c == conns_.end() || c->second.down || Uniform() < faults_.loss) {
    ++counts_.lost;
    return;
  }
  // With a delay of 0.05, a jitter of 0.02 and a draw of 0.5, arrival is 0.06 after now. Each
  // datagram draws its own jitter, so a later one, or a duplicate, can overtake an earlier one.
  inFlight_.push({now_ + faults_.delay + Uniform() * faults_.jitter, order_++, d});
  if (Uniform() < faults_.duplication) {
    ++counts_.duplicated;
    inFlight_.push({now_ + faults_.delay + Uniform() * faults_.jitter, order_++, d});
  }
}

void LossyNetwork::SendOn(PeerId conn, bool toServer, Channel channel, Control control,
                          const uint8_t* data, std::size_t size) {
  // This throws for an unknown connection, so callers look it up or create it first.
  Conn& c = conns_.at(conn);
  // A datagram to the server leaves from the client's end, hence the negation.
  End& from = EndOf(c, !toServer);
  Datagram d;
  d.conn = conn;
  d.toServer = toServer;
  d.channel = channel;
  d.control = control;
  if (data) d.bytes.assign(data, data + size);
  from.lastSentAny = now_;
  switch (channel) {
    case Channel::Reliable: {
      d.seq = from.nextReliable++;
      // The first resend is due after the mean round trip plus four times its variation: 0.1 and
      // 0.025 give 0.2. The stored copy of the datagram is what Timers sends again.
      const double wait = from.rtt + 4 * from.rttVariance;
      from.unacked[d.seq] = {d, now_, now_ + wait, wait, now_, false};
      break;
    }
    case Channel::Sequenced:
      d.seq = from.nextSequenced++;
      break;
    default:
      d.seq = from.nextUnreliable++;
      break;
  }
  Transmit(d);
}

void LossyNetwork::SetTime(double now) {
  if (now < now_) return;
  // Arrivals can queue new datagrams, such as acknowledgements. Those due by now are handled in
  // this same loop, so one large step can hold several round trips.
  while (!inFlight_.empty() && inFlight_.top().at <= now) {
    // Copied before the pop, since Arrive may push to the queue while it still reads the datagram.
    Scheduled s = inFlight_.top();
    inFlight_.pop();
    now_ = std::max(now_, s.at);  // answers leave when what they answer arrived
    Arrive(s.d);
  }
  now_ = now;
  // Runs once per call and after the arrivals, so an acknowledgement that arrived in this step
  // prevents a resend. A large step resends a message at most once.
  Timers();
}

void LossyNetwork::SetLinkDown(PeerId peer, bool down) {
  auto it = conns_.find(peer);
  // Only Transmit looks at this flag, so datagrams already in flight still arrive.
  if (it != conns_.end()) it->second.down = down;
}

void LossyNetwork::Acked(End& e, uint32_t seq) {
  auto it = e.unacked.find(seq);
  if (it == e.unacked.end()) return;  // a duplicate acknowledgement
  // After a resend nobody can tell which copy was acknowledged, so the round trip would be a guess
  // and is not counted.
  if (!it->second.resent) {
    // ENet's estimate: an eighth of the difference to the mean, a quarter to the variation.
    const double sample = now_ - it->second.lastSent;
    // The variation is updated first, against the old mean. With a mean of 0.1, a variation of
    // 0.02 and a sample of 0.18, the variation becomes 0.035 and the mean 0.11.
    e.rttVariance += (std::fabs(sample - e.rtt) - e.rttVariance) / 4;
    e.rtt += (sample - e.rtt) / 8;
  }
  e.unacked.erase(it);
}

void LossyNetwork::Arrive(const Datagram& d) {
  auto it = conns_.find(d.conn);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  const bool atServer = d.toServer;
  End& me = EndOf(c, atServer);
  // Every arrival counts as a sign of life, pings and acknowledgements included.
  me.lastHeard = now_;
  // Handled before the check for an open end, so a server that has said goodbye can still have
  // that message acknowledged.
  if (d.kind == Kind::Ack) return Acked(me, d.seq);
  if (d.kind == Kind::Ping) return;
  // A server end that does not know the connection yet must let its Connect in. Once known and
  // closed, it stays shut to late datagrams.
  const bool open = atServer ? (c.serverOpen || (!c.serverKnows && serverUp_)) : c.clientOpen;
  if (!open) return;
  switch (d.channel) {
    case Channel::Reliable: {
      Datagram ack;
      ack.conn = d.conn;
      ack.toServer = !d.toServer;
      ack.kind = Kind::Ack;
      ack.seq = d.seq;
      // Copies are acknowledged too, because a copy may mean that the first acknowledgement was
      // lost.
      Transmit(ack);
      if (d.seq < me.expected || me.early.count(d.seq)) return;  // a copy
      // Holds back what came too soon: if 3 is expected and 5 and 4 arrive, both wait, and the
      // arrival of 3 delivers 3, 4 and 5 and leaves 6 expected.
      if (d.seq > me.expected) {
        me.early.emplace(d.seq, d);
        return;
      }
      Deliver(c, d.conn, atServer, d);
      ++me.expected;
      for (auto e = me.early.find(me.expected); e != me.early.end();
           e = me.early.find(me.expected)) {
        Datagram next = std::move(e->second);
        me.early.erase(e);
        Deliver(c, d.conn, atServer, next);
        ++me.expected;
      }
      return;
    }
    case Channel::Sequenced:
      // Gaps are accepted: after 7, a 9 is delivered at once and an 8 that comes later is dropped.
      if (static_cast<int64_t>(d.seq) <= me.lastSequenced) return;  // older, or a copy
      me.lastSequenced = d.seq;
      return Deliver(c, d.conn, atServer, d);
    default:
      if (!me.seenUnreliable.insert(d.seq).second) return;
      // Keeps the memory bounded. A copy whose number has been forgotten would be delivered as
      // new.
      while (me.seenUnreliable.size() > kUnsequencedWindow)
        me.seenUnreliable.erase(me.seenUnreliable.begin());
      return Deliver(c, d.conn, atServer, d);
  }
}

void LossyNetwork::Deliver(Conn& c, PeerId id, bool atServer, const Datagram& d) {
  TransportEvent e;
  e.peer = id;
  e.channel = d.channel;
  switch (d.control) {
    case Control::Connect:
      if (!atServer || c.serverKnows) return;
      c.serverKnows = c.serverOpen = true;
      e.kind = TransportEvent::Kind::Connected;
      e.address = c.address;
      serverInbox_.push_back(std::move(e));
      // Sent as soon as the server end opens, so it is the first reliable message the client gets,
      // ahead of any reliable data.
      SendOn(id, false, Channel::Reliable, Control::Accept, nullptr, 0);
      return;
    case Control::Accept:
      e.kind = TransportEvent::Kind::Connected;
      e.address = "lossy server";
      c.client.inbox.push_back(std::move(e));
      return;
    case Control::Goodbye:
      e.kind = TransportEvent::Kind::Disconnected;
      if (atServer) {
        c.serverOpen = false;
        // The peer is gone, so nothing more is resent to it.
        c.server.unacked.clear();
        e.closedByPeer = true;
        serverInbox_.push_back(std::move(e));
      } else {
        c.clientOpen = false;
        c.client.unacked.clear();
        c.client.inbox.push_back(std::move(e));
      }
      return;
    default:
      e.kind = TransportEvent::Kind::Received;
      e.data = d.bytes;
      (atServer ? serverInbox_ : c.client.inbox).push_back(std::move(e));
      return;
  }
}

void LossyNetwork::Drop(PeerId id, Conn& c) {
  ++counts_.drops;
  TransportEvent e;
  e.kind = TransportEvent::Kind::Disconnected;
  e.peer = id;
  // Both ends learn of the drop at once, each only if still open, so neither gets a second
  // Disconnected event.
  if (c.serverOpen) {
    c.serverOpen = false;
    serverInbox_.push_back(e);
  }
  if (c.clientOpen) {
    c.clientOpen = false;
    c.client.inbox.push_back(e);
  }
  c.server.unacked.clear();
  c.client.unacked.clear();
}

void LossyNetwork::Timers() {
  for (auto& [id, c] : conns_) {
    for (bool server : {false, true}) {
      End& e = EndOf(c, server);
      for (auto& [seq, u] : e.unacked) {
        if (now_ < u.nextSend) continue;
        ++counts_.resent;
        u.resent = true;
        u.lastSent = now_;
        // The wait doubles each time: starting at 0.2, the resends fall due 0.2, 0.6 and 1.4 after
        // the first sending, if the clock moves finely enough.
        u.wait *= 2;
        u.nextSend = now_ + u.wait;
        Transmit(u.d);
      }
      const bool open = server ? c.serverOpen : c.clientOpen;
      if (!open) {
        // A closing end gives up quietly on what was never acknowledged.
        if (!e.unacked.empty() && now_ - e.unacked.begin()->second.firstSent > faults_.timeout)
          e.unacked.clear();
        continue;
      }
      // An end gives up for either of two reasons: a reliable message unacknowledged for too long,
      // or silence from the other side for too long.
      const bool stale =
          (!e.unacked.empty() && now_ - e.unacked.begin()->second.firstSent > faults_.timeout) ||
          now_ - e.lastHeard > faults_.timeout;
      if (stale) {
        Drop(id, c);
        // Drop has closed both ends, so the other one needs no turn.
        break;
      }
      // Only SendOn and pings set lastSentAny; acknowledgements and resends do not postpone a
      // ping. Pings keep an idle connection from going stale at the other end.
      if (now_ - e.lastSentAny >= kPingInterval) {
        e.lastSentAny = now_;
        Datagram ping;
        ping.conn = id;
        ping.toServer = !server;
        ping.kind = Kind::Ping;
        Transmit(ping);
      }
    }
  }
}

class LossyServer : public ServerTransport {
 public:
  explicit LossyServer(std::shared_ptr<LossyNetwork> net) : net_(std::move(net)) {
    net_->serverUp_ = true;
  }
  ~LossyServer() override {
    net_->serverUp_ = false;
    for (auto& [id, c] : net_->conns_)
      if (c.serverOpen) net_->Drop(id, c);
    net_->serverInbox_.clear();
  }
  void Poll(std::vector<TransportEvent>& out) override {
    for (TransportEvent& e : net_->serverInbox_) out.push_back(std::move(e));
    net_->serverInbox_.clear();
  }
  void Send(PeerId peer, Channel channel, const uint8_t* data, std::size_t size) override {
    auto it = net_->conns_.find(peer);
    if (it == net_->conns_.end() || !it->second.serverOpen) return;
    net_->SendOn(peer, false, channel, LossyNetwork::Control::None, data, size);
  }
  double SilentFor(PeerId peer) const override {
    auto it = net_->conns_.find(peer);
    if (it == net_->conns_.end() || !it->second.serverOpen) return 0;
    return net_->now_ - it->second.server.lastHeard;
  }
  // As ENet's disconnect_later: what was sent goes first, then the goodbye, all reliably.
  void Disconnect(PeerId peer) override {
    auto it = net_->conns_.find(peer);
    if (it == net_->conns_.end() || !it->second.serverOpen) return;
    net_->SendOn(peer, false, Channel::Reliable, LossyNetwork::Control::Goodbye, nullptr, 0);
    it->second.serverOpen = false;
  }
  void Flush() override {}

 private:
  std::shared_ptr<LossyNetwork> net_;
};

class LossyClient : public ClientTransport {
 public:
  explicit LossyClient(std::shared_ptr<LossyNetwork> net) : net_(std::move(net)) {}
  ~LossyClient() override { Disconnect(); }
  bool Connect(const std::string&, uint16_t, std::string* error) override {
    if (Conn() && Conn()->clientOpen) {
      if (error) *error = "already connected";
      return false;
    }
    // Each attempt gets a fresh id, so late datagrams of an earlier connection cannot reach the
    // new one.
    id_ = net_->nextConn_++;
    LossyNetwork::Conn& c = net_->conns_[id_];
    c.address = "lossy#" + std::to_string(id_);
    // Without this, a connection made when the clock is already past the timeout could count as
    // stale at once.
    c.client.lastHeard = c.server.lastHeard = net_->now_;
    // Sent reliably, so a loss only delays it. True means that the attempt has begun; success
    // comes as a Connected event from Poll.
    net_->SendOn(id_, true, Channel::Reliable, LossyNetwork::Control::Connect, nullptr, 0);
    return true;
  }
  // As ENet's disconnect_now: one goodbye, unreliable and out of order, and the end is gone.
  void Disconnect() override {
    LossyNetwork::Conn* c = Conn();
    if (!c || !c->clientOpen) return;
    // If this datagram is lost, the server notices only when the connection times out.
    net_->SendOn(id_, true, Channel::Unreliable, LossyNetwork::Control::Goodbye, nullptr, 0);
    c->clientOpen = false;
    c->client.unacked.clear();
    c->client.inbox.clear();
  }
  void Poll(std::vector<TransportEvent>& out) override {
    LossyNetwork::Conn* c = Conn();
    // A closed connection can still be polled, which is how its final Disconnected event is read.
    if (!c) return;
    for (TransportEvent& e : c->client.inbox) out.push_back(std::move(e));
    c->client.inbox.clear();
  }
  void Send(Channel channel, const uint8_t* data, std::size_t size) override {
    LossyNetwork::Conn* c = Conn();
    if (c && c->clientOpen)
      net_->SendOn(id_, true, channel, LossyNetwork::Control::None, data, size);
  }
  void Flush() override {}

 private:
  LossyNetwork::Conn* Conn() {
    auto it = net_->conns_.find(id_);
    return it == net_->conns_.end() ? nullptr : &it->second;
  }
  std::shared_ptr<LossyNetwork> net_;
  PeerId id_ = 0;
};

std::unique_ptr<ServerTransport> LossyNetwork::CreateServer() {
  // The network must be owned by a shared_ptr. Each transport holds a share, so it outlives them
  // all.
  return std::make_unique<LossyServer>(shared_from_this());
}
std::unique_ptr<ClientTransport> LossyNetwork::CreateClient() {
  return std::make_unique<LossyClient>(shared_from_this());
}

}  // namespace sb::net
