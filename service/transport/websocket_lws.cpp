// The WebSocket door on libwebsockets: a server for browsers, and a client for tests and
// benchmarks. libwebsockets runs its own service loop, on a thread of the transport's: what
// arrives waits in a locked queue for Poll, what is sent waits in its peer's queue until the
// socket can take it (lws_cancel_service wakes the loop).
#include <arpa/inet.h>
#include <libwebsockets.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "service/transport/websocket.h"

namespace sb::net {
namespace {

using Bytes = std::vector<uint8_t>;

// What one connection holds, on either side.
struct Link {
  struct lws* wsi = nullptr;
  PeerId id = 0;
  std::string address;
  std::deque<Bytes> out;  // framed messages, LWS_PRE bytes of room in front of each
  std::size_t waiting = 0;
  Bytes in;                  // the message being received, fragment by fragment
  std::size_t refused = 0;   // bytes of a message over the cap (not kept)
  std::size_t pieces = 0;    // fragments of the message being received
  bool discarding = false;   // the rest of a refused message, until its last fragment
  bool refusedOnce = false;  // the receiver was told of one message over the cap
  bool closing = false;      // close once `out` is sent
  bool peerClosed = false;   // the other end quit (its close frame said so)
};

// lws_write puts the WebSocket header into the LWS_PRE bytes before the payload, so they must
// belong to the buffer. A 3-byte message takes LWS_PRE + 4 bytes, the fourth being the channel.
Bytes Frame(Channel channel, const uint8_t* data, std::size_t size) {
  Bytes b(LWS_PRE + 1 + size);
  b[LWS_PRE] = static_cast<uint8_t>(channel);
  if (size) std::memcpy(b.data() + LWS_PRE + 1, data, size);
  return b;
}

// Takes in one fragment, its bytes counted as they come: true when `link` holds a whole
// message in `in`, or one refused. A message is refused as soon as it outgrows the cap, or
// comes in more pieces than one per 64 bytes of it (empty fragments cost nothing else), not
// at its end: one that never ends is refused all the same, and the rest of it is not kept.
bool Receive(Link& link, const void* data, std::size_t len, bool final, std::size_t cap) {
  if (link.discarding) {
    link.discarding = !final;
    return false;
  }
  ++link.pieces;
  if (link.in.size() + len <= cap + 1 && link.pieces <= 1 + cap / 64) {
    const auto* p = static_cast<const uint8_t*>(data);
    link.in.insert(link.in.end(), p, p + len);
    if (final) link.pieces = 0;
    return final;
  }
  link.refused = std::max<std::size_t>(link.in.size() + len, cap + 2);
  link.in.clear();
  link.pieces = 0;
  link.discarding = !final;
  return true;
}

// Writes the next waiting message of `link`; -1 asks libwebsockets to close it.
int WriteNext(Link& link, std::mutex& mutex) {
  Bytes b;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (link.out.empty()) {
      if (!link.closing) return 0;
      lws_close_reason(link.wsi, static_cast<lws_close_status>(kQuitCloseCode), nullptr, 0);
      return -1;
    }
    b = std::move(link.out.front());
    link.out.pop_front();
    link.waiting -= b.size() - LWS_PRE;
  }
  const std::size_t n = b.size() - LWS_PRE;
  if (lws_write(link.wsi, b.data() + LWS_PRE, n, LWS_WRITE_BINARY) < int(n)) return -1;
  std::lock_guard<std::mutex> lock(mutex);
  if (!link.out.empty() || link.closing) lws_callback_on_writable(link.wsi);
  return 0;
}

std::string Header(struct lws* wsi, enum lws_token_indexes token) {
  const int n = lws_hdr_total_length(wsi, token);
  if (n <= 0 || n > 1024) return {};
  // One byte more than the header, because lws_hdr_copy also writes a terminating zero; the resize
  // below takes it off again.
  std::string s(std::size_t(n) + 1, '\0');
  if (lws_hdr_copy(wsi, s.data(), n + 1, token) < 0) return {};
  s.resize(std::size_t(n));
  return s;
}

// Turns a whole received message into an event (none for an empty one or an unknown channel,
// which the UDP transport drops the same way).
bool MessageEvent(Link& link, TransportEvent& e) {
  e = {};
  e.kind = TransportEvent::Kind::Received;
  e.peer = link.id;
  if (link.refused) {
    const std::size_t bytes = link.refused;
    // Cleared before either return, so that the next message on this connection is judged afresh.
    link.refused = 0;
    // Only the first oversized message of a connection is reported; later ones are discarded
    // without an event, so a peer cannot fill the event queue with them.
    if (link.refusedOnce) return false;
    link.refusedOnce = true;
    // Leaves out the channel byte, so the receiver sees the size of the message proper: 75000
    // bytes counted are reported as 74999.
    e.refusedBytes = bytes > 0 ? bytes - 1 : 0;
    return true;
  }
  Bytes in = std::move(link.in);
  // A moved-from vector may hold anything, and Receive appends to this one, so it is emptied
  // explicitly.
  link.in.clear();
  if (in.empty() || in[0] >= proto::kChannelCount) return false;
  e.channel = static_cast<Channel>(in[0]);
  e.data.assign(in.begin() + 1, in.end());
  return true;
}

// ---- the server ------------------------------------------------------------------------

class WebSocketServer : public ServerTransport {
 public:
  // The descriptor is non-blocking, so that Poll can read it when nothing has arrived.
  explicit WebSocketServer(const WebSocketOptions& o)
      : options_(o), arrivalFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~WebSocketServer() override {
    // The order matters. The flag is set before the wake-up so that the loop sees it when
    // lws_service returns, and the thread is joined before the context it uses is destroyed.
    stop_ = true;
    if (context_) lws_cancel_service(context_);
    if (thread_.joinable()) thread_.join();
    // Destroying the context closes the remaining connections, which calls back into Handle. That
    // takes the lock and signals `arrivalFd_`, so no lock is held here and the descriptor is
    // closed last.
    if (context_) lws_context_destroy(context_);
    if (arrivalFd_ >= 0) close(arrivalFd_);
  }

  bool Start(std::string* error, uint16_t* bound) {
    lws_set_log_level(LLL_ERR, nullptr);
    // libwebsockets sets aside sizeof(PeerId) bytes for each connection and passes them to every
    // callback; Handle keeps the link's id there. `this` is how the static Callback finds its
    // object.
    protocols_[0] = {"snowbound", &WebSocketServer::Callback, sizeof(PeerId), 4096, 0, this, 0};
    protocols_[1] = {nullptr, nullptr, 0, 0, 0, nullptr, 0};
    lws_context_creation_info info{};
    info.port = options_.port;  // 0: the kernel picks one
    info.iface = options_.bindAddress.c_str();
    info.protocols = protocols_;
    info.user = this;
    info.timeout_secs = std::max(1u, options_.timeoutMs / 1000);
    // Pings after a third of the timeout of silence: a quiet but living browser keeps its
    // seat, and one that does not answer is gone at the timeout.
    retry_.secs_since_valid_ping = uint16_t(std::max(1u, options_.timeoutMs / 3000));
    // The minimums of 1 and 2 keep the hang-up later than the ping. A timeout of 10000 ms pings
    // after 3 s and hangs up after 10 s; one of 1500 ms gives 1 s and 2 s.
    retry_.secs_since_valid_hangup = uint16_t(std::max(2u, options_.timeoutMs / 1000));
    info.retry_and_idle_policy = &retry_;
    info.pt_serv_buf_size = 64 * 1024;
    context_ = lws_create_context(&info);
    if (!context_) {
      *error = "cannot open the WebSocket door on " + options_.bindAddress + ":" +
               std::to_string(options_.port);
      return false;
    }
    // The port is read back from the listening socket, since with port 0 only the kernel's choice
    // is of use to the caller.
    struct lws_vhost* vhost = lws_get_vhost_by_name(context_, "default");
    const int port = vhost ? lws_get_vhost_listen_port(vhost) : -1;
    if (port <= 0) {
      *error = "the WebSocket door has no port";
      return false;
    }
    if (bound) *bound = uint16_t(port);
    // From here on this thread runs the callbacks. Other threads touch only the locked state and
    // lws_cancel_service, which may be called from any thread.
    thread_ = std::thread([this] {
      while (!stop_) lws_service(context_, 0);
    });
    return true;
  }

  void Poll(std::vector<TransportEvent>& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t n;
    // Reading resets the counter to zero. It happens under the same lock as emptying the queue, so
    // an event queued later makes the descriptor readable again and none is left unsignalled.
    if (arrivalFd_ >= 0 && read(arrivalFd_, &n, sizeof n) < 0) n = 0;  // drained
    for (TransportEvent& e : arrived_) out.push_back(std::move(e));
    arrived_.clear();
  }

  int WaitFd() const override { return arrivalFd_; }

  std::size_t Queued(PeerId peer) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = links_.find(peer);
    return it == links_.end() ? 0 : it->second->waiting;
  }

  void Send(PeerId peer, Channel channel, const uint8_t* data, std::size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = links_.find(peer);
    // A peer that is gone or on its way out gets nothing more, and the caller is not told.
    if (it == links_.end() || it->second->closing) return;
    Link& l = *it->second;
    l.out.push_back(Frame(channel, data, size));
    l.waiting += size + 1;
    if (l.waiting > options_.maxWaitingData) {
      // It does not read what it is sent: it goes, as a UDP peer that stops acknowledging.
      l.out.clear();
      // With the queue emptied and `closing` set, the next writeable callback closes at once
      // instead of sending the backlog.
      l.waiting = 0;
      l.closing = true;
    }
    // Only notes that there is work. Flush does the waking, so a batch of sends to many peers
    // costs one wake-up.
    wake_ = true;
  }

  void Disconnect(PeerId peer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued messages still go out before the close. The link stays in the map until libwebsockets
    // reports it closed, and the Disconnected event is queued then.
    if (auto it = links_.find(peer); it != links_.end()) it->second->closing = true;
    wake_ = true;
  }

  void Flush() override {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taking and clearing the flag together means a Flush with nothing new since the last one
      // leaves the loop asleep.
      wake = wake_;
      wake_ = false;
    }
    if (wake) lws_cancel_service(context_);
  }

  void Wait(uint32_t timeoutMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so events that are already queued make this return
    // immediately, and a spurious wake-up does not end the wait.
    arrival_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return !arrived_.empty(); });
  }

 private:
  // Called with the lock held, after an event was queued.
  void Arrived() {
    arrival_.notify_one();
    const uint64_t one = 1;
    if (arrivalFd_ >= 0 && write(arrivalFd_, &one, sizeof one) < 0) {
      // the counter is full: a wake-up is waiting anyway
    }
  }

  static int Callback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                      size_t len) {
    const struct lws_protocols* p = lws_get_protocol(wsi);
    auto* self = p ? static_cast<WebSocketServer*>(p->user) : nullptr;
    // libwebsockets also makes callbacks that are not tied to this protocol; without an object
    // there is nothing to handle.
    if (!self) return 0;
    return self->Handle(wsi, reason, static_cast<PeerId*>(user), in, len);
  }

  // The peer's address without its port ("::ffff:" left off an IPv4 one), and with it.
  static std::string PeerAddress(struct lws* wsi, uint16_t* port = nullptr) {
    sockaddr_storage ss{};
    socklen_t n = sizeof ss;
    char buf[INET6_ADDRSTRLEN] = "?";
    if (getpeername(lws_get_socket_fd(wsi), reinterpret_cast<sockaddr*>(&ss), &n) != 0) return buf;
    if (ss.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
      inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
      if (port) *port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
      inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
      if (port) *port = ntohs(a->sin6_port);
    }
    std::string s = buf;
    if (s.rfind("::ffff:", 0) == 0 && s.find('.') != std::string::npos) s = s.substr(7);
    return s;
  }

  // One line per address and cause every kLogSeconds, with how many came since: a flood of
  // refused handshakes does not write a line each.
  int Refuse(const std::string& address, const std::string& why) {
    if (!options_.log) return 1;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> lock(refusedMutex_);
    if (refusedLog_.size() > 4096)
      std::erase_if(refusedLog_,
                    [&](const auto& e) { return now - e.second.since >= kLogSeconds; });
    Refusals& r = refusedLog_[address + "\n" + why];
    if (r.since >= 0 && now - r.since < kLogSeconds) {
      ++r.unlogged;
      return 1;
    }
    std::string more;
    if (r.unlogged)
      more = " (and " + std::to_string(r.unlogged) + " more like it since the last line)";
    options_.log("websocket " + address + ": " + why + more);
    r.since = now;
    r.unlogged = 0;
    return 1;
  }

  int Handle(struct lws* wsi, enum lws_callback_reasons reason, PeerId* slot, void* in,
             size_t len) {
    switch (reason) {
      case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        return Admit(wsi);
      case LWS_CALLBACK_ESTABLISHED:
        return Established(wsi, slot);
      case LWS_CALLBACK_RECEIVE:
        return Received(wsi, *slot, in, len);
      case LWS_CALLBACK_SERVER_WRITEABLE:
        return Writeable(*slot);
      case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
        return PeerCloses(*slot, in, len);
      case LWS_CALLBACK_CLOSED:
        return Closed(*slot);
      case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        return WakeWriters();
      default:
        return 0;
    }
  }

  // A page asks to connect: its origin, the door's room and the address's share decide.
  int Admit(struct lws* wsi) {
    const std::string address = PeerAddress(wsi);
    const std::string origin = Header(wsi, WSI_TOKEN_ORIGIN);
    if (!WebSocketOriginAllowed(options_.allowedOrigins, origin, Header(wsi, WSI_TOKEN_HOST)))
      return Refuse(address,
                    "a page from " + (origin.empty() ? "nowhere" : origin) + " may not connect");
    std::lock_guard<std::mutex> lock(mutex_);
    if (links_.size() >= options_.maxPeers) return Refuse(address, "the door is full");
    std::size_t same = 0;
    for (auto& [id, l] : links_)
      if (l->address == address) ++same;
    if (same >= options_.peersPerAddress)
      return Refuse(address, "too many connections from this address");
    return 0;
  }

  // Admitted: a link of its own, announced as connected.
  int Established(struct lws* wsi, PeerId* slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto link = std::make_unique<Link>();
    link->wsi = wsi;
    link->id = next_++;
    uint16_t port = 0;
    link->address = PeerAddress(wsi, &port);
    *slot = link->id;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Connected;
    e.peer = link->id;
    e.address = "ws:" + link->address + ":" + std::to_string(port);
    links_[link->id] = std::move(link);
    arrived_.push_back(std::move(e));
    Arrived();
    return 0;
  }

  // A fragment of a message; a whole message is announced.
  int Received(struct lws* wsi, PeerId slot, void* in, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = links_.find(slot);
    if (it == links_.end()) return -1;
    Link& l = *it->second;
    if (l.closing) return 0;                   // going: what it still sends is not read
    if (!lws_frame_is_binary(wsi)) return -1;  // the door speaks binary only
    if (Receive(l, in, len, lws_is_final_fragment(wsi) && !lws_remaining_packet_payload(wsi),
                options_.maxPacketBytes)) {
      TransportEvent e;
      if (MessageEvent(l, e)) {
        arrived_.push_back(std::move(e));
        Arrived();
      }
    }
    return 0;
  }

  // The socket takes more: the next queued message goes out.
  int Writeable(PeerId slot) {
    Link* l = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = links_.find(slot);
      if (it == links_.end()) return -1;
      l = it->second.get();
    }
    return WriteNext(*l, mutex_);
  }

  // The page sends its close: the reason is kept for the disconnection.
  int PeerCloses(PeerId slot, void* in, size_t len) {
    // Only a quit lets the slot go: a page reloaded or closed says "going away".
    const bool quit = IsQuitClose(static_cast<const uint8_t*>(in), len);
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = links_.find(slot); it != links_.end()) it->second->peerClosed = quit;
    return 0;
  }

  // The link is gone: announced as disconnected.
  int Closed(PeerId slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = links_.find(slot);
    if (it == links_.end()) return 0;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Disconnected;
    e.peer = it->first;
    e.address = "ws:" + it->second->address;
    e.closedByPeer = it->second->peerClosed;
    links_.erase(it);
    arrived_.push_back(std::move(e));
    Arrived();
    return 0;
  }

  // Woken from another thread: every link with something to send or to close asks to write.
  int WakeWriters() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, l] : links_)
      if (!l->out.empty() || l->closing) lws_callback_on_writable(l->wsi);
    return 0;
  }

  WebSocketOptions options_;
  struct Refusals {
    double since = -1;
    uint64_t unlogged = 0;
  };
  static constexpr double kLogSeconds = 10;
  std::mutex refusedMutex_;
  std::unordered_map<std::string, Refusals> refusedLog_;  // by address and cause
  struct lws_protocols protocols_[2];
  lws_retry_bo_t retry_{};
  struct lws_context* context_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable arrival_;
  std::vector<TransportEvent> arrived_;
  std::unordered_map<PeerId, std::unique_ptr<Link>> links_;
  PeerId next_ = 1;
  bool wake_ = false;
  int arrivalFd_ = -1;
};

// ---- the client ------------------------------------------------------------------------

class WebSocketClient : public ClientTransport {
 public:
  explicit WebSocketClient(const WebSocketOptions& o) : options_(o) {}
  ~WebSocketClient() override { Stop(); }

  bool Connect(const std::string& host, uint16_t port, std::string* error) override {
    // Ends any earlier connection completely, its thread included, so the members below can be set
    // without the lock.
    Stop();
    lws_set_log_level(LLL_ERR, nullptr);
    protocols_[0] = {"snowbound", &WebSocketClient::Callback, 0, 4096, 0, this, 0};
    protocols_[1] = {nullptr, nullptr, 0, 0, 0, nullptr, 0};
    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = protocols_;
    info.timeout_secs = std::max(1u, options_.timeoutMs / 1000);
    context_ = lws_create_context(&info);
    if (!context_) {
      if (error) *error = "cannot start a WebSocket client";
      return false;
    }
    host_ = host;
    lws_client_connect_info c{};
    c.context = context_;
    c.address = host_.c_str();
    c.port = port;
    c.path = "/";
    c.host = host_.c_str();
    // No subprotocol is requested from the server; `local_protocol_name` below is what ties the
    // connection to this object's Callback.
    c.protocol = nullptr;
    // libwebsockets writes "Origin: http://" and then what it is given.
    origin_ =
        options_.origin.rfind("http://", 0) == 0 ? options_.origin.substr(7) : options_.origin;
    c.origin = origin_.empty() ? nullptr : origin_.c_str();
    c.local_protocol_name = "snowbound";
    c.pwsi = &link_.wsi;
    // Success means only that the attempt has begun. The outcome arrives as a Connected or
    // Disconnected event.
    if (!lws_client_connect_via_info(&c)) {
      if (error) *error = "cannot connect to ws://" + host + ":" + std::to_string(port);
      return false;
    }
    // Stop() above left the flag set, so it has to be cleared before the thread starts or the loop
    // would end at once.
    stop_ = false;
    thread_ = std::thread([this] {
      while (!stop_) lws_service(context_, 0);
    });
    return true;
  }

  void Disconnect() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      link_.closing = true;
    }
    if (context_) lws_cancel_service(context_);
  }

  void Poll(std::vector<TransportEvent>& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TransportEvent& e : arrived_) out.push_back(std::move(e));
    arrived_.clear();
  }

  void Send(Channel channel, const uint8_t* data, std::size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Messages sent before the Connected event has been queued are dropped, not kept for later.
    if (!connected_ || link_.closing) return;
    link_.out.push_back(Frame(channel, data, size));
    link_.waiting += size + 1;
  }

  void Flush() override {
    if (context_) lws_cancel_service(context_);
  }

 private:
  void Stop() {
    stop_ = true;
    if (context_) lws_cancel_service(context_);
    if (thread_.joinable()) thread_.join();
    // May call Handle on this thread, which takes the lock and uses `link_`. So the lock is not
    // held, and the link and the events are reset only afterwards.
    if (context_) lws_context_destroy(context_);
    context_ = nullptr;
    link_ = Link{};
    connected_ = false;
    // What the old connection left (its closing above included) is not the next one's, as
    // with ENet: a client sent to another server connects again at once.
    arrived_.clear();
  }

  static int Callback(struct lws* wsi, enum lws_callback_reasons reason, void*, void* in,
                      size_t len) {
    const struct lws_protocols* p = lws_get_protocol(wsi);
    auto* self = p ? static_cast<WebSocketClient*>(p->user) : nullptr;
    return self ? self->Handle(wsi, reason, in, len) : 0;
  }

  void Push(TransportEvent e) { arrived_.push_back(std::move(e)); }

  int Handle(struct lws* wsi, enum lws_callback_reasons reason, void* in, size_t len) {
    switch (reason) {
      case LWS_CALLBACK_CLIENT_ESTABLISHED: {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        link_.wsi = wsi;
        TransportEvent e;
        e.kind = TransportEvent::Kind::Connected;
        e.address = "ws:" + host_;
        Push(std::move(e));
        return 0;
      }
      case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
      case LWS_CALLBACK_CLIENT_CLOSED: {
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection that was never established, or whose end was already reported, gets no
        // second Disconnected.
        if (reason == LWS_CALLBACK_CLIENT_CLOSED && !connected_) return 0;
        connected_ = false;
        link_.wsi = nullptr;
        TransportEvent e;
        e.kind = TransportEvent::Kind::Disconnected;
        e.address = "ws:" + host_;
        e.closedByPeer = link_.peerClosed;
        Push(std::move(e));
        return 0;
      }
      case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE: {
        std::lock_guard<std::mutex> lock(mutex_);
        link_.peerClosed = true;
        return 0;
      }
      case LWS_CALLBACK_CLIENT_RECEIVE: {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Receive(link_, in, len,
                    lws_is_final_fragment(wsi) && !lws_remaining_packet_payload(wsi),
                    options_.maxPacketBytes)) {
          TransportEvent e;
          if (MessageEvent(link_, e)) Push(std::move(e));
        }
        return 0;
      }
      case LWS_CALLBACK_CLIENT_WRITEABLE:
        return WriteNext(link_, mutex_);
      case LWS_CALLBACK_EVENT_WAIT_CANCELLED: {
        std::lock_guard<std::mutex> lock(mutex_);
        // `link_.wsi` is filled in when the attempt starts, before the handshake is done, so
        // `connected_` must be checked too.
        if (link_.wsi && connected_ && (!link_.out.empty() || link_.closing))
          lws_callback_on_writable(link_.wsi);
        return 0;
      }
      default:
        return 0;
    }
  }

  WebSocketOptions options_;
  struct lws_protocols protocols_[2];
  struct lws_context* context_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<TransportEvent> arrived_;
  Link link_;
  std::string host_, origin_;
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<ServerTransport> CreateWebSocketServer(const WebSocketOptions& options,
                                                       std::string* error, uint16_t* boundPort) {
  auto s = std::make_unique<WebSocketServer>(options);
  // Start writes its message through the pointer without testing it, so a caller that passes no
  // `error` gets this one used instead.
  std::string why;
  // On failure the destructor releases whatever Start had already opened.
  if (!s->Start(error ? error : &why, boundPort)) return nullptr;
  return s;
}

std::unique_ptr<ClientTransport> CreateWebSocketClient(const WebSocketOptions& options) {
  // No context or thread exists until Connect is called.
  return std::make_unique<WebSocketClient>(options);
}

}  // namespace sb::net
