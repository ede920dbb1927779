// An in-process transport for simulations: one server, many clients, deterministic order.
#pragma once

#include <deque>
#include <map>
#include <memory>

#include "service/transport/transport.h"

namespace sb::net {

// Everything sent is delivered at the receiver's next poll, in the global order sent; the
// unreliable channels never lose anything here.
class MemoryNetwork : public std::enable_shared_from_this<MemoryNetwork> {
 public:
  static std::shared_ptr<MemoryNetwork> Create() {
    return std::shared_ptr<MemoryNetwork>(new MemoryNetwork());
  }
  // The server end; connecting clients reach whichever server end exists.
  std::unique_ptr<ServerTransport> CreateServer();
  std::unique_ptr<ClientTransport> CreateClient();
  // A client whose connections the server sees coming from `host` ("host:N", N the
  // connection's number), as several devices behind one address would.
  std::unique_ptr<ClientTransport> CreateClient(std::string host);

  // Tests: the connection of `peer` goes silent as if the device vanished; the server sees
  // it drop (as a transport timeout would report it), the client sees nothing.
  void Vanish(PeerId peer);
  // Tests: the link of `peer` is lost; the client sees the connection drop (as its timeout
  // would report it) and may connect again; the server sees it drop too, or, with
  // `serverNotices` false, not yet (its timeout has not run out).
  void Cut(PeerId peer, bool serverNotices = true);
  // Tests: the device of `peer` goes quiet, its link lost while both ends still wait for their
  // timeouts: what either end sends waits, neither sees the connection drop, and the server's
  // end hears the silence grow (SilentFor) on the clock given to SetTime. With `silent` false
  // the link is back and what waited arrives, in the order it was sent. What waits for the
  // client counts as the server's bytes queued for it (ServerTransport::Queued).
  void Silence(PeerId peer, bool silent = true);
  // The clock silences are counted on, in seconds (a simulation passes its own).
  void SetTime(double now) { now_ = now; }
  // Tests: while false, new connections fail as if the server could not be reached.
  void SetServerReachable(bool reachable) { unreachable_ = !reachable; }
  std::size_t openConnections() const;
  uint64_t bytesToServer() const { return bytesToServer_; }

 private:
  MemoryNetwork() = default;
  friend class MemoryServer;
  friend class MemoryClient;

  struct Conn {
    std::deque<TransportEvent> toClient;
    bool open = true;
    bool vanished = false;
    double silentSince = -1;  // >= 0: silenced then
    // Sent while silenced: they arrive when the link is back, as a reliable transport's
    // resends would.
    std::deque<TransportEvent> heldToClient, heldToServer;
  };
  std::deque<TransportEvent> toServer_;
  std::map<PeerId, Conn> conns_;
  PeerId nextPeer_ = 1;
  bool serverUp_ = false;
  bool unreachable_ = false;
  uint64_t bytesToServer_ = 0;
  double now_ = 0;
};

}  // namespace sb::net
