// Messages described once: a table row per message kind (tag, name, channel, fields in wire
// order) drives the encoder and the decoder alike, checked against the message variant.
//
// How a field travels follows from its C++ type (`Form<T>` below, with the bounds the decoder
// enforces); a struct that travels inside messages lists its fields in `Part<T>`. The tables
// themselves are in messages.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "service/protocol/messages.h"
#include "service/protocol/wire.h"

namespace sb::proto::codec {

using wire::Reader;
using wire::Writer;

// ---- how one type travels -------------------------------------------------------------------
// Form<T>::Put writes a T. Form<T>::Get reads one and puts the reader in the failed state when
// the bytes are outside T's bounds. Form<T>::kMinBytes is the least a T takes on the wire, so
// that a list count the rest of the packet cannot hold is refused before anything is allocated.

template <class T>
struct Form;  // a type without a form cannot be a field

// A type that wire.h's Writer and Reader handle themselves.
template <class T, auto put, auto get, std::size_t minBytes>
struct Direct {
  static constexpr std::size_t kMinBytes = minBytes;
  static void Put(Writer& w, const T& v) { (w.*put)(v); }
  static T Get(Reader& r) { return (r.*get)(); }
};

template <>
struct Form<uint8_t> : Direct<uint8_t, &Writer::U8, &Reader::U8, 1> {};
template <>  // one byte, 0 or 1
struct Form<bool> : Direct<bool, &Writer::Bool, &Reader::Bool, 1> {};
template <>
struct Form<uint16_t> : Direct<uint16_t, &Writer::U16, &Reader::U16, 2> {};
template <>
struct Form<int32_t> : Direct<int32_t, &Writer::I32, &Reader::I32, 4> {};
template <>  // u32 length, then at most limits.maxString bytes of UTF-8
struct Form<std::string> : Direct<std::string, &Writer::Str, &Reader::Str, 4> {};
template <>  // three finite floats
struct Form<Vec3> : Direct<Vec3, &Writer::V3, &Reader::V3, 12> {};
template <>  // four finite floats of unit length
struct Form<Quat> : Direct<Quat, &Writer::Q, &Reader::Q, 16> {};
template <>  // u8 count, at most limits.maxValues typed values
struct Form<Values> : Direct<Values, &Writer::Vals, &Reader::Vals, 1> {};
template <>  // u8 count, at most limits.maxProperties entries: a unique name, a typed value
struct Form<Properties> : Direct<Properties, &Writer::Props, &Reader::Props, 1> {};

template <>  // its u16 bit pattern
struct Form<int16_t> {
  static constexpr std::size_t kMinBytes = 2;
  static void Put(Writer& w, int16_t v) { w.U16(static_cast<uint16_t>(v)); }
  static int16_t Get(Reader& r) { return static_cast<int16_t>(r.U16()); }
};

template <>  // an opaque blob: u32 length, then at most limits.maxBytes bytes
struct Form<std::vector<uint8_t>> {
  static constexpr std::size_t kMinBytes = 4;
  static void Put(Writer& w, const std::vector<uint8_t>& v) { w.Bytes(v.data(), v.size()); }
  static std::vector<uint8_t> Get(Reader& r) { return r.Bytes(); }
  static void Into(Reader& r, std::vector<uint8_t>& v) { r.BytesInto(v); }
};

// An enumeration travels as its byte. EnumRange<E> gives `first`, `last` and the `refusal`
// for a byte outside them.
template <class E>
struct EnumRange;
template <class E>
requires std::is_enum_v<E>
struct Form<E> {
  static_assert(sizeof(E) == 1, "an enumeration on the wire is one byte");
  static constexpr std::size_t kMinBytes = 1;
  static void Put(Writer& w, E v) { w.U8(static_cast<uint8_t>(v)); }
  static E Get(Reader& r) {
    int v = r.U8();
    if (v < static_cast<int>(EnumRange<E>::first) || v > static_cast<int>(EnumRange<E>::last))
      r.Fail(EnumRange<E>::refusal);
    return static_cast<E>(v);
  }
};

// Reads a T into storage kept from an earlier message: forms whose values own memory (strings,
// blobs, lists) reuse it through `Into`; the others are simply assigned.
template <class T>
void GetInto(Reader& r, T& v) {
  if constexpr (requires { Form<T>::Into(r, v); })
    Form<T>::Into(r, v);
  else
    v = Form<T>::Get(r);
}
template <>
inline void GetInto(Reader& r, std::string& v) {
  r.StrInto(v);
}
template <>
inline void GetInto(Reader& r, Values& v) {
  r.ValsInto(v);
}

// ---- fields ---------------------------------------------------------------------------------

// A field the receiver fills in itself. It is named in the description all the same, so that
// the description still accounts for every field of the struct.
template <class M, class F>
struct NotSentField {
  F M::*member;
};
template <class M, class F>
constexpr NotSentField<M, F> NotSent(F M::*member) {
  return {member};
}

template <class M, class F>
constexpr std::size_t MinBytesOf(F M::*) {
  return Form<F>::kMinBytes;
}
template <class M, class F>
constexpr std::size_t MinBytesOf(NotSentField<M, F>) {
  return 0;
}
template <class M, class F>
void Put(Writer& w, const M& m, F M::*field) {
  Form<F>::Put(w, m.*field);
}
template <class M, class F>
void Put(Writer&, const M&, NotSentField<M, F>) {}
template <class M, class F>
void Get(Reader& r, M& m, F M::*field) {
  m.*field = Form<F>::Get(r);
}
template <class M, class F>
void Get(Reader&, M&, NotSentField<M, F>) {}
template <class M, class F>
void GetInto(Reader& r, M& m, F M::*field) {
  GetInto(r, m.*field);
}
template <class M, class F>
void GetInto(Reader&, M&, NotSentField<M, F>) {}

template <class M, class... Members>
void PutFields(Writer& w, const M& m, const std::tuple<Members...>& fields) {
  std::apply([&](auto... f) { (Put(w, m, f), ...); }, fields);
}
// In wire order: after the first fault every read gives a zero value, so the reason the reader
// keeps is the first field's that is out of bounds.
template <class M, class... Members>
M GetFields(Reader& r, const std::tuple<Members...>& fields) {
  M m;
  std::apply([&](auto... f) { (Get(r, m, f), ...); }, fields);
  return m;
}
template <class M, class... Members>
void GetFieldsInto(Reader& r, M& m, const std::tuple<Members...>& fields) {
  std::apply([&](auto... f) { (GetInto(r, m, f), ...); }, fields);
}
template <class... Members>
constexpr std::size_t MinBytes(const std::tuple<Members...>& fields) {
  return std::apply([](auto... f) { return (std::size_t{0} + ... + MinBytesOf(f)); }, fields);
}

// A struct's field count: how many initialisers of any type it takes.
struct AnyField {
  template <class T>
  constexpr operator T() const;
};
template <class T, class... A>
consteval std::size_t FieldCount() {
  if constexpr (requires { T{A{}..., AnyField{}}; })
    return FieldCount<T, A..., AnyField>();
  else
    return sizeof...(A);
}

template <class M, class Field>
constexpr bool kIsFieldOf = false;
template <class M, class F>
constexpr bool kIsFieldOf<M, F M::*> = true;
template <class M, class F>
constexpr bool kIsFieldOf<M, NotSentField<M, F>> = true;

template <class M, class F>
constexpr F M::*MemberOf(F M::*field) {
  return field;
}
template <class M, class F>
constexpr F M::*MemberOf(NotSentField<M, F> field) {
  return field.member;
}
template <class A, class B>
constexpr bool SameMember(A a, B b) {
  if constexpr (std::is_same_v<A, B>)
    return a == b;
  else
    return false;
}

// Every field of M exactly once: as many entries as M has fields, none of them twice.
template <class M, class... Members>
consteval void CheckFields(const Members&... fields) {
  static_assert(std::is_aggregate_v<M>, "a described struct is a plain aggregate");
  static_assert((kIsFieldOf<M, Members> && ...), "each entry names a field of the struct");
  static_assert(sizeof...(Members) == FieldCount<M>(),
                "the description names every field of the struct (NotSent for those that stay "
                "off the wire)");
  [[maybe_unused]] auto timesListed = [&](auto f) {
    return (0 + ... + int(SameMember(f, MemberOf(fields))));
  };
  if (((timesListed(MemberOf(fields)) != 1) || ...)) throw "a field is listed twice";
}

// The description of a struct: its fields in wire order.
template <class M, class... Members>
consteval std::tuple<Members...> Fields(Members... fields) {
  CheckFields<M>(fields...);
  return {fields...};
}

// ---- parts: structs inside messages ---------------------------------------------------------

// Part<T>::fields lists the fields of a struct that travels inside messages, in wire order.
template <class T>
struct Part;
template <class T>
concept HasPart = requires {
  Part<T>::fields;
};

template <HasPart T>
struct Form<T> {
  static constexpr std::size_t kMinBytes = MinBytes(Part<T>::fields);
  static void Put(Writer& w, const T& v) { PutFields(w, v, Part<T>::fields); }
  static T Get(Reader& r) { return GetFields<T>(r, Part<T>::fields); }
  static void Into(Reader& r, T& v) { GetFieldsInto(r, v, Part<T>::fields); }
};

// A list: u16 count, at most limits.maxListEntries and no more than the rest of the packet
// can hold, then the entries.
template <class T>
struct Form<std::vector<T>> {
  static constexpr std::size_t kMinBytes = 2;
  static void Put(Writer& w, const std::vector<T>& v) {
    w.U16(static_cast<uint16_t>(v.size()));
    for (const T& e : v) Form<T>::Put(w, e);
  }
  static std::vector<T> Get(Reader& r) {
    std::vector<T> out;
    std::size_t n = r.Count(Form<T>::kMinBytes);
    for (std::size_t i = 0; i < n && r.ok(); ++i) out.push_back(Form<T>::Get(r));
    return out;
  }
  static void Into(Reader& r, std::vector<T>& v) {
    std::size_t n = r.Count(Form<T>::kMinBytes);
    v.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!r.ok()) return v.resize(i);
      GetInto(r, v[i]);
    }
  }
};

// ---- message kinds --------------------------------------------------------------------------

template <class M, class... Members>
struct Kind {
  using Type = M;
  uint8_t tag;
  const char* name;
  Channel channel;
  std::tuple<Members...> fields;
};

// One row of a message table: the message's tag byte, its name in logs and refusals, the
// channel it travels on, and its fields in wire order.
template <class M, class... Members>
consteval Kind<M, Members...> Message(uint8_t tag, const char* name, Channel channel,
                                      Members... fields) {
  CheckFields<M>(fields...);
  return {tag, name, channel, {fields...}};
}

template <class T, class... Ts>
constexpr int kTimesIn = (0 + ... + int(std::is_same_v<T, Ts>));
template <class T, class... Ts>
consteval std::size_t IndexIn() {
  constexpr bool kIs[] = {std::is_same_v<T, Ts>...};
  std::size_t i = 0;
  while (!kIs[i]) ++i;
  return i;
}

template <class Variant, class... Types>
constexpr bool kEachAlternativeOnce = false;
template <class... Alternatives, class... Types>
constexpr bool kEachAlternativeOnce<std::variant<Alternatives...>, Types...> =
    ((kTimesIn<Alternatives, Types...> == 1) && ...);

// The messages of one direction: exactly one row for each alternative of Variant, so that a
// tag belongs to its message type and not to where the type stands in the variant.
template <class Variant, class... Kinds>
class Table {
  static_assert(sizeof...(Kinds) == std::variant_size_v<Variant>,
                "one row for each message of the variant");
  static_assert(kEachAlternativeOnce<Variant, typename Kinds::Type...>,
                "every message of the variant has exactly one row");

 public:
  consteval explicit Table(Kinds... kinds) : kinds_(kinds...) {
    auto tagUses = [&](uint8_t tag) { return (0 + ... + int(kinds.tag == tag)); };
    auto nameUses = [&](std::string_view n) { return (0 + ... + int(kinds.name == n)); };
    if (((tagUses(kinds.tag) != 1) || ...)) throw "two messages share a tag";
    if (((nameUses(kinds.name) != 1) || ...)) throw "two messages share a name";
  }

  const char* NameOf(const Variant& m) const {
    return std::visit([&](const auto& x) { return KindOf(x).name; }, m);
  }
  Channel ChannelOf(const Variant& m) const {
    return std::visit([&](const auto& x) { return KindOf(x).channel; }, m);
  }
  constexpr bool HasTag(uint8_t tag) const {
    return std::apply([&](const auto&... k) { return ((k.tag == tag) || ...); }, kinds_);
  }
  template <class Other>
  consteval bool SharesATagWith(const Other& other) const {
    return std::apply([&](const auto&... k) { return (other.HasTag(k.tag) || ...); }, kinds_);
  }
  void EncodeTo(const Variant& m, std::vector<uint8_t>& out) const {
    Writer w(out);
    std::visit(
        [&](const auto& x) {
          w.U8(KindOf(x).tag);
          PutFields(w, x, KindOf(x).fields);
        },
        m);
  }
  template <class M>
  Channel EncodeOne(const M& m, std::vector<uint8_t>& out) const {
    Writer w(out);
    w.U8(KindOf(m).tag);
    PutFields(w, m, KindOf(m).fields);
    return KindOf(m).channel;
  }
  // Decodes into the slot kept for the message's kind (slots[i] for the variant's i-th
  // alternative), reusing what its strings and lists hold. Null when refused.
  template <std::size_t N>
  Variant* DecodeInto(const uint8_t* data, std::size_t size, const wire::DecodeLimits& limits,
                      std::array<Variant, N>& slots, std::string* error) const {
    static_assert(N == std::variant_size_v<Variant>);
    Reader r(data, size, limits);
    if (size == 0) r.Fail("empty message");
    uint8_t tag = r.U8();
    Variant* slot = nullptr;
    auto readIf = [&](const auto& kind) {
      if (kind.tag != tag) return false;
      using M = typename std::remove_cvref_t<decltype(kind)>::Type;
      slot = &slots[IndexIn<M, typename Kinds::Type...>()];
      if (!std::holds_alternative<M>(*slot)) slot->template emplace<M>();
      GetFieldsInto(r, std::get<M>(*slot), kind.fields);
      return true;
    };
    if (r.ok() && !std::apply([&](const auto&... k) { return (readIf(k) || ...); }, kinds_))
      r.Fail("unknown message type " + std::to_string(tag));
    if (r.ok() && !r.atEnd()) r.Fail("trailing bytes after the message");
    if (!r.ok()) {
      if (error) *error = r.error();
      return nullptr;
    }
    return slot;
  }
  // The message must fill the packet exactly.
  std::optional<Variant> Decode(const uint8_t* data, std::size_t size,
                                const wire::DecodeLimits& limits, std::string* error) const {
    Reader r(data, size, limits);
    if (size == 0) r.Fail("empty message");
    std::optional<Variant> m = Read(r);
    if (r.ok() && !r.atEnd()) r.Fail("trailing bytes after the message");
    if (!r.ok()) {
      if (error) *error = r.error();
      return std::nullopt;
    }
    return m;
  }

 private:
  template <class M>
  constexpr const auto& KindOf(const M&) const {
    return std::get<IndexIn<M, typename Kinds::Type...>()>(kinds_);
  }
  std::optional<Variant> Read(Reader& r) const {
    uint8_t tag = r.U8();
    if (!r.ok()) return std::nullopt;
    std::optional<Variant> m;
    auto readIf = [&](const auto& kind) {
      if (kind.tag != tag) return false;
      using M = typename std::remove_cvref_t<decltype(kind)>::Type;
      m.emplace(std::in_place_type<M>, GetFields<M>(r, kind.fields));
      return true;
    };
    if (!std::apply([&](const auto&... k) { return (readIf(k) || ...); }, kinds_))
      r.Fail("unknown message type " + std::to_string(tag));
    return m;
  }

  std::tuple<Kinds...> kinds_;
};

template <class Variant, class... Kinds>
consteval Table<Variant, Kinds...> MessageTable(Kinds... kinds) {
  return Table<Variant, Kinds...>(kinds...);
}

}  // namespace sb::proto::codec
