#include "service/transport/enet.h"

#include <enet/enet.h>
#include <enet/time.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "service/transport/enet_cookie.h"
#include "service/transport/enet_gate.h"
#include "service/transport/enet_memory.h"
#include "service/transport/enet_socket.h"

namespace sb::net {

namespace {

// The disconnect data of a client that ends its connection on purpose.
constexpr enet_uint32 kQuitting = 0x51554954;  // "QUIT"

// Runs the ENet set-up once per process, however many transports are created. The result is kept,
// so after a failure every later call reports the same error without trying again.
bool InitEnet(std::string* error) {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ENetCallbacks callbacks = PooledEnetCallbacks();
    ok = enet_initialize_with_callbacks(ENET_VERSION, &callbacks) == 0;
    if (ok) std::atexit(enet_deinitialize);
  });
  if (!ok && error) *error = "ENet could not be initialised";
  return ok;
}

// Sequenced needs no flag: ENet's plain unreliable packets are already ordered per channel, and
// late ones are discarded. Unsequenced packets may arrive in any order.
enet_uint32 FlagsOf(Channel c) {
  switch (c) {
    case Channel::Reliable:
      return ENET_PACKET_FLAG_RELIABLE;
    case Channel::Sequenced:
      return 0;  // unreliable, sequenced per channel
    default:
      return ENET_PACKET_FLAG_UNSEQUENCED;
  }
}

// ENet drops unreliable packets on its own when a peer's round trip grows past its recent
// spread; a game that services its socket once a frame looks like that all the time, and voice
// and object sync would go missing on a quiet network. Rates are bounded by the server instead.
void KeepUnreliable(ENetPeer* peer) {
  // The last argument is the deceleration. At 0 the throttle can rise but not fall, so a poor
  // round trip does not start the dropping. ENet passes these settings on to the other end as
  // well.
  enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                               ENET_PEER_PACKET_THROTTLE_SCALE, 0);
}

// What ENet holds for one peer of a server: the bytes of its packets not yet sent, or sent
// reliably and not yet acknowledged. Each packet points at it and gives its bytes back when
// ENet frees it; the record outlives its peer until the last of its packets is freed.
struct Backlog {
  std::size_t bytes = 0;
  std::size_t packets = 0;
  bool orphaned = false;
};

void Released(ENetPacket* p) {
  auto* b = static_cast<Backlog*>(p->userData);
  if (!b) return;
  b->bytes -= p->dataLength;
  --b->packets;
  if (b->orphaned && b->packets == 0) delete b;
}

void Orphan(Backlog* b) {
  if (!b) return;
  b->orphaned = true;
  if (b->packets == 0) delete b;
}

void SendOn(ENetPeer* peer, Channel channel, const uint8_t* data, std::size_t size,
            Backlog* backlog = nullptr) {
  ENetPacket* p = enet_packet_create(data, size, FlagsOf(channel));
  if (!p) return;
  if (backlog) {
    p->userData = backlog;
    p->freeCallback = &Released;
    backlog->bytes += size;
    ++backlog->packets;
  }
  if (enet_peer_send(peer, static_cast<enet_uint8>(channel), p) < 0 && p->referenceCount == 0)
    enet_packet_destroy(p);
}

// Gives "ip:port", the form HostOf takes apart, or "?" when ENet cannot write the address.
std::string AddressText(const ENetAddress& a) {
  char host[64] = {0};
  if (enet_address_get_host_ip(&a, host, sizeof host) != 0) return "?";
  return std::string(host) + ":" + std::to_string(a.port);
}

// ENet's own counters are 32 bits wide: they are moved into ours before they can wrap.
void Fold(ENetHost* host, TransportCounters& c) {
  c.datagramsIn += host->totalReceivedPackets;
  c.datagramsOut += host->totalSentPackets;
  c.bytesIn += host->totalReceivedData;
  c.bytesOut += host->totalSentData;
  host->totalReceivedPackets = host->totalSentPackets = 0;
  host->totalReceivedData = host->totalSentData = 0;
}

// Adds ENet's unfolded counts to a copy and resets nothing, so totals can be read from const
// methods between two folds without counting anything twice.
TransportCounters Peek(const ENetHost* host, TransportCounters c) {
  c.datagramsIn += host->totalReceivedPackets;
  c.datagramsOut += host->totalSentPackets;
  c.bytesIn += host->totalReceivedData;
  c.bytesOut += host->totalSentData;
  return c;
}

// Applied right after a host is created, before it is serviced, so that no peer connects under
// ENet's default limits. duplicatePeers caps the connections from one IP address, whatever their
// ports.
void Limit(ENetHost* host, const EnetOptions& o) {
  host->maximumPacketSize = o.maxPacketBytes;
  host->maximumWaitingData = o.maxWaitingData;
  host->duplicatePeers = o.peersPerAddress;
}

class EnetServer : public ServerTransport {
 public:
  EnetServer(ENetHost* host, const EnetOptions& o)
      : host_(host), options_(o), gate_(o.gate), start_(std::chrono::steady_clock::now()) {
    DatagramOptions d;
    d.batchReceives = d.batchSends = o.batchSocketCalls;
    if (o.ackHoldMs >= 0) d.ackHold = std::chrono::microseconds(0);  // until the tick's end
    layer_ = std::make_unique<DatagramLayer>(host_->socket, d);
    host_->intercept = &EnetServer::Intercept;
  }
  ~EnetServer() override {
    for (auto& [id, link] : peers_) {
      enet_peer_disconnect_now(link.peer, 0);
      Orphan(link.backlog);
    }
    peers_.clear();
    last_ = {};
    enet_host_flush(host_);
    layer_.reset();
    enet_host_destroy(host_);
  }
  // Reads what the socket holds for as long as the receive budget lasts: a service call
  // reads at most 256 datagrams (fewer when one makes an event), so one call a tick would
  // leave a flood of cheap datagrams to fill the socket's buffer and push out the players'.
  // Queued events come from check_events, which does not walk every peer slot again.
  void Poll(std::vector<TransportEvent>& out) override {
    ENetEvent ev;
    current_ = this;
    const double now = Seconds();
    gate_.Expire(host_, now);
    const double until = now + options_.receiveBudgetMs / 1000.0;
    while (true) {
      now_ = Seconds();
      const uint64_t before = gate_.counts().datagrams;
      const int got = enet_host_service(host_, &ev, 0);
      if (got < 0) break;
      if (got > 0) do {
          Handle(ev, out);
        } while (enet_host_check_events(host_, &ev) > 0);
      // Fewer than a full call's datagrams without an event: the socket is empty.
      if (got == 0 && gate_.counts().datagrams - before < 256) break;
      if (Seconds() >= until) break;
    }
    current_ = nullptr;
    for (TransportEvent& e : refused_) out.push_back(std::move(e));
    refused_.clear();
  }
  void Welcomed(PeerId peer) override {
    auto it = peers_.find(peer);
    if (it != peers_.end()) gate_.Welcomed(it->second.peer);
  }
  TransportCounts counts() const override {
    const GateCounts& g = gate_.counts();
    return {g.datagrams,       g.garbage,           g.cookiesAnswered,
            g.connectsRefused, g.handshakesExpired, gate_.halfOpen()};
  }
  // Every datagram passes the gate before ENet reads it (enet_gate.h). A message over the
  // size limit is not handed to ENet, which would leave the sender's channel jammed; the
  // receiver is told instead, once per peer.
  static int Intercept(ENetHost* host, ENetEvent*) {
    EnetServer* self = current_;
    if (!self || self->host_ != host) return 0;
    Oversized o;
    switch (self->gate_.Look(host, self->now_, o)) {
      case Gate::Verdict::Pass:
        return 0;
      case Gate::Verdict::Drop:
        return 1;
      case Gate::Verdict::Oversized:
        break;
    }
    PeerId id = IdOf(o.peer);
    if (!id || !self->peers_.count(id) || !self->refusedPeers_.insert(id).second) return 1;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Received;
    e.peer = id;
    e.channel =
        o.channel < proto::kChannelCount ? static_cast<Channel>(o.channel) : Channel::Reliable;
    e.refusedBytes = o.bytes;
    self->refused_.push_back(std::move(e));
    return 1;
  }
  void Handle(ENetEvent& ev, std::vector<TransportEvent>& out) {
    {
      TransportEvent e;
      switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT: {
          PeerId id = next_++;
          ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
          gate_.Connected(ev.peer);
          enet_peer_timeout(ev.peer, 0, options_.timeoutMs, options_.timeoutMs);
          KeepUnreliable(ev.peer);
          peers_[id] = {ev.peer, new Backlog};
          e.kind = TransportEvent::Kind::Connected;
          e.peer = id;
          e.address = AddressText(ev.peer->address);
          out.push_back(std::move(e));
          break;
        }
        case ENET_EVENT_TYPE_RECEIVE: {
          PeerId id = IdOf(ev.peer);
          if (id && peers_.count(id) && ev.channelID < proto::kChannelCount) {
            e.kind = TransportEvent::Kind::Received;
            e.peer = id;
            e.channel = static_cast<Channel>(ev.channelID);
            if (!spare_.empty()) {
              e.data = std::move(spare_.back());
              spare_.pop_back();
            }
            e.data.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
            out.push_back(std::move(e));
          }
          enet_packet_destroy(ev.packet);
          break;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
          PeerId id = IdOf(ev.peer);
          ev.peer->data = nullptr;
          gate_.Gone(ev.peer);
          refusedPeers_.erase(id);
          if (id && Forget(id)) {  // peers we dropped ourselves were forgotten already
            e.kind = TransportEvent::Kind::Disconnected;
            e.peer = id;
            e.closedByPeer = ev.data == kQuitting;
            out.push_back(std::move(e));
          }
          break;
        }
        default:
          break;
      }
    }
  }
  void Send(PeerId peer, Channel channel, const uint8_t* data, std::size_t size) override {
    if (const Link* link = Find(peer)) SendOn(link->peer, channel, data, size, link->backlog);
  }
  std::size_t Queued(PeerId peer) const override {
    const Link* link = Find(peer);
    return link ? link->backlog->bytes : 0;
  }
  // ENet pings a peer it has not heard from for its ping interval (half a second), and the
  // peer answers; its last receive time is when any of its datagrams last arrived.
  double SilentFor(PeerId peer) const override {
    const Link* link = Find(peer);
    if (!link) return 0;
    return ENET_TIME_DIFFERENCE(enet_time_get(), link->peer->lastReceiveTime) / 1000.0;
  }
  void Recycle(std::vector<TransportEvent>& handled) override {
    for (TransportEvent& e : handled)
      if (e.data.capacity() > 0 && spare_.size() < kSpareBuffers) {
        e.data.clear();
        spare_.push_back(std::move(e.data));
      }
  }
  TransportCounters counters() const override {
    // ENet counts an acknowledgement that travelled inside data as a datagram of its own.
    TransportCounters c = Peek(host_, counted_);
    c.datagramsOut -= layer_->counters().acksMerged;
    return c;
  }
  void Disconnect(PeerId peer) override {
    const Link* link = Find(peer);
    if (!link) return;
    ENetPeer* p = link->peer;
    // One that does not take what it is sent would hold its backlog until its time-out:
    // it goes now, its backlog freed.
    if (link->backlog->bytes > options_.maxQueuedBytes)
      enet_peer_disconnect(p, 0);
    else
      enet_peer_disconnect_later(p, 0);
    Forget(peer);
    gate_.Gone(p);
    refusedPeers_.erase(peer);
  }
  void Flush() override {
    enet_host_flush(host_);
    layer_->Flush(true);
    Fold(host_, counted_);
  }
  void Wait(uint32_t timeoutMs) override {
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
    enet_socket_wait(host_->socket, &condition, timeoutMs);
  }
  int WaitFd() const override { return host_->socket; }

 private:
  // A connected peer's ENet record and backlog.
  struct Link {
    ENetPeer* peer = nullptr;
    Backlog* backlog = nullptr;
  };
  // The server sends a peer its packets of a tick one after another and asks for its backlog
  // after each: the last peer found is kept, so that those ask the table once.
  const Link* Find(PeerId id) const {
    if (last_.link && last_.id == id) return last_.link;
    auto it = peers_.find(id);
    if (it == peers_.end()) return nullptr;
    last_ = {id, &it->second};
    return last_.link;
  }
  // Removes a peer's record, its backlog left to the packets ENet still holds; false when it
  // was not there.
  bool Forget(PeerId id) {
    auto it = peers_.find(id);
    if (it == peers_.end()) return false;
    Orphan(it->second.backlog);
    if (last_.id == id) last_ = {};
    peers_.erase(it);
    return true;
  }
  static PeerId IdOf(ENetPeer* p) {
    return static_cast<PeerId>(reinterpret_cast<uintptr_t>(p->data));
  }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  ENetHost* host_;
  EnetOptions options_;
  Gate gate_;
  std::chrono::steady_clock::time_point start_;
  double now_ = 0;  // when the datagram being looked at came
  std::unordered_map<PeerId, Link> peers_;
  mutable struct {
    PeerId id = 0;
    const Link* link = nullptr;
  } last_;  // what Find found last (the table's nodes stay put while they are in it)
  PeerId next_ = 1;
  TransportCounters counted_;
  std::unique_ptr<DatagramLayer> layer_;
  static constexpr std::size_t kSpareBuffers = 4096;
  std::vector<std::vector<uint8_t>> spare_;
  std::vector<TransportEvent> refused_;
  std::unordered_set<PeerId> refusedPeers_;
  static thread_local EnetServer* current_;  // the server whose host is being serviced
};

thread_local EnetServer* EnetServer::current_ = nullptr;

class EnetClient : public ClientTransport {
 public:
  explicit EnetClient(const EnetOptions& o) : options_(o) {}
  ~EnetClient() override { Close(true); }
  // True means only that the attempt has begun. Its outcome arrives later from Poll as a Connected
  // or Disconnected event, whereas false leaves no open socket behind. A connection still open is
  // closed first.
  bool Connect(const std::string& host, uint16_t port, std::string* error) override {
    Close(true);
    if (!InitEnet(error)) return false;
    ENetAddress addr{};
    if (enet_address_set_host(&addr, host.c_str()) != 0) {
      if (error) *error = "unknown server address '" + host + "'";
      return false;
    }
    addr.port = port;
    ENetAddress source{};
    const bool bound = !options_.clientSource.empty();
    if (bound && enet_address_set_host_ip(&source, options_.clientSource.c_str()) != 0) {
      if (error) *error = "source address '" + options_.clientSource + "' is not an IPv4 address";
      return false;
    }
    // One peer slot is enough for the server. Without a source address the system picks the local
    // address and port.
    host_ = enet_host_create(bound ? &source : nullptr, 1, proto::kChannelCount, 0, 0);
    if (!host_) {
      if (error) *error = "could not open a UDP socket";
      return false;
    }
    Limit(host_, options_);
    if (options_.ackHoldMs >= 0) {
      DatagramOptions d;
      d.ackHold = std::chrono::milliseconds(options_.ackHoldMs);
      layer_ = std::make_unique<DatagramLayer>(host_->socket, d);
    }
    // Errors the server's host reports (port unreachable) reach our socket calls.
    int on = 1;
    ::setsockopt(host_->socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    host_->intercept = &EnetClient::Intercept;
    // First the server's cookie for our address (enet_cookie.h), then the connection.
    server_ = addr;
    ::getrandom(&nonce_, sizeof nonce_, 0);
    // While this is set, the intercept keeps every datagram from ENet and Poll runs Fetch first.
    fetching_ = true;
    // A cookie left from an earlier attempt would make Fetch connect at once instead of waiting
    // for the new answer.
    cookie_.reset();
    const double now = Seconds();
    // This deadline covers the cookie only: with a timeoutMs of 8000 the fetch ends after 8 s. The
    // ENet connection that follows has time-outs of its own.
    giveUpAt_ = now + options_.timeoutMs / 1000.0;
    AskForCookie(now);
    return true;
  }
  void Disconnect() override { Close(true); }
  void Poll(std::vector<TransportEvent>& out) override {
    if (!host_) return;
    ENetEvent ev;
    int got;
    polling_ = this;
    // When the cookie has come, Fetch starts the connection and the same poll carries on below.
    // Otherwise there is nothing for ENet to report yet, or the host is already gone.
    if (fetching_ && !Fetch(out)) {
      polling_ = nullptr;
      return;
    }
    while (host_ && (got = enet_host_service(host_, &ev, 0)) != 0) {
      if (got < 0) {
        // errno must be read before another call can change it. Refused closes the host, so the
        // loop has to end here.
        if (errno == ECONNREFUSED) Refused(out);
        break;
      }
      TransportEvent e;
      switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
          KeepUnreliable(ev.peer);
          e.kind = TransportEvent::Kind::Connected;
          e.address = AddressText(ev.peer->address);
          out.push_back(std::move(e));
          break;
        case ENET_EVENT_TYPE_RECEIVE:
          if (ev.channelID < proto::kChannelCount) {
            e.kind = TransportEvent::Kind::Received;
            e.channel = static_cast<Channel>(ev.channelID);
            e.data.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
            out.push_back(std::move(e));
          }
          enet_packet_destroy(ev.packet);
          break;
        case ENET_EVENT_TYPE_DISCONNECT:
          e.kind = TransportEvent::Kind::Disconnected;
          out.push_back(std::move(e));
          // ENet has already ended this connection, so the pointer is dropped before closing and
          // no goodbye is sent. Close destroys the host, which is why Poll returns without another
          // service call.
          peer_ = nullptr;
          Close(false);
          polling_ = nullptr;
          return;
        default:
          break;
      }
    }
    polling_ = nullptr;
  }
  // Until the cookie has come and the connection is started there is no peer, and messages are
  // silently discarded.
  void Send(Channel channel, const uint8_t* data, std::size_t size) override {
    if (peer_) SendOn(peer_, channel, data, size);
  }
  void Flush() override {
    if (!host_) return;
    enet_host_flush(host_);
    if (layer_) layer_->Flush(false);
    Fold(host_, counted_);
  }
  // Totals run over all connections of this object: merged_ holds the merged acknowledgements of
  // closed layers, and the current layer's are added. Once closed, counted_ alone holds what ENet
  // counted.
  TransportCounters counters() const override {
    TransportCounters c = host_ ? Peek(host_, counted_) : counted_;
    c.datagramsOut -= merged_ + (layer_ ? layer_->counters().acksMerged : 0);
    return c;
  }
  int descriptor() const override { return host_ ? static_cast<int>(host_->socket) : -1; }

 private:
  static double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void AskForCookie(double now) {
    const auto request = CookieRequest(nonce_);
    ENetBuffer b{const_cast<uint8_t*>(request.data()), request.size()};
    enet_socket_send(host_->socket, &server_, &b, 1);
    nextAsk_ = now + 0.25;
  }
  // Waits for the cookie, asking again now and then; false when the attempt ended (no
  // answer in the timeout, or nothing listens there) or is still waiting.
  bool Fetch(std::vector<TransportEvent>& out) {
    ENetEvent ev;
    const int got = enet_host_service(host_, &ev, 0);  // the intercept takes the answer
    if (got < 0 && errno == ECONNREFUSED) {
      Refused(out);
      return false;
    }
    const double now = Seconds();
    if (!cookie_) {
      if (now >= giveUpAt_) {
        TransportEvent e;
        e.kind = TransportEvent::Kind::Disconnected;
        out.push_back(std::move(e));
        Close(false);
      } else if (now >= nextAsk_) {
        AskForCookie(now);
      }
      return false;
    }
    fetching_ = false;
    peer_ = enet_host_connect(host_, &server_, proto::kChannelCount, *cookie_);
    if (!peer_) {
      TransportEvent e;
      e.kind = TransportEvent::Kind::Disconnected;
      out.push_back(std::move(e));
      Close(false);
      return false;
    }
    enet_peer_timeout(peer_, 0, options_.timeoutMs / 2, options_.timeoutMs);
    return true;
  }
  static int Intercept(ENetHost* host, ENetEvent*) {
    EnetClient* self = polling_;
    if (!self || self->host_ != host || !self->fetching_) return 0;
    if (auto c = ReadCookieReply(host->receivedData, host->receivedDataLength, self->nonce_))
      self->cookie_ = *c;
    return 1;  // nothing else is due before the connection starts
  }
  // Nothing listens on the server's port: the connection is over (no goodbye to send).
  void Refused(std::vector<TransportEvent>& out) {
    TransportEvent e;
    e.kind = TransportEvent::Kind::Disconnected;
    e.refused = true;
    out.push_back(std::move(e));
    if (peer_) enet_peer_reset(peer_);
    peer_ = nullptr;
    Close(false);
  }
  void Close(bool polite) {
    if (peer_ && polite) {
      enet_host_flush(host_);  // what was queued goes before the goodbye
      enet_peer_disconnect_now(peer_, kQuitting);
      enet_host_flush(host_);
    }
    peer_ = nullptr;
    if (layer_) {
      layer_->Flush(true);
      merged_ += layer_->counters().acksMerged;
      layer_.reset();
    }
    if (host_) {
      Fold(host_, counted_);
      enet_host_destroy(host_);
    }
    host_ = nullptr;
  }
  EnetOptions options_;
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  ENetAddress server_{};
  bool fetching_ = false;  // waiting for the server's cookie
  uint32_t nonce_ = 0;
  std::optional<uint32_t> cookie_;
  double nextAsk_ = 0, giveUpAt_ = 0;
  static thread_local EnetClient* polling_;
  TransportCounters counted_;  // of connections closed before this one
  std::unique_ptr<DatagramLayer> layer_;
  uint64_t merged_ = 0;
};

thread_local EnetClient* EnetClient::polling_ = nullptr;

}  // namespace

// Takes a numeric IPv4 address, not a host name. Returns null on failure, with the reason in
// `error` if one was given.
std::unique_ptr<ServerTransport> CreateEnetServer(const EnetOptions& o, std::string* error,
                                                  uint16_t* boundPort) {
  if (!InitEnet(error)) return nullptr;
  ENetAddress addr{};
  if (enet_address_set_host_ip(&addr, o.bindAddress.c_str()) != 0) {
    if (error) *error = "bind address '" + o.bindAddress + "' is not an IPv4 address";
    return nullptr;
  }
  addr.port = o.port;
  ENetHost* host = enet_host_create(&addr, o.maxPeers, proto::kChannelCount, 0, 0);
  if (!host) {
    if (error)
      *error = "could not listen on " + o.bindAddress + ":" + std::to_string(o.port) +
               " (port in use or address not local)";
    return nullptr;
  }
  Limit(host, o);
  // Set after the host exists because enet_host_create puts its own buffer sizes on the socket. At
  // 0 those stay.
  if (o.socketBufferBytes > 0) {
    enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, o.socketBufferBytes);
    enet_socket_set_option(host->socket, ENET_SOCKOPT_SNDBUF, o.socketBufferBytes);
  }
  // With port 0 the system chooses a free port, and this is how the caller learns which. If the
  // socket cannot be asked, the configured port is reported.
  if (boundPort) {
    ENetAddress bound{};
    *boundPort = enet_socket_get_address(host->socket, &bound) == 0 ? bound.port : o.port;
  }
  return std::make_unique<EnetServer>(host, o);
}

// Opens nothing yet: the socket is created in Connect, which also initialises ENet.
std::unique_ptr<ClientTransport> CreateEnetClient(const EnetOptions& o) {
  return std::make_unique<EnetClient>(o);
}

}  // namespace sb::net
