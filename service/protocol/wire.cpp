/*
 * Writes and reads the primitive values that messages are made of, as little-endian bytes with
 * length or count prefixes. Writer appends to a vector owned by the caller and checks nothing,
 * while Reader walks a byte range and checks lengths, limits and values as it goes. The first
 * fault is stored and moves the reader to the end, so a caller can read a whole message straight
 * through and test ok() once afterwards. Composite reads are built from the smaller ones and
 * inherit that behaviour. The name checks and the text forms at the end work on values alone and
 * need neither class.
 */
#include "service/protocol/wire.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace sb::wire {

namespace {
// These numbers are on the wire, so they must not change. They are the variant's index plus one,
// which leaves zero as an invalid type.
enum ValueTag : uint8_t { kInt = 1, kBool = 2, kString = 3, kVector = 4 };
}

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void Writer::U16(uint16_t v) {
  const std::size_t n = out_.size();
  out_.resize(n + 2);
  out_[n] = static_cast<uint8_t>(v);
  out_[n + 1] = static_cast<uint8_t>(v >> 8);
}
void Writer::U32(uint32_t v) {
  const std::size_t n = out_.size();
  out_.resize(n + 4);
  // Taken after the resize, which may move the buffer.
  uint8_t* p = out_.data() + n;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Writer::I64(int64_t v) {
  auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(u >> (8 * i)));
}
// Copies the bit pattern, so 1.0 is written as 00 00 80 3F. NaN and infinity are written too, but
// Reader::F32 refuses them, and with them the whole message.
void Writer::F32(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  U32(u);
}
// A four-byte length, then the raw bytes with no terminator: "abc" takes seven bytes. Length
// limits and UTF-8 are checked only on reading.
void Writer::Str(std::string_view s) {
  U32(static_cast<uint32_t>(s.size()));
  out_.insert(out_.end(), s.begin(), s.end());
}
void Writer::Bytes(const uint8_t* data, std::size_t size) {
  U32(static_cast<uint32_t>(size));
  out_.insert(out_.end(), data, data + size);
}
void Writer::V3(Vec3 v) {
  F32(v.x);
  F32(v.y);
  F32(v.z);
}
void Writer::Q(Quat q) {
  F32(q.x);
  F32(q.y);
  F32(q.z);
  F32(q.w);
}
// The default branch stands for Vec3 alone. A new alternative in Value needs its own case and tag,
// because std::get<Vec3> would throw for it.
void Writer::Val(const Value& v) {
  switch (v.index()) {
    case 0:
      U8(kInt);
      I32(std::get<int32_t>(v));
      break;
    case 1:
      U8(kBool);
      Bool(std::get<bool>(v));
      break;
    case 2:
      U8(kString);
      Str(std::get<std::string>(v));
      break;
    default:
      U8(kVector);
      V3(std::get<Vec3>(v));
      break;
  }
}
// The count is one byte, so callers must keep the list to 255 values or fewer; the decoder's
// default limit is 32.
void Writer::Vals(const Values& v) {
  U8(static_cast<uint8_t>(v.size()));
  for (const Value& x : v) Val(x);
}
// The map iterates in key order, so equal tables give identical bytes.
void Writer::Props(const Properties& p) {
  U8(static_cast<uint8_t>(p.size()));
  for (const auto& [k, v] : p) {
    Str(k);
    Val(v);
  }
}

// Keeps the first reason, since later faults usually follow from it. `why` must not be empty,
// because ok() tests the error text. After a failure atEnd() is true as well, so a full read is
// proven only by both together.
void Reader::Fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  p_ = end_;
}
bool Reader::Need(std::size_t n) {
  if (!ok()) return false;
  // Compares with the bytes left instead of computing `p_ + n`, which could run past the buffer
  // for a huge length.
  if (static_cast<std::size_t>(end_ - p_) < n) {
    Fail("message ends early");
    return false;
  }
  return true;
}
uint8_t Reader::U8() {
  if (!Need(1)) return 0;
  return *p_++;
}
bool Reader::Bool() {
  uint8_t v = U8();
  if (v > 1) Fail("boolean out of range");
  return v == 1;
}
uint16_t Reader::U16() {
  if (!Need(2)) return 0;
  uint16_t v = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
  p_ += 2;
  return v;
}
uint32_t Reader::U32() {
  if (!Need(4)) return 0;
  uint32_t v = 0;
  // The cast comes before the shift because a byte of 0x80 or more, shifted by 24 as a plain int,
  // would not fit.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[i]) << (8 * i);
  p_ += 4;
  return v;
}
int64_t Reader::I64() {
  if (!Need(8)) return 0;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
  p_ += 8;
  return static_cast<int64_t>(v);
}
float Reader::F32() {
  // After a failed read this is zero, which is finite, so the original error stands.
  uint32_t u = U32();
  float f;
  std::memcpy(&f, &u, 4);
  if (!std::isfinite(f)) {
    Fail("number is not finite");
    return 0;
  }
  return f;
}
std::string Reader::Str() {
  std::string s;
  StrInto(s);
  return s;
}
void Reader::StrInto(std::string& s) {
  s.clear();
  uint32_t n = U32();
  if (!ok()) return;
  // Both checks run before the copy, so a forged length cannot cause a large allocation.
  if (n > limits_.maxString) return Fail("string too long");
  if (!Need(n)) return;
  s.assign(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  if (!ValidUtf8(s)) {
    s.clear();
    Fail("string is not UTF-8");
  }
}
std::vector<uint8_t> Reader::Bytes() {
  std::vector<uint8_t> b;
  BytesInto(b);
  return b;
}
void Reader::BytesInto(std::vector<uint8_t>& b) {
  b.clear();
  uint32_t n = U32();
  if (!ok()) return;
  if (n > limits_.maxBytes) return Fail("byte block too long");
  if (!Need(n)) return;
  b.assign(p_, p_ + n);
  p_ += n;
}
Vec3 Reader::V3() {
  Vec3 v;
  v.x = F32();
  v.y = F32();
  v.z = F32();
  return v;
}
Quat Reader::Q() {
  Quat q;
  q.x = F32();
  q.y = F32();
  q.z = F32();
  q.w = F32();
  float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // `n` is the squared length, so the tolerance is about half a percent of the length: 1.004 gives
  // 1.008 and passes, 1.006 gives 1.012 and fails. An all-zero rotation fails too.
  if (ok() && std::fabs(n - 1.0f) > 0.01f) Fail("rotation is not a unit quaternion");
  return ok() ? q : Quat{};
}
Value Reader::Val() {
  Value v;
  ValInto(v);
  return v;
}
void Reader::ValInto(Value& v) {
  switch (U8()) {
    case kInt:
      v = I32();
      return;
    case kBool:
      v = Bool();
      return;
    case kString:
      // A slot that already holds a string keeps its buffer; any other kind is replaced first.
      if (!std::holds_alternative<std::string>(v)) v.emplace<std::string>();
      StrInto(std::get<std::string>(v));
      return;
    case kVector:
      v = V3();
      return;
    default:
      Fail("unknown value type");
      v = int32_t{0};
  }
}
Values Reader::Vals() {
  Values out;
  ValsInto(out);
  return out;
}
void Reader::ValsInto(Values& out) {
  std::size_t n = U8();
  if (n > limits_.maxValues) {
    out.clear();
    return Fail("too many arguments");
  }
  // Resizing instead of clearing keeps the first values alive, so ValInto can reuse their strings.
  // After a failure the list may still hold a zero value, so check ok() before using it.
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!ok()) {
      out.resize(i);
      return;
    }
    ValInto(out[i]);
  }
}
Properties Reader::Props() {
  std::size_t n = U8();
  Properties out;
  if (n > limits_.maxProperties) {
    Fail("too many properties");
    return out;
  }
  for (std::size_t i = 0; i < n && ok(); ++i) {
    std::string k = Str();
    Value v = Val();
    // Checked before the insert so that a half-read pair never enters the table.
    if (!ok()) break;
    if (!ValidName(k, limits_.maxString)) {
      Fail("invalid property key");
      break;
    }
    if (!out.emplace(std::move(k), std::move(v)).second) {
      Fail("duplicate property key");
      break;
    }
  }
  return out;
}
std::size_t Reader::Count(std::size_t minEntryBytes) {
  std::size_t n = U16();
  if (!ok()) return 0;
  if (n > limits_.maxListEntries) {
    Fail("list too long");
    return 0;
  }
  // Stops a caller from reserving room for entries that cannot be there: with 100 bytes left and
  // entries of at least 32, a count of 3 passes and 4 fails. Zero skips the test and avoids
  // dividing by zero.
  if (minEntryBytes && n > static_cast<std::size_t>(end_ - p_) / minEntryBytes) {
    Fail("list longer than the message");
    return 0;
  }
  return n;
}

// Decodes each sequence to its code point, because the bit patterns alone would let through
// overlong forms and surrogates.
bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    std::size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // `kMin` is indexed by sequence length. C0 80 decodes to 0, below the two-byte minimum of
    // 0x80, and is refused; E2 82 AC gives 0x20AC, above 0x800, and passes.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// UTF-8 is checked first because the last loop relies on it: in valid text C2 can only be a lead
// byte, so a matching pair is a real control character and never the middle of another one.
bool ValidName(std::string_view s, std::size_t maxBytes) {
  if (s.empty() || s.size() > maxBytes || !ValidUtf8(s)) return false;
  for (char ch : s) {
    auto c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  // C1 controls arrive as U+0080..U+009F, encoded C2 80..C2 9F.
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (static_cast<uint8_t>(s[i]) == 0xC2 && static_cast<uint8_t>(s[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(s[i + 1]) <= 0x9F)
      return false;
  return true;
}

const char* ValueTypeName(const Value& v) {
  // Must stay in the order of Value's alternatives, as the index selects the name.
  static const char* names[] = {"int", "bool", "string", "vector"};
  return names[v.index()];
}

std::string ToString(const Value& v) {
  std::ostringstream o;
  switch (v.index()) {
    case 0:
      o << std::get<int32_t>(v);
      break;
    case 1:
      o << (std::get<bool>(v) ? "true" : "false");
      break;
    case 2:
      // The quotes keep the string "3" apart from the number 3.
      o << '"' << std::get<std::string>(v) << '"';
      break;
    default: {
      Vec3 x = std::get<Vec3>(v);
      o << '(' << x.x << ", " << x.y << ", " << x.z << ')';
    }
  }
  return o.str();
}

std::string ToString(const Properties& p) {
  std::string s = "{";
  bool first = true;
  for (const auto& [k, v] : p) {
    if (!first) s += ", ";
    first = false;
    s += k;
    s += '=';
    s += ToString(v);
  }
  return s + "}";
}

}  // namespace sb::wire
