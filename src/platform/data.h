// Scenes and templates as data: component types known by name, their fields, and the loader.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <variant>
#include <vector>

#include "platform/core.h"

namespace sb {

// A parsed data document: null, bool, number, string, list or map (keys in file order).
struct Data {
  using List = std::vector<Data>;
  using Map = std::vector<std::pair<std::string, Data>>;
  std::variant<std::monostate, bool, double, std::string, List, Map> v;

  bool isNull() const { return v.index() == 0; }
  const bool* asBool() const { return std::get_if<bool>(&v); }
  const double* asNumber() const { return std::get_if<double>(&v); }
  const std::string* asString() const { return std::get_if<std::string>(&v); }
  const List* asList() const { return std::get_if<List>(&v); }
  const Map* asMap() const { return std::get_if<Map>(&v); }
  const Data* Get(std::string_view key) const;
};

// Parses JSON text strictly (no comments, no trailing commas, depth and size bounded).
// On failure returns false and says where and why in `error`.
bool ParseData(std::string_view text, Data& out, std::string& error);

// Named shared assets (animator controllers, clips, materials, ...) that fields refer to.
class Assets {
 public:
  template <class T>
  void Add(std::string name, std::shared_ptr<const T> asset) {
    items_[{std::type_index(typeid(T)), std::move(name)}] = std::move(asset);
  }
  template <class T>
  std::shared_ptr<const T> Get(std::string_view name) const {
    auto it = items_.find({std::type_index(typeid(T)), std::string(name)});
    return it == items_.end() ? nullptr : std::static_pointer_cast<const T>(it->second);
  }

 private:
  std::map<std::pair<std::type_index, std::string>, std::shared_ptr<const void>> items_;
};

// Turns a reference written in data into an object: a path relative to the template's root or
// the scene ("Camera/Gun"), "." for the root itself, or "/Name/..." from the scene's roots.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual GameObject* Object(std::string_view path) = 0;
  virtual const Assets& assets() = 0;
};

// Reads one field's value into a component; returns "" or what is wrong with the value.
using FieldReader = std::function<std::string(Component&, const Data&, Resolver&)>;

struct FieldInfo {
  std::string name;
  bool required = false;  // a value the scene must supply ("set in the scene")
  FieldReader read;
};

struct TypeInfo {
  std::string name;
  std::function<Component&(GameObject&)> add;
  std::vector<FieldInfo> fields;
  const FieldInfo* Field(std::string_view n) const;
};

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {
  using type = T;
};
template <class T>
struct IsSharedConst : std::false_type {};
template <class T>
struct IsSharedConst<std::shared_ptr<const T>> : std::true_type {
  using type = T;
};

std::string ReadScalar(bool& out, const Data& d);
std::string ReadScalar(int& out, const Data& d);
std::string ReadScalar(float& out, const Data& d);
std::string ReadScalar(std::string& out, const Data& d);
std::string ReadScalar(Vec3& out, const Data& d);
std::string ReadScalar(Quat& out, const Data& d);  // Euler angles [pitch, yaw, roll]

template <class T>
std::string Read(T& out, const Data& d, Resolver& r) {
  if constexpr (std::is_same_v<T, GameObject*>) {
    if (d.isNull()) return out = nullptr, "";
    const std::string* s = d.asString();
    if (!s) return "expected an object path";
    out = r.Object(*s);
    return out ? "" : "no object at '" + *s + "'";
  } else if constexpr (std::is_same_v<T, Transform*>) {
    GameObject* o = nullptr;
    std::string e = Read(o, d, r);
    out = o ? &o->transform() : nullptr;
    return e;
  } else if constexpr (std::is_pointer_v<T> &&
                       std::is_base_of_v<Component, std::remove_pointer_t<T>>) {
    GameObject* o = nullptr;
    std::string e = Read(o, d, r);
    if (!e.empty() || !o) return out = nullptr, e;
    out = o->GetComponent<std::remove_pointer_t<T>>();
    return out ? "" : "the object at '" + *d.asString() + "' has no such component";
  } else if constexpr (IsRef<T>::value) {
    typename IsRef<T>::type* p = nullptr;
    std::string e = Read(p, d, r);
    out = p;
    return e;
  } else if constexpr (IsSharedConst<T>::value) {
    if (d.isNull()) return out = nullptr, "";
    const std::string* s = d.asString();
    if (!s) return "expected an asset name";
    out = r.assets().template Get<typename IsSharedConst<T>::type>(*s);
    return out ? "" : "no asset named '" + *s + "'";
  } else if constexpr (IsVector<T>::value) {
    const Data::List* l = d.asList();
    if (!l) return "expected a list";
    T v(l->size());
    for (std::size_t i = 0; i < l->size(); ++i) {
      std::string e;
      // Empty entries are allowed in lists of references: null stays empty.
      if constexpr (std::is_pointer_v<typename T::value_type> ||
                    IsRef<typename T::value_type>::value) {
        if ((*l)[i].isNull()) continue;
      }
      if constexpr (std::is_same_v<typename T::value_type, bool>) {
        bool b = false;
        e = Read(b, (*l)[i], r);
        v[i] = b;
      } else {
        e = Read(v[i], (*l)[i], r);
      }
      if (!e.empty()) return "entry " + std::to_string(i) + ": " + e;
    }
    out = std::move(v);
    return "";
  } else if constexpr (std::is_enum_v<T>) {
    int i = 0;
    std::string e = ReadScalar(i, d);
    if (e.empty()) out = static_cast<T>(i);
    return e;
  } else {
    return ReadScalar(out, d);
  }
}
}  // namespace detail

// The component types that data may name. Shared by every world of a process.
class TypeRegistry {
 public:
  template <class C>
  class Builder {
   public:
    Builder(TypeInfo& info) : info_(info) {}
    template <class F>
    Builder& Field(std::string name, F C::*member, bool required = false) {
      info_.fields.push_back(
          {std::move(name), required, [member](Component& c, const Data& d, Resolver& r) {
             return detail::Read(static_cast<C&>(c).*member, d, r);
           }});
      return *this;
    }
    // A field that `C` inherits from its base `B` (a kind's shared state, say).
    template <class F, class B>
    requires(std::is_base_of_v<B, C> &&
             !std::is_same_v<B, C>) Builder& Field(std::string name, F B::*member,
                                                   bool required = false) {
      return Field(std::move(name), static_cast<F C::*>(member), required);
    }
    // A field the scene or template must supply.
    template <class F, class B>
    requires std::is_base_of_v<B, C> Builder& Required(std::string name, F B::*member) {
      return Field(std::move(name), member, true);
    }

   private:
    TypeInfo& info_;
  };

  template <class C>
  Builder<C> Register(std::string name) {
    static_assert(std::is_base_of_v<Component, C>);
    TypeInfo& info = types_[name];
    info.name = name;
    info.add = [](GameObject& o) -> Component& { return o.AddComponent<C>(); };
    info.fields.clear();
    return Builder<C>(info);
  }

  const TypeInfo* Find(std::string_view name) const;

 private:
  std::map<std::string, TypeInfo, std::less<>> types_;
};

// What went wrong loading data: the object, component and field, and why.
struct LoadError {
  std::string where;
  std::string why;
  std::string Text() const { return where.empty() ? why : where + ": " + why; }
};

// Builds objects described by `doc` (one object, or {"objects": [...]}) into `world`, under
// `parent` when given. Returns the roots built, or nothing with `error` set; on an error
// nothing stays in the world.
std::vector<GameObject*> BuildFromData(World& world, const Data& doc, const TypeRegistry& types,
                                       const Assets& assets, LoadError& error,
                                       GameObject* parent = nullptr);

// A template or scene builder for `Content` that parses `text` once and builds it each time.
// A broken document fails at once, naming the place, rather than on first use.
Content::TemplateBuilder TemplateFromData(std::string_view text,
                                          std::shared_ptr<const TypeRegistry> types,
                                          std::shared_ptr<const Assets> assets);
Content::SceneBuilder SceneFromData(std::string_view text,
                                    std::shared_ptr<const TypeRegistry> types,
                                    std::shared_ptr<const Assets> assets);

}  // namespace sb
