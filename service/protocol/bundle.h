// Several messages in one packet, so that what is due to a peer in one tick travels as one
// packet of one datagram instead of one packet per message.
//
// A bundle starts with the tag 0, which no message has, followed by each message as its u16
// length (little-endian) and its bytes. A packet that does not start with 0 is one message,
// as packets always were: a lone message travels without the bundle's three bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sb::proto {

inline constexpr uint8_t kBundleTag = 0;
// A message longer than this travels in a packet of its own.
inline constexpr std::size_t kMaxBundledMessage = 0xffff;

// Builds one packet from messages appended in order.
class Bundle {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t count() const { return count_; }
  // The packet's size as it would be sent now.
  std::size_t size() const { return count_ == 1 ? bytes_.size() - 3 : bytes_.size(); }
  // The size once one more message of `n` bytes is in.
  std::size_t SizeWith(std::size_t n) const { return (empty() ? 1 : bytes_.size()) + 2 + n; }
  // Appends one encoded message (at most kMaxBundledMessage bytes).
  void Add(const uint8_t* message, std::size_t n);
  // The packet: a lone message as it stands, several as a bundle. Valid until the next change.
  const uint8_t* data() const { return count_ == 1 ? bytes_.data() + 3 : bytes_.data(); }
  void Clear() {
    bytes_.clear();
    count_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;  // kBundleTag, then (length, message)...
  std::size_t count_ = 0;
};

// Calls `each(data, size)` for every message of a packet, in order. A bundle that is empty,
// ends inside a message, holds an empty message or another bundle is refused before any of
// its messages is handed on: false, with the reason in `error`.
template <class F>
bool ForEachMessage(const uint8_t* data, std::size_t size, F&& each, std::string* error) {
  if (size == 0 || data[0] != kBundleTag) {
    each(data, size);
    return true;
  }
  const char* fault = nullptr;
  std::size_t at = 1, count = 0;
  while (at < size && !fault) {
    if (size - at < 2) {
      fault = "bundle ends inside a length";
      break;
    }
    std::size_t n = data[at] | (std::size_t{data[at + 1]} << 8);
    at += 2;
    if (n == 0)
      fault = "empty message in a bundle";
    else if (n > size - at)
      fault = "bundle ends inside a message";
    else if (data[at] == kBundleTag)
      fault = "bundle inside a bundle";
    at += n;
    ++count;
  }
  if (!fault && count == 0) fault = "empty bundle";
  if (fault) {
    if (error) *error = fault;
    return false;
  }
  for (at = 1; at < size;) {
    std::size_t n = data[at] | (std::size_t{data[at + 1]} << 8);
    each(data + at + 2, n);
    at += 2 + n;
  }
  return true;
}

inline void Bundle::Add(const uint8_t* message, std::size_t n) {
  if (bytes_.empty()) bytes_.push_back(kBundleTag);
  bytes_.push_back(static_cast<uint8_t>(n));
  bytes_.push_back(static_cast<uint8_t>(n >> 8));
  bytes_.insert(bytes_.end(), message, message + n);
  ++count_;
}

}  // namespace sb::proto
