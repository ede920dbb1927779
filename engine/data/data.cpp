// Reading scenes and templates from data: strict JSON, typed fields, references, clean failure.
#include "platform/data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sb {

// Turns JSON text into live objects in two stages. ParseData limits size and nesting and converts
// the parser's tree into Data; CheckDocument then compares that tree with the registry, and later
// code dereferences names, types and lists without testing them again, so the check must come
// first. BuildFromData creates objects and components while queueing their fields, then reads the
// queue through a LoadResolver. TemplateFromData and SceneFromData parse and check once, and
// return builders that share the parsed document across calls. Document errors travel as Failure
// internally and leave as LoadError or std::runtime_error.
const Data* Data::Get(std::string_view key) const {
  if (const Map* m = asMap())
    for (const auto& [k, v] : *m)
      if (k == key) return &v;
  return nullptr;
}

namespace {

constexpr std::size_t kMaxText = 16u << 20;
// Convert, CheckObject and Create recurse once per level, so for parsed text this limit also
// bounds their stack use.
constexpr int kMaxDepth = 64;

using OrderedJson = nlohmann::ordered_json;

// Numbers become double, so integers beyond 2^53 can lose precision: 9007199254740993 is stored as
// 9007199254740992. A JSON null matches none of the branches and leaves d default-constructed.
Data Convert(const OrderedJson& e) {
  Data d;
  if (e.is_boolean()) {
    d.v = e.get<bool>();
  } else if (e.is_number()) {
    d.v = e.get<double>();
  } else if (e.is_string()) {
    d.v = e.get<std::string>();
  } else if (e.is_array()) {
    Data::List l;
    l.reserve(e.size());
    for (const auto& x : e) l.push_back(Convert(x));
    d.v = std::move(l);
  } else if (e.is_object()) {
    Data::Map m;
    for (auto it = e.begin(); it != e.end(); ++it) m.emplace_back(it.key(), Convert(it.value()));
    d.v = std::move(m);
  }
  return d;
}

}  // namespace

bool ParseData(std::string_view text, Data& out, std::string& error) {
  if (text.size() > kMaxText) {
    error = "document larger than " + std::to_string(kMaxText) + " bytes";
    return false;
  }
  // Returning false from the callback makes the parser drop a value but not stop, so both problems
  // are remembered here and looked at after the parse.
  bool tooDeep = false;
  std::string duplicate;
  std::vector<std::vector<std::string>> keys;  // the keys seen in each open map
  // Keys keep their file order, so objects and components are built as written.
  auto check = [&](int depth, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    using E = OrderedJson::parse_event_t;
    if (depth > kMaxDepth) tooDeep = true;
    if (event == E::object_start) keys.emplace_back();
    if (event == E::object_end && !keys.empty()) keys.pop_back();
    if (event == E::key && !keys.empty()) {
      std::string k = parsed.get<std::string>();
      auto& seen = keys.back();
      // Each open object has its own list: {"a": {"a": 1}} passes, while {"a": 1, "a": 2} finds
      // the second a in the list and records it. The first duplicate found is kept for the
      // message.
      if (std::find(seen.begin(), seen.end(), k) != seen.end() && duplicate.empty()) duplicate = k;
      seen.push_back(std::move(k));
    }
    return !tooDeep && duplicate.empty();
  };
  try {
    OrderedJson j = OrderedJson::parse(text.begin(), text.end(), check,
                                       /*allow_exceptions=*/true, /*ignore_comments=*/false);
    if (tooDeep || !duplicate.empty()) {
      error = tooDeep ? "nested deeper than " + std::to_string(kMaxDepth)
                      : "key '" + duplicate + "' appears twice";
      return false;
    }
    out = Convert(j);
    return true;
  } catch (const nlohmann::json::exception& e) {
    error = tooDeep              ? "nested deeper than " + std::to_string(kMaxDepth)
            : !duplicate.empty() ? "key '" + duplicate + "' appears twice"
                                 : std::string(e.what());
  }
  return false;
}

// ---------------------------------------------------------------------------------------

namespace detail {

std::string ReadScalar(bool& out, const Data& d) {
  if (auto* b = d.asBool()) return out = *b, "";
  return "expected true or false";
}

// Fractions are refused first, then the range is tested: 2.5 is not whole, 1e300 is whole but does
// not fit. The range test has to precede the cast, since converting an out-of-range double to int
// is undefined.
std::string ReadScalar(int& out, const Data& d) {
  const double* n = d.asNumber();
  if (!n || std::floor(*n) != *n) return "expected a whole number";
  if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
    return "number out of range";
  out = static_cast<int>(*n);
  return "";
}

std::string ReadScalar(float& out, const Data& d) {
  const double* n = d.asNumber();
  if (!n) return "expected a number";
  // Numbers arrive as double, so 1e39 is finite yet too large for a float and is refused before
  // the cast.
  if (!std::isfinite(*n) || std::fabs(*n) > std::numeric_limits<float>::max())
    return "number out of range";
  out = static_cast<float>(*n);
  return "";
}

std::string ReadScalar(std::string& out, const Data& d) {
  if (auto* s = d.asString()) return out = *s, "";
  return "expected a string";
}

std::string ReadScalar(Vec3& out, const Data& d) {
  const Data::List* l = d.asList();
  if (!l || l->size() != 3) return "expected [x, y, z]";
  float c[3];
  for (int i = 0; i < 3; ++i)
    if (std::string e = ReadScalar(c[i], (*l)[static_cast<std::size_t>(i)]); !e.empty()) return e;
  out = {c[0], c[1], c[2]};
  return "";
}

std::string ReadScalar(Quat& out, const Data& d) {
  Vec3 e;
  std::string err = ReadScalar(e, d);
  if (err.empty()) out = Quat::Euler(e);
  return err.empty() ? "" : "expected Euler angles " + err.substr(9);
}

}  // namespace detail

const FieldInfo* TypeInfo::Field(std::string_view n) const {
  for (const auto& f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

const TypeInfo* TypeRegistry::Find(std::string_view name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------

namespace {

struct Failure {
  LoadError error;
};

[[noreturn]] void Fail(std::string where, std::string why) {
  throw Failure{{std::move(where), std::move(why)}};
}

// Checks the shape of a document against the registry without building anything.
void CheckObject(const Data& d, const TypeRegistry& types, const std::string& at) {
  const Data::Map* m = d.asMap();
  if (!m) Fail(at, "an object must be a map");
  const Data* name = d.Get("name");
  if (!name || !name->asString() || name->asString()->empty()) Fail(at, "an object needs a name");
  std::string here = at.empty() ? *name->asString() : at + "/" + *name->asString();
  static const char* known[] = {"name",     "tag",      "layer", "active",     "static",
                                "position", "rotation", "scale", "components", "children"};
  for (const auto& entry : *m) {
    const std::string& k = entry.first;  // a lambda may not capture a structured binding (C++17)
    if (std::find_if(std::begin(known), std::end(known), [&](const char* s) { return k == s; }) ==
        std::end(known))
      Fail(here, "unknown key '" + k + "'");
  }
  if (const Data* comps = d.Get("components")) {
    if (!comps->asList()) Fail(here, "'components' must be a list");
    for (const Data& c : *comps->asList()) {
      const Data* type = c.Get("type");
      if (!type || !type->asString()) Fail(here, "a component needs a type");
      const TypeInfo* info = types.Find(*type->asString());
      if (!info) Fail(here, "unknown component type '" + *type->asString() + "'");
      for (const auto& [k, v] : *c.asMap())
        if (k != "type" && k != "enabled" && !info->Field(k))
          Fail(here + " " + info->name, "unknown field '" + k + "'");
      if (const Data* e = c.Get("enabled"); e && !e->asBool())
        Fail(here + " " + info->name + ".enabled", "expected true or false");
      for (const auto& f : info->fields)
        if (f.required && (!c.Get(f.name) || c.Get(f.name)->isNull()))
          Fail(here + " " + info->name + "." + f.name, "is required and not set");
    }
  }
  if (const Data* kids = d.Get("children")) {
    if (!kids->asList()) Fail(here, "'children' must be a list");
    for (const Data& k : *kids->asList()) CheckObject(k, types, here);
  }
}

// The presence of "objects" decides the form: a scene may hold no other top-level key, and a
// document without it is checked as a single object.
void CheckDocument(const Data& doc, const TypeRegistry& types) {
  if (const Data* objs = doc.Get("objects")) {
    if (!objs->asList() || doc.asMap()->size() != 1) Fail("", "a scene is {\"objects\": [...]}");
    for (const Data& o : *objs->asList()) CheckObject(o, types, "");
  } else {
    CheckObject(doc, types, "");
  }
}

// Resolves paths for field readers. A leading slash searches the world's roots; otherwise a
// template searches below its own root (base_), and a scene, which has no base_, searches the
// roots it just built. A lone dot means the template root and gives null in a scene.
class LoadResolver : public Resolver {
 public:
  LoadResolver(World& w, const Assets& a, std::vector<GameObject*> roots, GameObject* base)
      : world_(w), assets_(a), roots_(std::move(roots)), base_(base) {}
  GameObject* Object(std::string_view path) override {
    if (path == ".") return base_;
    if (path.empty()) return nullptr;
    if (path.front() == '/') {
      path.remove_prefix(1);
      return Below(world_.Roots(), path);
    }
    if (base_) {
      Transform* t = base_->transform().Find(path);
      return t ? &t->gameObject() : nullptr;
    }
    return Below(roots_, path);
  }
  const Assets& assets() override { return assets_; }

 private:
  // For "Yard/Lamp", first is "Yard" and the remainder "Lamp" goes to Find. When that root has no
  // such descendant the loop goes on, because a later root may share the name. Destroyed roots are
  // skipped.
  static GameObject* Below(const std::vector<GameObject*>& roots, std::string_view path) {
    std::size_t slash = path.find('/');
    std::string_view first = path.substr(0, slash);
    for (GameObject* r : roots)
      if (!r->destroyed() && r->name() == first) {
        if (slash == std::string_view::npos) return r;
        Transform* t = r->transform().Find(path.substr(slash + 1));
        if (t) return &t->gameObject();
      }
    return nullptr;
  }
  World& world_;
  const Assets& assets_;
  std::vector<GameObject*> roots_;
  GameObject* base_;
};

// A component whose fields are still to be read. data points into the document, which must
// therefore outlive the build.
struct Pending {
  Component* component;
  const TypeInfo* info;
  const Data* data;
  std::string where;
};

GameObject& Create(World& w, const Data& d, const TypeRegistry& types, GameObject* parent,
                   const std::string& at, std::vector<Pending>& pending) {
  GameObject& o = w.CreateObject(*d.Get("name")->asString(), parent);
  std::string here = at.empty() ? o.name() : at + "/" + o.name();
  auto scalar = [&](const char* key, auto& value) {
    if (const Data* v = d.Get(key))
      if (std::string e = detail::ReadScalar(value, *v); !e.empty()) Fail(here + " " + key, e);
  };
  std::string tag = o.tag();
  int layer = 0;
  bool active = true;
  bool isStatic = parent && parent->isStatic();
  Vec3 pos, scale{1, 1, 1};
  Quat rot;
  scalar("tag", tag);
  scalar("layer", layer);
  scalar("active", active);
  scalar("static", isStatic);
  scalar("position", pos);
  scalar("rotation", rot);
  scalar("scale", scale);
  o.SetTag(tag);
  o.SetLayer(layer);
  o.SetStatic(isStatic);
  o.transform().SetLocalPosition(pos);
  o.transform().SetLocalRotation(rot);
  o.transform().SetLocalScale(scale);
  if (const Data* comps = d.Get("components"))
    for (const Data& c : *comps->asList()) {
      const TypeInfo* info = types.Find(*c.Get("type")->asString());
      pending.push_back({&info->add(o), info, &c, here + " " + info->name});
    }
  if (const Data* kids = d.Get("children"))
    for (const Data& k : *kids->asList()) Create(w, k, types, &o, here, pending);
  if (!active) o.SetActive(false);
  return o;
}

}  // namespace

// An empty result is ambiguous: a scene with an empty "objects" list succeeds with no roots.
// Callers tell the cases apart by error, which is cleared on success and filled when the document
// is at fault.
std::vector<GameObject*> BuildFromData(World& world, const Data& doc, const TypeRegistry& types,
                                       const Assets& assets, LoadError& error, GameObject* parent) {
  std::vector<GameObject*> roots;
  try {
    CheckDocument(doc, types);
    world.Build([&] {
      std::vector<Pending> pending;
      try {
        if (const Data* objs = doc.Get("objects"))
          for (const Data& o : *objs->asList())
            roots.push_back(&Create(world, o, types, parent, "", pending));
        else
          roots.push_back(&Create(world, doc, types, parent, "", pending));
        // Fields are read once every object exists, so that references can point anywhere.
        LoadResolver resolver(world, assets, roots, doc.Get("objects") ? nullptr : roots.front());
        for (const Pending& p : pending)
          for (const auto& [key, value] : *p.data->asMap()) {
            // "type" chose the component in Create and "enabled" is set on the component itself,
            // so neither is looked up as a field.
            if (key == "type") continue;
            if (key == "enabled") {
              p.component->SetEnabled(*value.asBool());
              continue;
            }
            const FieldInfo* f = p.info->Field(key);
            if (std::string e = f->read(*p.component, value, resolver); !e.empty())
              Fail(p.where + "." + key, e);
          }
      } catch (...) {
        for (GameObject* r : roots) world.Discard(*r);
        roots.clear();
        throw;
      }
    });
  } catch (const Failure& f) {
    error = f.error;
    return {};
  }
  error = {};
  return roots;
}

namespace {
// Runs the check at once, so a misspelt field or unknown component type surfaces when the builder
// is made. Wrong field values show up later, when a build reads them.
Data ParseOrThrow(std::string_view text, const TypeRegistry& types) {
  Data doc;
  std::string why;
  if (!ParseData(text, doc, why)) throw std::runtime_error(why);
  try {
    CheckDocument(doc, types);
  } catch (const Failure& f) {
    throw std::runtime_error(f.error.Text());
  }
  return doc;
}
}  // namespace

Content::TemplateBuilder TemplateFromData(std::string_view text,
                                          std::shared_ptr<const TypeRegistry> types,
                                          std::shared_ptr<const Assets> assets) {
  // Held by shared_ptr so that copies of the returned builder use one document, which also stays
  // alive while a build keeps pointers into it.
  auto doc = std::make_shared<Data>(ParseOrThrow(text, *types));
  if (doc->Get("objects")) throw std::runtime_error("a template is one object, not a scene");
  return [doc, types, assets](World& w) -> GameObject& {
    LoadError err;
    auto roots = BuildFromData(w, *doc, *types, *assets, err);
    if (roots.empty()) throw std::runtime_error(err.Text());
    return *roots.front();
  };
}

Content::SceneBuilder SceneFromData(std::string_view text,
                                    std::shared_ptr<const TypeRegistry> types,
                                    std::shared_ptr<const Assets> assets) {
  auto doc = std::make_shared<Data>(ParseOrThrow(text, *types));
  if (!doc->Get("objects")) throw std::runtime_error("a scene is {\"objects\": [...]}");
  return [doc, types, assets](World& w) {
    LoadError err;
    // Empty roots alone are fine for an empty scene; a filled why marks the failure.
    if (BuildFromData(w, *doc, *types, *assets, err).empty() && !err.why.empty())
      throw std::runtime_error(err.Text());
  };
}

}  // namespace sb
