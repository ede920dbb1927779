// An in-process network over a faulty link, with ENet's delivery guarantees modelled on top,
// for simulations of play under loss, delay, jitter, reordering and duplication.
//
// Two layers, as on a real network:
//
// The link carries datagrams and is what is faulty. Each datagram is lost with `loss`,
// arrives `delay` plus a uniform jitter in [0, `jitter`] seconds after it was sent (so later
// datagrams overtake earlier ones: reordering), and is delivered twice with `duplication`.
// Every draw comes from one generator seeded with `seed`: the same seed and the same traffic
// give the same run.
//
// Each end runs, per channel, what ENet guarantees over such a link, built the way ENet
// builds it rather than assumed:
// - Reliable (channel 0): each message carries a sequence number and is resent until its
//   acknowledgement (which crosses the same faulty link) comes back. The first resend waits
//   the smoothed round trip plus four times its variation, measured from acknowledgements as
//   ENet does (starting from ENet's 500 ms), and every further wait doubles. The receiver
//   acknowledges every copy, drops duplicates and hands messages on in sequence order only:
//   one that arrives early waits for the ones before it (head-of-line blocking). So the
//   channel arrives complete and in order, late under loss, never with gaps.
// - Sequenced (channel 1): sent once; the receiver drops a message older than one it has
//   already handed on, and duplicates (ENet's unreliable sequenced channel).
// - Unreliable (channel 2): sent once; duplicates are dropped, order is whatever the link
//   gives (ENet's unsequenced window).
// - Connecting and a polite disconnect travel as reliable control messages, so they are
//   resent and ordered like data: a disconnect reaches the other end after what was sent
//   before it. Each end pings twice a second while idle; an end that hears nothing from the
//   other for `timeout`, or whose oldest unacknowledged message is that old, sees the
//   connection drop (ENet's peer timeout), as does the other end when it notices the same.
//   As with ENet, heavy loss does that now and then: at 10 % loss an attempt fails (the
//   message or its acknowledgement lost) one time in five, five failures in a row take
//   longer than a 10 s timeout with the doubling waits, and so about one reliable message
//   in 4,000 ends its connection. The room service's rejoin is what carries a player over.
//
// Not modelled: ENet bundles several commands into one datagram (here every message and
// acknowledgement is a datagram of its own, so losses are independent per message), and its
// throttle, bandwidth limits, fragmentation and packet size limits.
//
// Time is the simulation's: SetTime() moves it on, delivering what has arrived by then and
// resending what is due; ends only see what arrived before the last SetTime().
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <set>
#include <vector>

#include "service/transport/transport.h"

namespace sb::net {

struct LinkFaults {
  double loss = 0;         // chance a datagram is lost, 0..1
  double delay = 0.02;     // seconds every datagram takes at least
  double jitter = 0;       // up to this many seconds more, uniform
  double duplication = 0;  // chance a datagram arrives twice
  double timeout = 10;     // seconds of silence or of an unacknowledged message before a drop
  uint64_t seed = 1;
};

class LossyNetwork : public std::enable_shared_from_this<LossyNetwork> {
 public:
  static std::shared_ptr<LossyNetwork> Create(const LinkFaults& faults) {
    return std::shared_ptr<LossyNetwork>(new LossyNetwork(faults));
  }
  std::unique_ptr<ServerTransport> CreateServer();
  std::unique_ptr<ClientTransport> CreateClient();

  // Moves the clock to `now` (seconds, never backwards): datagrams due by then arrive,
  // resends and pings due by then go out, timeouts are noticed.
  void SetTime(double now);
  double now() const { return now_; }
  // Tests: while down, every datagram of connection `peer` is lost, both ways.
  void SetLinkDown(PeerId peer, bool down);

  struct Counts {
    uint64_t datagrams = 0, lost = 0, duplicated = 0, resent = 0, drops = 0;
  };
  const Counts& counts() const { return counts_; }

 private:
  friend class LossyServer;
  friend class LossyClient;
  explicit LossyNetwork(const LinkFaults& f) : faults_(f), random_(f.seed) {}

  enum class Kind : uint8_t { Data, Ack, Ping };
  enum class Control : uint8_t { None, Connect, Accept, Goodbye };
  struct Datagram {
    PeerId conn = 0;
    bool toServer = true;
    Kind kind = Kind::Data;
    Channel channel = Channel::Reliable;
    Control control = Control::None;
    uint32_t seq = 0;
    std::vector<uint8_t> bytes;
  };
  struct Unacked {
    Datagram d;
    double firstSent = 0, nextSend = 0, wait = 0, lastSent = 0;
    bool resent = false;
  };
  // One end of a connection.
  struct End {
    uint32_t nextReliable = 0, nextSequenced = 0, nextUnreliable = 0;
    std::map<uint32_t, Unacked> unacked;
    uint32_t expected = 0;               // next reliable sequence to hand on
    std::map<uint32_t, Datagram> early;  // reliable ones waiting for those before them
    int64_t lastSequenced = -1;
    std::set<uint32_t> seenUnreliable;
    double lastHeard = 0, lastSentAny = 0;
    double rtt = 0.5, rttVariance = 0;  // ENet's starting estimate
    std::deque<TransportEvent> inbox;   // handed to Poll
  };
  struct Conn {
    End client, server;
    bool clientOpen = true, serverOpen = false;  // server: accepted and not yet ended
    bool serverKnows = false;                    // the server end has seen it connect
    bool down = false;
    std::string address;
  };
  struct Scheduled {
    double at;
    uint64_t order;
    Datagram d;
    bool operator<(const Scheduled& o) const {
      return at != o.at ? at > o.at : order > o.order;  // earliest first
    }
  };

  void Transmit(const Datagram& d);
  void SendOn(PeerId conn, bool toServer, Channel channel, Control control, const uint8_t* data,
              std::size_t size);
  void Arrive(const Datagram& d);
  void Deliver(Conn& c, PeerId id, bool atServer, const Datagram& d);
  void Acked(End& e, uint32_t seq);
  void Timers();
  void Drop(PeerId id, Conn& c);
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }
  End& EndOf(Conn& c, bool server) { return server ? c.server : c.client; }

  LinkFaults faults_;
  std::mt19937_64 random_;
  double now_ = 0;
  uint64_t order_ = 0;
  std::priority_queue<Scheduled> inFlight_;
  std::map<PeerId, Conn> conns_;
  std::deque<TransportEvent> serverInbox_;
  PeerId nextConn_ = 1;
  bool serverUp_ = false;
  Counts counts_;
};

}  // namespace sb::net
