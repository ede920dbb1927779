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
