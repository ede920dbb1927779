#include "content/animator_data.h"

#include <cmath>
#include <initializer_list>

#include "platform/data.h"

namespace sb {

namespace {

// Carries the finished message from a reader to the catch in ParseAnimatorController and does not
// leave this file. Other exceptions pass through that catch.
struct Bad {
  std::string why;
};

// Runs before an entry's fields are read. Without it a misspelt optional key would quietly take
// its default, and an entry that is not a map would reach the readers below.
void Keys(const Data& d, const std::string& where, std::initializer_list<const char*> known) {
  const Data::Map* m = d.asMap();
  if (!m) throw Bad{where + ": expected a map"};
  for (const auto& [k, v] : *m) {
    bool ok = false;
    for (const char* n : known) ok = ok || k == n;
    if (!ok) throw Bad{where + ": unknown key '" + k + "'"};
  }
}

// For required names: a missing key, a wrong type and an empty string are the same error. The
// result refers into the parsed document, so keep a copy if it must outlive `d`.
const std::string& Str(const Data& d, const char* key, const std::string& where) {
  const Data* v = d.Get(key);
  if (!v || !v->asString() || v->asString()->empty())
    throw Bad{where + "." + key + ": expected a name"};
  return *v->asString();
}

// Infinity and NaN are refused here, so the range checks of callers need not deal with them.
float Num(const Data& d, const std::string& where) {
  const double* n = d.asNumber();
  if (!n || !std::isfinite(*n)) throw Bad{where + ": expected a number"};
  return static_cast<float>(*n);
}

// The fallback is for an absent key only; a value of the wrong type is still an error.
float Num(const Data& d, const char* key, const std::string& where, float fallback) {
  const Data* v = d.Get(key);
  return v ? Num(*v, where + "." + key) : fallback;
}

bool Bool(const Data& d, const char* key, const std::string& where) {
  const Data* v = d.Get(key);
  if (!v) return false;
  if (!v->asBool()) throw Bad{where + "." + key + ": expected true or false"};
  return *v->asBool();
}

// The shared empty list lets an absent key return a reference too. Callers can't tell an absent
// list from an empty one.
const Data::List& List(const Data& d, const char* key, const std::string& where) {
  static const Data::List empty;
  const Data* v = d.Get(key);
  if (!v) return empty;
  if (!v->asList()) throw Bad{where + "." + key + ": expected a list"};
  return *v->asList();
}

Vec3 Vector(const Data& d, const std::string& where) {
  const Data::List* l = d.asList();
  if (!l || l->size() != 3) throw Bad{where + ": expected [x, y, z]"};
  return {Num((*l)[0], where), Num((*l)[1], where), Num((*l)[2], where)};
}

Arg Argument(const Data& d, const std::string& where) {
  if (const bool* b = d.asBool()) return *b;
  if (const std::string* s = d.asString()) return *s;
  if (const double* n = d.asNumber()) {
    if (std::trunc(*n) != *n || *n < -2147483648.0 || *n > 2147483647.0)
      throw Bad{where + ": an event argument number must be a 32-bit integer"};
    return static_cast<int32_t>(*n);
  }
  if (d.asList()) return Vector(d, where);
  throw Bad{where + ": expected an int, bool, string or [x, y, z]"};
}

std::shared_ptr<AnimationClip> Clip(const Data& d, const std::string& at) {
  Keys(d, at, {"name", "length", "loop", "events", "tracks"});
  auto c = std::make_shared<AnimationClip>();
  c->name = Str(d, "name", at);
  // From here on errors carry the clip's name as well as its index, as in "controller 'A'.clips[0]
  // 'Walk'.length: must be above 0".
  std::string where = at + " '" + c->name + "'";
  c->length = Num(d, "length", where, 1);
  // Checked before the events, whose times are compared with it.
  if (!(c->length > 0)) throw Bad{where + ".length: must be above 0"};
  c->loop = Bool(d, "loop", where);
  const Data::List& events = List(d, "events", where);
  for (std::size_t i = 0; i < events.size(); ++i) {
    std::string w = where + ".events[" + std::to_string(i) + "]";
    Keys(events[i], w, {"time", "function", "argument"});
    AnimationEvent e;
    e.time = Num(events[i], "time", w, 0);
    // Both ends are allowed, so an event may sit exactly at the clip's length. Events keep the
    // document's order and are not sorted.
    if (e.time < 0 || e.time > c->length) throw Bad{w + ".time: outside the clip"};
    e.function = Str(events[i], "function", w);
    if (const Data* a = events[i].Get("argument")) e.argument = Argument(*a, w + ".argument");
    c->events.push_back(std::move(e));
  }
  const Data::List& tracks = List(d, "tracks", where);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    std::string w = where + ".tracks[" + std::to_string(i) + "]";
    Keys(tracks[i], w, {"bone", "keys"});
    BoneTrack t;
    t.bone = Str(tracks[i], "bone", w);
    const Data::List& keys = List(tracks[i], "keys", w);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      std::string kw = w + ".keys[" + std::to_string(k) + "]";
      const Data::List* kv = keys[k].asList();
      if (!kv || kv->size() != 2) throw Bad{kw + ": expected [time, [x, y, z]]"};
      float time = Num((*kv)[0], kw);
      // Equal times are refused too: with times 0, 0.5, 0.5 the error names keys[2]. No two
      // neighbouring keys can then have a span of zero between them.
      if (!t.keys.empty() && time <= t.keys.back().first) throw Bad{kw + ": times must increase"};
      t.keys.emplace_back(time, Vector((*kv)[1], kw));
    }
    c->tracks.push_back(std::move(t));
  }
  return c;
}

// The names are case-sensitive, and an unknown one is an error rather than a default.
CondOp Op(const std::string& s, const std::string& where) {
  if (s == "greater") return CondOp::Greater;
  if (s == "less") return CondOp::Less;
  if (s == "equals") return CondOp::Equals;
  if (s == "notEquals") return CondOp::NotEquals;
  if (s == "if") return CondOp::If;
  if (s == "ifNot") return CondOp::IfNot;
  throw Bad{where + ": unknown condition '" + s + "'"};
}

AnimatorParam Param(const Data& d, const std::string& w) {
  Keys(d, w, {"name", "type", "default"});
  AnimatorParam p;
  p.name = Str(d, "name", w);
  const std::string& type = Str(d, "type", w);
  const Data* def = d.Get("default");
  if (type == "float") {
    p.type = ParamType::Float;
    if (def) p.defaultFloat = Num(*def, w + ".default");
  } else if (type == "int") {
    p.type = ParamType::Int;
    if (def) p.defaultInt = static_cast<int>(Num(*def, w + ".default"));
  } else if (type == "bool") {
    p.type = ParamType::Bool;
    if (def) p.defaultBool = Bool(d, "default", w);
  } else if (type == "trigger") {
    p.type = ParamType::Trigger;
  } else {
    throw Bad{w + ".type: expected float, int, bool or trigger"};
  }
  return p;
}

// One state of `c`: a clip, or a blend of clips over two parameters.
AnimatorState State(const Data& d, const std::string& w, const AnimatorController& c) {
  Keys(d, w, {"name", "clip", "blend", "blendX", "blendY", "speed"});
  AnimatorState s;
  s.name = Str(d, "name", w);
  if (c.FindState(s.name)) throw Bad{w + ": state '" + s.name + "' is named twice"};
  s.speed = Num(d, "speed", w, 1);
  if (d.Get("clip")) s.clip = Str(d, "clip", w);
  const Data::List& blend = List(d, "blend", w);
  for (std::size_t b = 0; b < blend.size(); ++b) {
    std::string bw = w + ".blend[" + std::to_string(b) + "]";
    Keys(blend[b], bw, {"clip", "x", "y"});
    s.blend.push_back(
        {Str(blend[b], "clip", bw), Num(blend[b], "x", bw, 0), Num(blend[b], "y", bw, 0)});
  }
  if (!s.blend.empty()) {
    s.blendX = Str(d, "blendX", w);
    s.blendY = Str(d, "blendY", w);
  }
  if (s.clip.empty() == s.blend.empty()) throw Bad{w + ": a state has a clip or a blend"};
  return s;
}

Transition TransitionOf(const Data& d, const std::string& w) {
  Keys(d, w, {"from", "to", "conditions", "exitTime", "duration"});
  Transition t;
  if (d.Get("from")) t.from = Str(d, "from", w);
  t.to = Str(d, "to", w);
  if (const Data* e = d.Get("exitTime")) t.exitTime = Num(*e, w + ".exitTime");
  t.duration = Num(d, "duration", w, 0.1f);
  const Data::List& conds = List(d, "conditions", w);
  for (std::size_t k = 0; k < conds.size(); ++k) {
    std::string cw = w + ".conditions[" + std::to_string(k) + "]";
    Keys(conds[k], cw, {"param", "op", "threshold"});
    t.conditions.push_back({Str(conds[k], "param", cw), Op(Str(conds[k], "op", cw), cw),
                            Num(conds[k], "threshold", cw, 0)});
  }
  return t;
}

}  // namespace

std::shared_ptr<const AnimatorController> ParseAnimatorController(std::string_view json,
                                                                  std::string& error) {
  Data doc;
  if (!ParseData(json, doc, error)) return nullptr;
  try {
    Keys(doc, "controller", {"name", "ikPass", "params", "clips", "states", "transitions"});
    auto c = std::make_shared<AnimatorController>();
    c->name = Str(doc, "name", "controller");
    std::string at = "controller '" + c->name + "'";
    c->ikPass = Bool(doc, "ikPass", at);
    const Data::List& params = List(doc, "params", at);
    for (std::size_t i = 0; i < params.size(); ++i)
      c->params.push_back(Param(params[i], at + ".params[" + std::to_string(i) + "]"));
    const Data::List& clips = List(doc, "clips", at);
    for (std::size_t i = 0; i < clips.size(); ++i) {
      auto clip = Clip(clips[i], at + ".clips[" + std::to_string(i) + "]");
      std::string name = clip->name;
      if (!c->clips.emplace(name, std::move(clip)).second)
        throw Bad{at + ": clip '" + name + "' is named twice"};
    }
    const Data::List& states = List(doc, "states", at);
    for (std::size_t i = 0; i < states.size(); ++i)
      c->states.push_back(State(states[i], at + ".states[" + std::to_string(i) + "]", *c));
    const Data::List& transitions = List(doc, "transitions", at);
    for (std::size_t i = 0; i < transitions.size(); ++i)
      c->transitions.push_back(
          TransitionOf(transitions[i], at + ".transitions[" + std::to_string(i) + "]"));
    if (std::string why = c->Validate(); !why.empty()) throw Bad{why};
    error.clear();
    return c;
  } catch (const Bad& b) {
    error = b.why;
    return nullptr;
  }
}

}  // namespace sb
