// Handles to objects, transforms and components: empty once the target is destroyed.
#include <gtest/gtest.h>

#include "platform/core.h"

namespace sb {
namespace {

class Target : public Component {
 public:
  int hits = 0;
};
class Special : public Target {};

// Keeps a handle past the frame it got it in, as game components do.
class Keeper : public Component {
 public:
  Ref<Target> target;
  Ref<GameObject> object;
  Ref<Transform> place;
  int seen = 0;
  void Update() override {
    if (Target* t = target.get()) ++t->hits, ++seen;
  }
};

TEST(Handle, ReadsItsTargetUntilTheEndOfTheFrameOfTheDestroy) {
  World w;
  GameObject& a = w.CreateObject("a");
  Target& t = a.AddComponent<Target>();
  Keeper& k = w.CreateObject("k").AddComponent<Keeper>();
  k.target = &t;
  k.object = a;
  k.place = &a.transform();
  w.Step(0.02);
  EXPECT_EQ(t.hits, 1);

  w.Destroy(a);
  EXPECT_EQ(k.target.get(), &t);  // still there for the rest of this frame
  EXPECT_EQ(k.object.get(), &a);
  w.Step(0.02);  // the destroyed object is freed at the end of this frame
  EXPECT_EQ(k.seen, 2);
  EXPECT_FALSE(k.target);
  EXPECT_FALSE(k.object);
  EXPECT_EQ(k.place.get(), nullptr);
  EXPECT_TRUE(k.target == nullptr);
  w.Step(0.02);  // and the keeper never touches freed memory (the sanitizer build checks)
  EXPECT_EQ(k.seen, 2);
}

TEST(Handle, AComponentDestroyedAloneEmptiesOnlyItsHandles) {
  World w;
  GameObject& a = w.CreateObject("a");
  Target& t = a.AddComponent<Target>();
  Ref<Target> toTarget = t;
  Ref<GameObject> toObject = a;
  w.Destroy(t);
  w.Step(0.02);
  EXPECT_FALSE(toTarget);
  EXPECT_EQ(toObject.get(), &a);
  EXPECT_EQ(a.GetComponent<Target>(), nullptr);
}

TEST(Handle, ASceneUnloadEmptiesEveryHandleIntoIt) {
  auto content = std::make_shared<Content>();
  content->scenes[0] = [](World& w) { w.CreateObject("first").AddComponent<Target>(); };
  content->scenes[1] = [](World& w) { w.CreateObject("second").AddComponent<Target>(); };
  World w(WorldOptions{.content = content});
  w.LoadScene(0);
  w.Step(0.02);
  Ref<Target> first = w.FindObjectOfType<Target>();
  ASSERT_TRUE(first);
  w.LoadScene(1);
  w.Step(0.02);
  EXPECT_FALSE(first);
  EXPECT_NE(w.FindObjectOfType<Target>(), nullptr);
}

TEST(Handle, CopiesCompareByTargetAndIdsAreNeverReused) {
  World w;
  GameObject& a = w.CreateObject("a");
  Special& s = a.AddComponent<Special>();
  Ref<Special> one = s;
  Ref<Special> two = one;
  Ref<Target> base = one;  // a handle to a derived component converts to one to its base
  EXPECT_TRUE(one == two);
  EXPECT_EQ(base.get(), &s);
  EXPECT_TRUE(Ref<Target>() == nullptr);
  EXPECT_TRUE(Ref<Target>() == Ref<Target>());

  uint64_t oldId = one.id();
  w.Destroy(a);
  w.Step(0.02);
  Special& fresh = w.CreateObject("b").AddComponent<Special>();
  EXPECT_NE(fresh.id(), oldId);
  EXPECT_FALSE(one);  // a new component never answers for an old handle
  EXPECT_TRUE(one == two);
  two = fresh;
  EXPECT_FALSE(one == two);
  two.reset();
  EXPECT_FALSE(two);
}

TEST(Handle, InactiveTargetsStillRead) {
  World w;
  GameObject& a = w.CreateObject("a");
  Ref<Target> t = a.AddComponent<Target>();
  a.SetActive(false);
  w.Step(0.02);
  EXPECT_TRUE(t);
}

}  // namespace
}  // namespace sb

namespace sb {
namespace {

class Listener {  // a mixin that is no component, as systems search for
 public:
  virtual ~Listener() = default;
};
class Heard : public Component, public Listener {};

// Systems search by type every frame; the searches follow components coming and going.
TEST(SearchByType, FollowsComponentsAddedDestroyedAndSwitchedOff) {
  World w;
  GameObject& a = w.CreateObject("a");
  Heard& first = a.AddComponent<Heard>();
  EXPECT_EQ(w.FindObjectsOfType<Listener>(), (std::vector<Listener*>{&first}));

  GameObject& b = w.CreateObject("b");
  Heard& second = b.AddComponent<Heard>();
  Target& plain = b.AddComponent<Target>();
  EXPECT_EQ(w.FindObjectsOfType<Listener>(), (std::vector<Listener*>{&first, &second}));
  EXPECT_EQ(w.FindObjectsOfType<Target>(), (std::vector<Target*>{&plain}));
  EXPECT_EQ(w.FindObjectOfType<Listener>(), &first);

  a.SetActive(false);
  EXPECT_EQ(w.FindObjectsOfType<Listener>(), (std::vector<Listener*>{&second}));
  a.SetActive(true);

  w.Destroy(b);
  w.Step(0.02);  // b and its components are freed: the lists must not hand them out
  EXPECT_EQ(w.FindObjectsOfType<Listener>(), (std::vector<Listener*>{&first}));
  EXPECT_TRUE(w.FindObjectsOfType<Target>().empty());
  EXPECT_EQ(w.FindObjectOfType<Target>(), nullptr);
}

// Only the per-frame moments a component overrides are called; the rest are skipped.
class OnlyLate : public Component {
 public:
  int late = 0;
  void LateUpdate() override { ++late; }
};
class LateAndUpdate : public OnlyLate {
 public:
  int updates = 0;
  void Update() override { ++updates; }
};

TEST(Moments, OverriddenMomentsRunEveryFrameAlsoInDerivedClasses) {
  World w;
  OnlyLate& o = w.CreateObject("o").AddComponent<OnlyLate>();
  LateAndUpdate& d = w.CreateObject("d").AddComponent<LateAndUpdate>();
  for (int i = 0; i < 5; ++i) w.Step(0.02);
  EXPECT_EQ(o.late, 5);
  EXPECT_EQ(d.late, 5);
  EXPECT_EQ(d.updates, 5);
  d.SetEnabled(false);
  w.Step(0.02);
  d.SetEnabled(true);
  w.Step(0.02);
  EXPECT_EQ(d.updates, 6);
}

}  // namespace
}  // namespace sb
