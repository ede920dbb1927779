// Byte-level encoding of the room service's messages: bounded, strict, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/math.h"

namespace sb::wire {

// The same variant as the engine's message argument, so values pass through unchanged.
using Value = std::variant<int32_t, bool, std::string, Vec3>;
using Values = std::vector<Value>;
using Properties = std::map<std::string, Value, std::less<>>;

// Hard ceilings of the decoder; the server's configured limits are checked on top of these.
struct DecodeLimits {
  std::size_t maxString = 1024;       // bytes of any one string
  std::size_t maxValues = 32;         // arguments of one remote call
  std::size_t maxProperties = 64;     // entries of one property table
  std::size_t maxListEntries = 1024;  // rooms, players, batch items, sync entries
  std::size_t maxBytes = 65536;       // an opaque byte blob (voice frame)
};

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void Bool(bool v) { U8(v ? 1 : 0); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v);
  void F32(float v);
  void Str(std::string_view s);
  void Bytes(const uint8_t* data, std::size_t size);
  void V3(Vec3 v);
  void Q(Quat q);
  void Val(const Value& v);
  void Vals(const Values& v);
  void Props(const Properties& p);

 private:
  std::vector<uint8_t>& out_;
};

// Every read past the end or of an invalid value puts the reader in the failed state; reads
// after that return zero values. `error()` names the first fault.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size, const DecodeLimits& limits)
      : p_(data), end_(data + size), limits_(limits) {}
  uint8_t U8();
  bool Bool();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64();
  float F32();  // finite values only
  std::string Str();
  std::vector<uint8_t> Bytes();
  // The same reads into storage kept from an earlier message: no allocation once it has
  // grown to the sizes seen.
  void StrInto(std::string& s);
  void BytesInto(std::vector<uint8_t>& b);
  void ValInto(Value& v);
  void ValsInto(Values& v);
  Vec3 V3();
  Quat Q();  // finite and of unit length within a tolerance
  Value Val();
  Values Vals();
  Properties Props();
  // A count for a list whose entries take at least `minEntryBytes` each.
  std::size_t Count(std::size_t minEntryBytes);

  bool ok() const { return error_.empty(); }
  bool atEnd() const { return p_ == end_; }
  const std::string& error() const { return error_; }
  void Fail(std::string why);
  const DecodeLimits& limits() const { return limits_; }

 private:
  bool Need(std::size_t n);
  const uint8_t* p_;
  const uint8_t* end_;
  const DecodeLimits& limits_;
  std::string error_;
};

bool ValidUtf8(std::string_view s);
// A name shown to people or used as a key: non-empty, valid UTF-8, no control characters.
bool ValidName(std::string_view s, std::size_t maxBytes);

const char* ValueTypeName(const Value& v);
// "{GAME_STARTED=true, n=3, s="x", v=(1, 2, 3)}", keys in order.
std::string ToString(const Properties& p);
std::string ToString(const Value& v);

}  // namespace sb::wire
