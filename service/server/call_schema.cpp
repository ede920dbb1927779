/*
 * Compares a call's arguments with the configured rules and words the first mismatch as a drop
 * reason. CheckArgs looks at the count, then at each argument's type and range in order, and stops
 * at the first that does not fit. An empty string means a fit in the range helper as well as in
 * the result. No state is kept between calls.
 */
#include "service/server/call_schema.h"

#include <sstream>

namespace sb::server {

namespace {

// The case numbers are positions in the wire::Value variant, so reordering its alternatives means
// changing this switch too. An index above 2 counts as a position.
ArgRule::Type TypeOf(const wire::Value& v) {
  switch (v.index()) {
    case 0:
      return ArgRule::Type::Int;
    case 1:
      return ArgRule::Type::Bool;
    case 2:
      return ArgRule::Type::String;
    default:
      return ArgRule::Type::Vec3;
  }
}

// Both ends count as inside. A NaN coordinate fails the comparisons and so lies outside any range.
bool Within(float v, float lo, float hi) {
  return v >= lo && v <= hi;
}

std::string Text(Vec3 v) {
  std::ostringstream o;
  o << "(" << v.x << ", " << v.y << ", " << v.z << ")";
  return o.str();
}

// "" when `v` (of the rule's type) is in its range.
std::string OutOfRange(const ArgRule& r, const wire::Value& v) {
  if (const auto* i = std::get_if<int32_t>(&v)) {
    if (*i >= r.min && *i <= r.max) return "";
    return std::to_string(*i) + ", outside " + std::to_string(r.min) + " to " +
           std::to_string(r.max);
  }
  if (const auto* p = std::get_if<Vec3>(&v)) {
    if (Within(p->x, r.low.x, r.high.x) && Within(p->y, r.low.y, r.high.y) &&
        Within(p->z, r.low.z, r.high.z))
      return "";
    // The box was missed, but a position equal to one of the listed points still fits.
    for (const Vec3& q : r.points)
      if (*p == q) return "";
    return Text(*p) + ", outside " + Text(r.low) + " to " + Text(r.high);
  }
  return "";
}

}  // namespace

const char* TypeName(ArgRule::Type t) {
  switch (t) {
    case ArgRule::Type::Int:
      return "a whole number";
    case ArgRule::Type::Bool:
      return "a truth value";
    case ArgRule::Type::String:
      return "a text";
    default:
      return "a position";
  }
}

std::string CheckArgs(const std::vector<ArgRule>& rules, const wire::Values& args) {
  // The loop below indexes both lists with the same i, which is valid only once the sizes are
  // known to be equal.
  if (args.size() != rules.size())
    return "has " + std::to_string(args.size()) + " arguments instead of " +
           std::to_string(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::string n = "argument " + std::to_string(i + 1);
    if (TypeOf(args[i]) != rules[i].type)
      return n + " is " + TypeName(TypeOf(args[i])) + " instead of " + TypeName(rules[i].type);
    if (std::string why = OutOfRange(rules[i], args[i]); !why.empty()) return n + " is " + why;
  }
  return "";
}

}  // namespace sb::server
