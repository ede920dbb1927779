// The datagram layer under ENet: the one place where each datagram of a registered socket is
// first seen on its way in, and where a tick's datagrams leave.
//
// ENet reads and writes its socket through enet_socket_receive and enet_socket_send, one
// datagram a call; enet_socket.cpp defines both, and the dynamic linker binds ENet's calls to
// them. Sockets nobody registered behave exactly as ENet's own functions. A registered socket
// gets, each where asked for:
// - batched receives: one recvmmsg fetches up to 64 datagrams, handed to ENet one by one;
// - batched sends: a tick's datagrams leave in sendmmsg calls when Flush is called;
// - acknowledgements that ride on data: a datagram that holds only acknowledgements waits for
//   the next datagram to the same peer and travels inside it, or leaves alone after the hold.
// ENet's protocol, windows, resends and timers are untouched: a held acknowledgement only
// reaches the peer later, so that peer measures a longer round trip and resends later.
#pragma once

#include <enet/enet.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace sb::net {

struct DatagramOptions {
  bool batchReceives = false;
  bool batchSends = false;
  // How long an acknowledgement may wait for data to the same peer; negative: it never
  // waits. Flush(true) lets every waiting one go.
  std::chrono::microseconds ackHold{-1};
  std::size_t mtu = ENET_HOST_DEFAULT_MTU;
};

class Datagram;  // ENet's buffers of one datagram (enet_socket.cpp)

class DatagramLayer {
 public:
  // Registers `socket` (until the layer goes, which must be before the socket is closed).
  DatagramLayer(ENetSocket socket, const DatagramOptions& options);
  ~DatagramLayer();
  DatagramLayer(const DatagramLayer&) = delete;
  DatagramLayer& operator=(const DatagramLayer&) = delete;

  // Sends what was batched, and the acknowledgements that waited long enough (all of them
  // when `everything`).
  void Flush(bool everything);

  struct Counters {
    uint64_t acksMerged = 0;  // acknowledgement datagrams that travelled inside data
    uint64_t acksAlone = 0;
    uint64_t sendCalls = 0;  // system calls that sent
    uint64_t receiveCalls = 0;
  };
  const Counters& counters() const { return counters_; }

  // What ENet's calls come to (enet_socket.cpp).
  int Send(const ENetAddress* address, const ENetBuffer* buffers, std::size_t count);
  int Receive(ENetAddress* address, ENetBuffer* buffers, std::size_t count);

 private:
  struct Held {
    std::vector<uint8_t> acks;  // acknowledgement commands, without a header
    uint16_t peerWord = 0;      // the header's peer id and session, which data must match
    ENetAddress address{};
    std::chrono::steady_clock::time_point since;
  };
  int Out(const ENetAddress& address, const uint8_t* data, std::size_t size);
  int Direct(const ENetAddress& address, const Datagram& d, const ENetBuffer* buffers,
             std::size_t count);
  int Staged(const ENetAddress& address, std::size_t start);
  void SendAlone(Held& h);
  void SendBatch();

  ENetSocket socket_;
  DatagramOptions options_;
  Counters counters_;
  std::vector<uint8_t> gather_, alone_;
  std::unordered_map<uint64_t, Held> held_;
  // Batched sends: the datagrams one after the other, with where each starts and goes.
  std::vector<uint8_t> batch_;
  std::vector<std::pair<std::size_t, std::size_t>> batchParts_;
  std::vector<ENetAddress> batchTo_;
  // Batched receives.
  static constexpr std::size_t kReceiveBatch = 64;
  std::vector<uint8_t> inbox_;
  std::vector<std::size_t> inboxLength_;
  std::vector<ENetAddress> inboxFrom_;
  std::size_t inboxNext_ = 0, inboxCount_ = 0;
};

}  // namespace sb::net
