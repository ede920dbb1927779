// The order in which components hear about their lives, and name-based messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/harness/harness.h"

namespace sb {
namespace {

// Records every moment it is called in into a shared journal.
class Recorder : public Component {
 public:
  // The tag separates recorders that share one journal: entries read tag, colon, moment, so the
  // default "r" turns Awake into "r:awake". The journal is borrowed, not owned.
  explicit Recorder(std::vector<std::string>* journal, std::string tag = "r")
      : journal_(journal), tag_(std::move(tag)) {}
  void Awake() override { Note("awake"); }
  void OnEnable() override { Note("enable"); }
  void OnDisable() override { Note("disable"); }
  void Start() override { Note("start"); }
  void FixedUpdate() override { Note("fixed"); }
  void Update() override {
    Note("update");
    // The hook runs after "update" is noted, so anything it causes, such as the "awake" of a
    // component it adds, lands later in the journal. Calling an empty std::function throws, hence
    // the test for recorders without a hook.
    if (onUpdate) onUpdate(*this);
  }
  void LateUpdate() override { Note("late"); }
  void OnGUI() override { Note("gui"); }
  void OnDestroy() override { Note("destroy"); }

  std::function<void(Recorder&)> onUpdate;

 private:
  void Note(const char* what) { journal_->push_back(tag_ + ":" + what); }
  std::vector<std::string>* journal_;
  std::string tag_;
};

using Journal = std::vector<std::string>;

// AddComponent itself delivers Awake and OnEnable when the object is active; Start waits for the
// first step and comes ahead of the fixed step. Clearing the journal between phases lets each
// comparison cover one phase alone, and the second frame shows that Start is not repeated.
TEST(Lifecycle, FirstFrameRunsEveryMomentInOrder) {
  Journal j;  // outlives the world, whose teardown still writes to it
  World w;
  w.CreateObject("a").AddComponent<Recorder>(&j);
  EXPECT_EQ(j, (Journal{"r:awake", "r:enable"}));
  j.clear();
  w.Step(0.02);
  EXPECT_EQ(j, (Journal{"r:start", "r:fixed", "r:update", "r:late", "r:gui"}));
  j.clear();
  w.Step(0.02);
  EXPECT_EQ(j, (Journal{"r:fixed", "r:update", "r:late", "r:gui"}));
}

TEST(Lifecycle, FixedStepsFollowTheAccumulator) {
  Journal j;  // outlives the world, whose teardown still writes to it
  World w;
  w.CreateObject("a").AddComponent<Recorder>(&j);
  // Captures the journal by reference, so it counts whatever is there at the time of the call and
  // starts again from zero after a clear.
  auto fixedCount = [&] { return std::count(j.begin(), j.end(), "r:fixed"); };
  w.Step(0.01);  // half a step: none
  EXPECT_EQ(fixedCount(), 0);
  w.Step(0.01);  // the accumulator reaches one step
  EXPECT_EQ(fixedCount(), 1);
  w.Step(0.05);  // two and a half more
  EXPECT_EQ(fixedCount(), 3);

  // Both worlds write to this journal, but the first is not stepped again, so the next count
  // belongs to the stalled world alone.
  j.clear();
  World stalled;
  stalled.CreateObject("a").AddComponent<Recorder>(&j);
  // One third of a second holds 16 whole steps of 0.02 s (16 * 0.02 = 0.32); uncapped, ten seconds
  // would ask for 500.
  stalled.Step(10.0);  // a long stall is capped at the maximum frame time (1/3 s)
  EXPECT_EQ(fixedCount(), 16);
}

TEST(Lifecycle, StartRunsOnceAndOnlyWhenEnabled) {
  Journal j;  // outlives the world, whose teardown still writes to it
  World w;
  auto& r = w.CreateObject("a").AddComponent<Recorder>(&j);
  // Awake and OnEnable have already run inside AddComponent, so this disables a component that has
  // been enabled once but not yet started. Its Start stays owed until a step finds it enabled.
  r.SetEnabled(false);
  w.Step(0.02);
  EXPECT_EQ(std::count(j.begin(), j.end(), "r:start"), 0);
  r.SetEnabled(true);
  w.Step(0.02);
  // Toggling after Start has run must not make it run again.
  r.SetEnabled(false);
  r.SetEnabled(true);
  w.Step(0.02);
  EXPECT_EQ(std::count(j.begin(), j.end(), "r:start"), 1);
  // One enable comes from AddComponent and two from the SetEnabled(true) calls; each
  // SetEnabled(false) gives one disable.
  EXPECT_EQ(std::count(j.begin(), j.end(), "r:enable"), 3);
  EXPECT_EQ(std::count(j.begin(), j.end(), "r:disable"), 2);
}

TEST(Lifecycle, InactiveObjectsGetNothingUntilActivated) {
  Journal j;  // outlives the world, whose teardown still writes to it
  World w;
  GameObject& parent = w.CreateObject("parent");
  GameObject& child = w.CreateObject("child", &parent);
  // The parent must be inactive before the component is added, otherwise AddComponent would
  // deliver Awake straight away.
  parent.SetActive(false);
  child.AddComponent<Recorder>(&j);
  w.Step(0.02);
  EXPECT_TRUE(j.empty()) << "not even Awake while the parent is inactive";
  // The child's own flag stays set; only the combined state, which depends on its ancestors, is
  // false.
  EXPECT_TRUE(child.activeSelf());
  EXPECT_FALSE(child.activeInHierarchy());
  // Activation reaches the child's components inside this call, without a step. Awake, held back
  // until now, comes first.
  parent.SetActive(true);
  EXPECT_EQ(j, (Journal{"r:awake", "r:enable"}));
  j.clear();
  parent.SetActive(false);
  EXPECT_EQ(j, (Journal{"r:disable"}));
  // The journal is not cleared here, so the same single entry afterwards means the step delivered
  // nothing.
  w.Step(0.02);
  EXPECT_EQ(j, (Journal{"r:disable"}));
}

TEST(Lifecycle, ComponentAddedDuringUpdateStartsBeforeItsFirstUpdate) {
  Journal j;  // outlives the world, whose teardown still writes to it
  World w;
  GameObject& a = w.CreateObject("a");
  auto& spawner = a.AddComponent<Recorder>(&j, "s");
  // The hook runs in every Update of the spawner; without this flag the second frame would add
  // another "n" and blur the order being checked.
  bool added = false;
  spawner.onUpdate = [&](Recorder&) {
    if (added) return;
    added = true;
    a.AddComponent<Recorder>(&j, "n");
  };
  w.Step(0.02);
  // Awake and OnEnable at once; no Update in the frame that added it.
  EXPECT_EQ(std::find(j.begin(), j.end(), "n:update"), j.end());
  EXPECT_NE(std::find(j.begin(), j.end(), "n:awake"), j.end());
  j.clear();
  w.Step(0.02);
  auto start = std::find(j.begin(), j.end(), "n:start");
  auto update = std::find(j.begin(), j.end(), "n:update");
  // Both entries must exist before they are compared: a missing update would be the end iterator,
  // and any start would count as earlier than that.
  ASSERT_NE(start, j.end());
  ASSERT_NE(update, j.end());
  EXPECT_LT(start, update);
  EXPECT_LT(start, std::find(j.begin(), j.end(), "n:fixed"));
}

// Updates while awake; rests (as an idle particle system does) until woken.
class Sleeper : public Component {
 public:
  explicit Sleeper(std::vector<std::string>* journal, std::string tag)
      : journal_(journal), tag_(std::move(tag)) {}
  void Update() override {
    journal_->push_back(tag_ + ":update");
    if (onUpdate) onUpdate();
  }
  void Rest(bool resting) { SetUpdateResting(resting); }
  std::function<void()> onUpdate;

 private:
  std::vector<std::string>* journal_;
  std::string tag_;
};

// A frame calls what was enabled or woken during it only when it comes after the caller in
// creation order, as a walk over every component checking each at its turn would; nothing is
// ever called twice in a pass, however often it was disabled and enabled, rested and woken.
TEST(Lifecycle, ComponentsEnabledOrWokenDuringAPassAreCalledOnlyAheadOfTheCaller) {
  struct Case {
    const char* what;
    bool wake;        // woken from rest, or enabled
    bool ahead;       // created after the one that wakes or enables it
    bool calledThen;  // in the frame it was woken or enabled
  };
  for (Case c :
       {Case{"enabled, ahead", false, true, true}, Case{"enabled, behind", false, false, false},
        Case{"woken, ahead", true, true, true}, Case{"woken, behind", true, false, false}}) {
    Journal j;
    World w;
    GameObject& o = w.CreateObject("o");
    Sleeper* caller = nullptr;
    Sleeper* target = nullptr;
    if (c.ahead) caller = &o.AddComponent<Sleeper>(&j, "caller");
    target = &o.AddComponent<Sleeper>(&j, "target");
    if (!c.ahead) caller = &o.AddComponent<Sleeper>(&j, "caller");
    w.Step(0.02);  // both started and called once
    if (c.wake)
      target->Rest(true);
    else
      target->SetEnabled(false);
    w.Step(0.02);
    j.clear();
    w.Step(0.02);
    EXPECT_EQ(j, Journal{"caller:update"}) << c.what << ": resting or disabled, not called";
    j.clear();
    caller->onUpdate = [&] {
      for (int i = 0; i < 3; ++i) {  // over and over: still listed once
        if (c.wake) {
          target->Rest(false);
          target->Rest(true);
          target->Rest(false);
        } else {
          target->SetEnabled(true);
          target->SetEnabled(false);
          target->SetEnabled(true);
        }
      }
      caller->onUpdate = nullptr;
    };
    w.Step(0.02);
    EXPECT_EQ(std::count(j.begin(), j.end(), "target:update"), c.calledThen ? 1 : 0) << c.what;
    EXPECT_EQ(std::count(j.begin(), j.end(), "caller:update"), 1) << c.what;
    j.clear();
    w.Step(0.02);
    EXPECT_EQ(std::count(j.begin(), j.end(), "target:update"), 1) << c.what << ", the next frame";
    EXPECT_EQ(std::count(j.begin(), j.end(), "caller:update"), 1) << c.what;
  }
}

// Outside Build, AddComponent would run Awake at once and see value 0. Build delays Awake until
// the callback has returned, so it sees 7; a result of -1 would mean Awake never ran.
TEST(Lifecycle, BuildHoldsAwakeUntilFieldsAreSet) {
  struct Field : Component {
    int value = 0;
    int seenAtAwake = -1;
    void Awake() override { seenAtAwake = value; }
  };
  World w;
  Field* f = nullptr;
  w.Build([&] {
    f = &w.CreateObject("x").AddComponent<Field>();
    f->value = 7;
  });
  EXPECT_EQ(f->seenAtAwake, 7);
}

TEST(Lifecycle, DestroyIsDeferredToTheEndOfTheFrame) {
  Journal j;  // outlives the world, whose teardown still writes to it
  World w;
  GameObject& a = w.CreateObject("a");
  GameObject& child = w.CreateObject("child", &a);
  child.AddComponent<Recorder>(&j, "c");
  auto& r = a.AddComponent<Recorder>(&j);
  // The object asks for its own destruction from inside its Update, where removing it at once
  // would pull the running component away. Find must still return it straight after the request.
  r.onUpdate = [&](Recorder& self) {
    w.Destroy(self.gameObject());
    EXPECT_EQ(w.Find("a"), &self.gameObject()) << "still there until the frame ends";
  };
  w.Step(0.02);
  EXPECT_EQ(w.Find("a"), nullptr);
  EXPECT_EQ(w.Find("child"), nullptr) << "children go with their parent";
  EXPECT_EQ(w.objectCount(), 0u);
  EXPECT_EQ(std::count(j.begin(), j.end(), "r:destroy"), 1);
  EXPECT_EQ(std::count(j.begin(), j.end(), "c:destroy"), 1);
  // Destroying an enabled component also sends OnDisable, even when the request was made for the
  // parent.
  EXPECT_EQ(std::count(j.begin(), j.end(), "c:disable"), 1);
  j.clear();
  w.Step(0.02);
  EXPECT_TRUE(j.empty());
}

TEST(Lifecycle, TimedDestroyWaitsGameTime) {
  World w;
  GameObject& a = w.CreateObject("a");
  // The delay counts game time: 49 steps of 0.02 s reach 0.98 s and keep the object, the fiftieth
  // reaches 1.0 s and removes it.
  w.Destroy(a, 1.0);
  for (int i = 0; i < 49; ++i) w.Step(0.02);
  EXPECT_NE(w.Find("a"), nullptr);
  w.Step(0.02);
  EXPECT_EQ(w.Find("a"), nullptr);
}

TEST(Lifecycle, DestroyingAComponentLeavesTheObject) {
  Journal j;  // outlives the world, whose teardown still writes to it
  World w;
  GameObject& a = w.CreateObject("a");
  auto& r = a.AddComponent<Recorder>(&j);
  w.Step(0.02);
  w.Destroy(r);
  // The request was made between frames and is carried out by this step. The reference r must not
  // be used afterwards, so the checks go through the object, the world and the journal.
  w.Step(0.02);
  EXPECT_EQ(a.GetComponent<Recorder>(), nullptr);
  EXPECT_EQ(std::count(j.begin(), j.end(), "r:destroy"), 1);
  EXPECT_NE(w.Find("a"), nullptr);
}

class Target : public Component {
 public:
  // Binding names to methods in the constructor gives each instance its handlers before a message
  // can reach it.
  Target() {
    HandleMessage("ApplyDamage", &Target::ApplyDamage);
    HandleMessage("Move", &Target::Move);
  }
  void ApplyDamage(int32_t amount) { total += amount; }
  void Move(Vec3 p) { transform().SetPosition(p); }
  int total = 0;
};

TEST(Messages, DeliveredByNameToEveryHandlerWithMatchingTypes) {
  World w;
  w.log().SetEcho(false);
  w.log().SetCapture(true);
  GameObject& a = w.CreateObject("a");
  auto& t1 = a.AddComponent<Target>();
  auto& t2 = a.AddComponent<Target>();
  // Send returns how many handlers accepted the message, here one for each Target.
  EXPECT_EQ(a.Send("ApplyDamage", 30), 2);
  EXPECT_EQ(t1.total, 30);
  EXPECT_EQ(t2.total, 30);
  // Both targets sit on the same object and so share one transform; the second Move sets the same
  // position again.
  EXPECT_EQ(a.Send("Move", Vec3{1, 2, 3}), 2);
  EXPECT_EQ(a.transform().position(), (Vec3{1, 2, 3}));
  EXPECT_EQ(w.log().ErrorCount(), 0u);

  // Argument lists that fit no handler: a string for an integer, none at all, one too many, and a
  // bool for a vector. Values are not converted, so the string "30" is refused although it reads
  // as a number.
  struct Case {
    const char* name;
    Args args;
  };
  for (const Case& c : {Case{"ApplyDamage", {std::string("30")}}, Case{"ApplyDamage", {}},
                        Case{"ApplyDamage", {int32_t{1}, int32_t{2}}}, Case{"Move", {true}}}) {
    w.log().Clear();
    EXPECT_EQ(a.SendMessage(c.name, c.args), 0) << c.name;
    EXPECT_EQ(w.log().ErrorCount(), 2u) << "one line per refusing handler";
  }
  w.log().Clear();
  EXPECT_EQ(a.Send("NoSuchEntry", 1), 0);
  EXPECT_EQ(w.log().ErrorCount(), 0u) << "nobody handles it: not an error here";
  // Still the 30 from the one good message: a refused call never enters the handler.
  EXPECT_EQ(t1.total, 30);
}

class Hub : public Component {
 public:
  // Registering in Start rather than Awake leaves the slot empty until the first step.
  void Start() override { world().SetInstance(this); }
};

TEST(Instances, EachWorldHasItsOwnSlots) {
  Harness h({.worlds = 2});
  Hub& a = h.world(0).CreateObject("hub").AddComponent<Hub>();
  Hub& b = h.world(1).CreateObject("hub").AddComponent<Hub>();
  EXPECT_EQ(h.world(0).GetInstance<Hub>(), nullptr);
  h.Step();
  EXPECT_EQ(h.world(0).GetInstance<Hub>(), &a);
  EXPECT_EQ(h.world(1).GetInstance<Hub>(), &b);
  // Hub never clears its slot itself; once the object is gone, the lookup gives null. The other
  // world's slot is keyed to the same type and must not change.
  h.world(0).Destroy(a.gameObject());
  h.Step();
  EXPECT_EQ(h.world(0).GetInstance<Hub>(), nullptr) << "a destroyed instance reads as empty";
  EXPECT_EQ(h.world(1).GetInstance<Hub>(), &b);
}

}  // namespace
}  // namespace sb
