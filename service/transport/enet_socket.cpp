#include "service/transport/enet_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace sb::net {

namespace {

// Socket numbers index the table directly. A socket at or above this bound is not registered, and
// its traffic takes the plain path.
constexpr int kMaxSockets = 1 << 16;

std::array<std::atomic<DatagramLayer*>, kMaxSockets>& Registry() {
  static std::array<std::atomic<DatagramLayer*>, kMaxSockets> registry{};
  return registry;
}

DatagramLayer* Registered(ENetSocket s) {
  if (s < 0 || s >= kMaxSockets) return nullptr;
  // The acquire pairs with the release store in the constructor, so a thread that sees the pointer
  // also sees the finished layer. It does not keep the layer alive.
  return Registry()[static_cast<std::size_t>(s)].load(std::memory_order_acquire);
}

sockaddr_in ToSockaddr(const ENetAddress& a) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  // ENetAddress keeps its port in host order but its host in network order, so only the port is
  // converted.
  sin.sin_port = ENET_HOST_TO_NET_16(a.port);
  sin.sin_addr.s_addr = a.host;
  return sin;
}

// ENet's own sendmsg and recvmsg, for sockets nobody registered.
int PlainSend(ENetSocket s, const ENetAddress* a, const ENetBuffer* buffers, std::size_t count) {
  msghdr h{};
  sockaddr_in sin{};
  if (a) {
    sin = ToSockaddr(*a);
    h.msg_name = &sin;
    h.msg_namelen = sizeof sin;
  }
  // The cast relies on ENetBuffer having the same layout as iovec on this platform.
  h.msg_iov = reinterpret_cast<iovec*>(const_cast<ENetBuffer*>(buffers));
  h.msg_iovlen = count;
  ssize_t n = ::sendmsg(s, &h, MSG_NOSIGNAL);
  // A full socket buffer counts as 0 bytes sent, not as an error, which ENet would treat as a
  // failure of the host.
  if (n == -1) return errno == EWOULDBLOCK ? 0 : -1;
  return static_cast<int>(n);
}

int PlainReceive(ENetSocket s, ENetAddress* a, ENetBuffer* buffers, std::size_t count) {
  msghdr h{};
  sockaddr_in sin{};
  if (a) {
    h.msg_name = &sin;
    h.msg_namelen = sizeof sin;
  }
  h.msg_iov = reinterpret_cast<iovec*>(buffers);
  h.msg_iovlen = count;
  ssize_t n = ::recvmsg(s, &h, MSG_NOSIGNAL);
  if (n == -1) return errno == EWOULDBLOCK ? 0 : -1;
  if (h.msg_flags & MSG_TRUNC) return -1;
  if (a) {
    a->host = sin.sin_addr.s_addr;
    a->port = ENET_NET_TO_HOST_16(sin.sin_port);
  }
  return static_cast<int>(n);
}

uint64_t KeyOf(const ENetAddress& a) {
  return (uint64_t{a.host} << 16) | a.port;
}
std::size_t HeaderSize(uint16_t word) {
  return (word & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
}
// The header's peer id and session: what says which connection a datagram belongs to.
constexpr uint16_t kPeerBits = static_cast<uint16_t>(
    ~(ENET_PROTOCOL_HEADER_FLAG_SENT_TIME | ENET_PROTOCOL_HEADER_FLAG_COMPRESSED));

}  // namespace

// ENet's buffers of one datagram, read in place: the datagram is never gathered just to be
// looked at.
class Datagram {
 public:
  Datagram(const ENetBuffer* buffers, std::size_t count) : buffers_(buffers), count_(count) {
    for (std::size_t i = 0; i < count; ++i) size_ += buffers[i].dataLength;
  }
  std::size_t size() const { return size_; }
  uint8_t At(std::size_t at) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (at < buffers_[i].dataLength) return static_cast<const uint8_t*>(buffers_[i].data)[at];
      at -= buffers_[i].dataLength;
    }
    return 0;
  }
  // Appends the bytes [from, to) to `out`.
  void Append(std::size_t from, std::size_t to, std::vector<uint8_t>& out) const {
    std::size_t start = 0;
    for (std::size_t i = 0; i < count_ && start < to; ++i) {
      const std::size_t len = buffers_[i].dataLength, end = start + len;
      if (end > from) {
        const auto* p = static_cast<const uint8_t*>(buffers_[i].data);
        const std::size_t a = std::max(from, start) - start, b = std::min(to, end) - start;
        out.insert(out.end(), p + a, p + b);
      }
      start = end;
    }
  }

 private:
  const ENetBuffer* buffers_;
  std::size_t count_;
  std::size_t size_ = 0;
};

namespace {

// A datagram of acknowledgements alone (the layout is ENet's public protocol.h; we never
// turn on ENet's checksum, which would follow the header).
bool AcksOnly(const Datagram& d) {
  const std::size_t n = d.size();
  if (n < 2) return false;
  uint16_t word = static_cast<uint16_t>((d.At(0) << 8) | d.At(1));
  if (word & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return false;
  std::size_t at = HeaderSize(word);
  if (at >= n) return false;
  while (at < n) {
    if ((d.At(at) & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_ACKNOWLEDGE) return false;
    at += sizeof(ENetProtocolAcknowledge);
  }
  return at == n;
}

}  // namespace

DatagramLayer::DatagramLayer(ENetSocket socket, const DatagramOptions& options)
    : socket_(socket), options_(options) {
  if (options_.batchReceives) {
    inbox_.resize(kReceiveBatch * ENET_PROTOCOL_MAXIMUM_MTU);
    inboxLength_.resize(kReceiveBatch);
    inboxFrom_.resize(kReceiveBatch);
  }
  // Registration comes last, once the buffers exist, because ENet's calls can reach the layer from
  // here on.
  if (socket_ >= 0 && socket_ < kMaxSockets)
    Registry()[static_cast<std::size_t>(socket_)].store(this, std::memory_order_release);
}

DatagramLayer::~DatagramLayer() {
  // Sends what is still held or batched. This writes to the socket, which therefore must still be
  // open.
  Flush(true);
  if (socket_ >= 0 && socket_ < kMaxSockets)
    Registry()[static_cast<std::size_t>(socket_)].store(nullptr, std::memory_order_release);
}

int DatagramLayer::Out(const ENetAddress& address, const uint8_t* data, std::size_t size) {
  if (options_.batchSends) {
    // Stores an offset instead of a pointer, because batch_ may move as it grows. The full size is
    // returned although the datagram leaves only at the next Flush.
    batchParts_.emplace_back(batch_.size(), size);
    batch_.insert(batch_.end(), data, data + size);
    batchTo_.push_back(address);
    return static_cast<int>(size);
  }
  ++counters_.sendCalls;
  ENetBuffer b{const_cast<uint8_t*>(data), size};
  return PlainSend(socket_, &address, &b, 1);
}

// A datagram on its way out is copied once at most: into the tick's batch when sends are
// batched (ENet reuses its buffers as soon as the call returns), and only when acknowledgements
// join it when they are not (the kernel reads ENet's buffers in place otherwise). Held
// acknowledgements are copied out of ENet's buffers, being small and kept.
int DatagramLayer::Send(const ENetAddress* address, const ENetBuffer* buffers, std::size_t count) {
  if (!address) return PlainSend(socket_, address, buffers, count);
  const Datagram d(buffers, count);
  const std::size_t n = d.size();
  if (n < 2) return Direct(*address, d, buffers, count);
  const uint16_t word = static_cast<uint16_t>((d.At(0) << 8) | d.At(1));
  const std::size_t header = HeaderSize(word);
  if (options_.ackHold.count() >= 0 && AcksOnly(d)) {
    Held& h = held_[KeyOf(*address)];
    if (!h.acks.empty() &&
        (h.peerWord != (word & kPeerBits) || 2 + h.acks.size() + n - header > options_.mtu)) {
      // What waited goes alone; the new ones wait in its place.
      SendAlone(h);
      h.acks.clear();
    }
    if (h.acks.empty()) {
      h.peerWord = word & kPeerBits;
      h.address = *address;
      h.since = std::chrono::steady_clock::now();
    }
    d.Append(header, n, h.acks);
    return static_cast<int>(n);
  }
  if (!held_.empty() && !(word & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED)) {
    auto it = held_.find(KeyOf(*address));
    if (it != held_.end() && it->second.peerWord == (word & kPeerBits) &&
        n + it->second.acks.size() <= options_.mtu) {
      // Acknowledgements first: the peer must see them before data that depends on them
      // (the acknowledgement that completes a connection comes before its first message).
      std::vector<uint8_t>& out = options_.batchSends ? batch_ : gather_;
      if (!options_.batchSends) out.clear();
      const std::size_t start = out.size();
      d.Append(0, header, out);
      out.insert(out.end(), it->second.acks.begin(), it->second.acks.end());
      d.Append(header, n, out);
      held_.erase(it);
      ++counters_.acksMerged;
      int sent = Staged(*address, start);
      return sent < 0 ? sent : static_cast<int>(n);
    }
  }
  return Direct(*address, d, buffers, count);
}

// A datagram as ENet gave it: into the batch with one copy, or to the kernel in place.
int DatagramLayer::Direct(const ENetAddress& address, const Datagram& d, const ENetBuffer* buffers,
                          std::size_t count) {
  if (!options_.batchSends) {
    ++counters_.sendCalls;
    return PlainSend(socket_, &address, buffers, count);
  }
  const std::size_t start = batch_.size();
  d.Append(0, d.size(), batch_);
  return Staged(address, start);
}

// The datagram written from `start` to the end of the batch (batched) or of gather_.
int DatagramLayer::Staged(const ENetAddress& address, std::size_t start) {
  if (options_.batchSends) {
    batchParts_.emplace_back(start, batch_.size() - start);
    batchTo_.push_back(address);
    return static_cast<int>(batch_.size() - start);
  }
  ++counters_.sendCalls;
  ENetBuffer b{gather_.data() + start, gather_.size() - start};
  return PlainSend(socket_, &address, &b, 1);
}

void DatagramLayer::SendAlone(Held& h) {
  // A buffer of its own, because Send calls this while gather_ still holds the datagram it is
  // working on.
  std::vector<uint8_t>& out = alone_;
  // Writes the peer word back in network order, without the sent-time and compression flags.
  out.assign({static_cast<uint8_t>(h.peerWord >> 8), static_cast<uint8_t>(h.peerWord)});
  out.insert(out.end(), h.acks.begin(), h.acks.end());
  Out(h.address, out.data(), out.size());
  ++counters_.acksAlone;
  h.acks.clear();
}

void DatagramLayer::Flush(bool everything) {
  if (!held_.empty()) {
    auto now = std::chrono::steady_clock::now();
    for (auto it = held_.begin(); it != held_.end();) {
      Held& h = it->second;
      if (!everything && now - h.since < options_.ackHold) {
        ++it;
        continue;
      }
      SendAlone(h);
      it = held_.erase(it);
    }
  }
  // Comes after the loop, so that acknowledgements released there, which Out may have put in the
  // batch, leave in this same flush.
  SendBatch();
}

void DatagramLayer::SendBatch() {
  if (batchParts_.empty()) return;
  const std::size_t count = batchParts_.size();
  // The three arrays get their full size at once, because each message header points into the
  // other two and growth would break those pointers.
  std::vector<mmsghdr> msgs(count);
  std::vector<iovec> iov(count);
  std::vector<sockaddr_in> to(count);
  for (std::size_t i = 0; i < count; ++i) {
    iov[i] = {batch_.data() + batchParts_[i].first, batchParts_[i].second};
    to[i] = ToSockaddr(batchTo_[i]);
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &to[i];
    msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
  }
  for (std::size_t at = 0; at < count;) {
    // The kernel takes at most 1024 messages a call, so 2500 datagrams go as 1024, 1024 and 452.
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(count - at, 1024));
    int sent = ::sendmmsg(socket_, msgs.data() + at, chunk, MSG_NOSIGNAL);
    ++counters_.sendCalls;
    if (sent <= 0) {
      // A full socket buffer drops the rest of this tick, as a full link would; ENet resends
      // what was reliable.
      if (sent < 0 && errno == EINTR) continue;
      break;
    }
    // A call may send fewer than asked; the next one starts at the first datagram not yet sent.
    at += static_cast<std::size_t>(sent);
  }
  batch_.clear();
  batchParts_.clear();
  batchTo_.clear();
}

int DatagramLayer::Receive(ENetAddress* address, ENetBuffer* buffers, std::size_t count) {
  if (!options_.batchReceives || count != 1) return PlainReceive(socket_, address, buffers, count);
  while (true) {
    // Refills only when everything fetched before has been handed out, so no unread slot is
    // overwritten.
    if (inboxNext_ == inboxCount_) {
      std::array<mmsghdr, kReceiveBatch> msgs{};
      std::array<iovec, kReceiveBatch> iov{};
      std::array<sockaddr_in, kReceiveBatch> from{};
      for (std::size_t i = 0; i < kReceiveBatch; ++i) {
        iov[i] = {inbox_.data() + i * ENET_PROTOCOL_MAXIMUM_MTU, ENET_PROTOCOL_MAXIMUM_MTU};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      }
      int got = ::recvmmsg(socket_, msgs.data(), kReceiveBatch, MSG_DONTWAIT, nullptr);
      ++counters_.receiveCalls;
      // Zero tells ENet that nothing is waiting. The inbox stays empty, so the next call asks the
      // kernel again.
      if (got < 0) return errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR ? 0 : -1;
      if (got == 0) return 0;
      inboxNext_ = 0;
      inboxCount_ = static_cast<std::size_t>(got);
      for (std::size_t i = 0; i < inboxCount_; ++i) {
        // A datagram longer than ENet's largest is not handed on (ENet would give up the
        // whole receive pass for it).
        inboxLength_[i] = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) ? 0 : msgs[i].msg_len;
        inboxFrom_[i].host = from[i].sin_addr.s_addr;
        inboxFrom_[i].port = ENET_NET_TO_HOST_16(from[i].sin_port);
      }
    }
    const std::size_t i = inboxNext_++;
    const std::size_t n = inboxLength_[i];
    // Skips to the next datagram instead of returning 0, which ENet would take as the end of the
    // waiting data.
    if (n == 0 || n > buffers[0].dataLength) continue;
    std::memcpy(buffers[0].data, inbox_.data() + i * ENET_PROTOCOL_MAXIMUM_MTU, n);
    if (address) *address = inboxFrom_[i];
    return static_cast<int>(n);
  }
}

}  // namespace sb::net

// ENet's socket calls, bound here by the dynamic linker: a registered socket goes through its
// layer, any other as ENet's own functions would do it.
extern "C" int enet_socket_send(ENetSocket socket, const ENetAddress* address,
                                const ENetBuffer* buffers, size_t count) {
  if (sb::net::DatagramLayer* layer = sb::net::Registered(socket))
    return layer->Send(address, buffers, count);
  return sb::net::PlainSend(socket, address, buffers, count);
}

extern "C" int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers,
                                   size_t count) {
  if (sb::net::DatagramLayer* layer = sb::net::Registered(socket))
    return layer->Receive(address, buffers, count);
  return sb::net::PlainReceive(socket, address, buffers, count);
}
