// The argument form that name-based messages and remote calls share, and the catalogued
// message: a name bound to its argument types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/math.h"

namespace sb {

using Arg = std::variant<int32_t, bool, std::string, Vec3>;
using Args = std::vector<Arg>;

const char* ArgTypeName(const Arg& a);

namespace detail {
template <class T>
struct ArgOf {
  using type = std::remove_cvref_t<T>;
  static_assert(std::is_same_v<type, int32_t> || std::is_same_v<type, bool> ||
                    std::is_same_v<type, std::string> || std::is_same_v<type, Vec3>,
                "message arguments are int32, bool, string or Vec3");
};
template <class T>
const char* ArgName() {
  using U = typename ArgOf<T>::type;
  if constexpr (std::is_same_v<U, int32_t>) return "int";
  if constexpr (std::is_same_v<U, bool>) return "bool";
  if constexpr (std::is_same_v<U, std::string>) return "string";
  return "vector";
}
}  // namespace detail

// A message or remote-call name together with its argument types. Senders and handlers both
// name the one constant, so a typo does not compile and a handler whose arguments differ from
// the message's is refused at compile time:
//   inline constexpr Message<int32_t> ApplyDamage{"ApplyDamage"};   // in a catalogue
//   HandleMessage(msg::ApplyDamage, &Health::ApplyDamage);          // void ApplyDamage(int32_t)
//   avatar.Send(msg::ApplyDamage, 70);
template <class... A>
struct Message {
  static_assert((std::is_same_v<A, std::remove_cvref_t<typename detail::ArgOf<A>::type>> && ...),
                "message arguments are int32, bool, string or Vec3, by value");
  std::string_view name;
  static Args Pack(std::type_identity_t<A>... args) { return Args{Arg(std::move(args))...}; }
};

}  // namespace sb
