// What a monster perceives (its vision's list, the targets it gives and takes, the nearest
// player), the scarecrow's look counter and the exclamation indicator. A bare world with
// physics: the components' own rules, driven by trigger entries and exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "monsters/perception.h"
#include "monsters/scarecrow.h"
#include "monsters/small_mutant.h"
#include "monsters/sxi_eyes.h"
#include "monsters/vladimir.h"
#include "net/messages.h"
#include "platform/physics.h"
#include "player/health.h"

namespace sb::test {
namespace {

// Members are built in declaration order, so the world must stay first: eye, vision and six are
// all created in it. Most tests call the trigger handlers directly and never step the world, so
// positions matter to them just where a distance is measured.
struct Vision : ::testing::Test {
  World w{{.echoLog = false, .captureLog = true}};
  GameObject& eye = w.CreateObject("Vision");
  TriggerVision& vision = eye.AddComponent<TriggerVision>();
  SxiEyes& six = Served<SxiEyes>("SxiEyes");

  void SetUp() override {
    Physics::Install(w);
    // Of the monsters a vision can serve, six alone is wired here; a test that wants vlad or
    // mutant served too sets those pointers itself.
    vision.six = &six;
  }
  // A served monster whose decisions stay off: only its target matters here.
  template <class M>
  M& Served(const char* name) {
    M& m = w.CreateObject(name).AddComponent<M>();
    m.SetEnabled(false);
    return m;
  }
  // A player's avatar with a "Player" collider and a Health.
  GameObject& Avatar(const char* name, Vec3 at, float health = 100) {
    // The capsule is the avatar's first collider, index 0 for Enter and Leave; a collider that a
    // test adds later gets index 1. Passing a health of 0 makes an avatar that is dead from the
    // start.
    GameObject& a = w.CreateObject(name);
    a.SetTag("Player");
    a.transform().SetPosition(at);
    a.AddComponent<CapsuleCollider>();
    a.AddComponent<Health>().health = health;
    return a;
  }
  Collider& Col(GameObject& a, int i = 0) { return *a.GetComponents<Collider>()[i]; }
  // Calls the handler as physics would on contact, without needing an overlap or a step, so the
  // order of entries is exactly the order of the calls.
  void Enter(GameObject& a, int i = 0) { vision.OnTriggerEnter(Col(a, i)); }
  void Leave(GameObject& a, int i = 0) { vision.OnTriggerExit(Col(a, i)); }
  std::size_t Listed() const { return vision.enemiesInside.size(); }
};

TEST_F(Vision, TheFirstLivingPlayerToEnterBecomesTheTargetAndANewcomerNeverStealsIt) {
  GameObject& a = Avatar("A", {20, 0, 0});
  GameObject& b = Avatar("B", {1, 0, 0});  // nearer, and still not taken
  // The list holds A alone at this moment, so the random draw can give nobody else.
  Enter(a);
  EXPECT_EQ(six.target.get(), &a.transform());
  Enter(b);
  EXPECT_EQ(six.target.get(), &a.transform());
  EXPECT_EQ(Listed(), 2u);
}

// The kept avatar never enters the volume, so a redraw for vlad could only give A. That vlad still
// points at the other one proves no draw was made for it.
TEST_F(Vision, EveryServedMonsterWithoutATargetGetsADrawAndOneWithATargetKeepsIt) {
  Vladimir& vlad = Served<Vladimir>("Vladimir");
  SmallMutant& mutant = Served<SmallMutant>("SmallMutant");
  vision.vlad = &vlad;
  vision.mutant = &mutant;
  GameObject& a = Avatar("A", {5, 0, 0});
  GameObject& keep = Avatar("Kept", {50, 0, 0});
  vlad.target = &keep.transform();
  Enter(a);
  EXPECT_EQ(six.target.get(), &a.transform());
  EXPECT_EQ(mutant.target.get(), &a.transform());
  EXPECT_EQ(vlad.target.get(), &keep.transform());
}

// A kind outside the four described ones is served through `monster` like them: a target on
// entry, a fresh draw when its hunted player walks out.
TEST_F(Vision, AnyOtherKindIsServedThroughItsMonsterField) {
  SmallMutant& other = Served<SmallMutant>("Other");
  vision.monster = &other;
  GameObject& a = Avatar("A", {5, 0, 0});
  GameObject& b = Avatar("B", {9, 0, 0});
  Enter(a);
  EXPECT_EQ(other.target.get(), &a.transform());
  Enter(b);
  EXPECT_EQ(other.target.get(), &a.transform());
  Leave(a);
  EXPECT_EQ(other.target.get(), &b.transform());
  EXPECT_EQ(six.target.get(), &b.transform());
  Leave(b);
  EXPECT_EQ(other.target.get(), nullptr);
}

TEST_F(Vision, ADeadPlayerEnteringIsListedButNotTaken) {
  GameObject& dead = Avatar("Dead", {3, 0, 0}, 0);
  Enter(dead);
  EXPECT_EQ(six.target.get(), nullptr);
  EXPECT_EQ(Listed(), 0u);  // the draw removed it
}

// The hunted player enters first and is therefore the certain target. Its exit erases its entry
// and draws again from what is left: a living other is taken and stays listed (1 entry), a dead
// one is pruned by the draw (0 entries, no target).
TEST_F(Vision, WhenTheHuntedPlayerWalksOutTheOtherBecomesTheTargetOrNoneWhenItIsDead) {
  struct Case {
    float otherHealth;
    bool retargeted;
  };
  for (Case c : {Case{100, true}, Case{0, false}}) {
    SCOPED_TRACE(c.otherHealth);
    // Both cases share one world and one vision. Without clearing the list and the target, the
    // avatars of the first case would still be drawn or hunted in the second.
    vision.enemiesInside.clear();
    six.target.reset();
    GameObject& hunted = Avatar("Hunted", {5, 0, 0});
    GameObject& other = Avatar("Other", {9, 0, 0});
    Enter(hunted);
    Enter(other);
    // Health changes after the entry, so in the second case the other player was listed alive and
    // died inside the volume. Nothing removes it until the exit forces a draw.
    other.GetComponent<Health>()->health = c.otherHealth;
    ASSERT_EQ(six.target.get(), &hunted.transform());
    Leave(hunted);
    EXPECT_EQ(six.target.get(), c.retargeted ? &other.transform() : nullptr);
    EXPECT_EQ(Listed(), c.retargeted ? 1u : 0u);
  }
}

TEST_F(Vision, ALeaverWhoIsNotHuntedLeavesTheTargetAloneAndAnUnlistedExitIsIgnored) {
  GameObject& hunted = Avatar("Hunted", {5, 0, 0});
  GameObject& other = Avatar("Other", {9, 0, 0});
  GameObject& stranger = Avatar("Stranger", {9, 0, 9});
  Enter(hunted);
  Enter(other);
  Leave(stranger);
  EXPECT_EQ(Listed(), 2u);
  Leave(other);
  EXPECT_EQ(six.target.get(), &hunted.transform());
  EXPECT_EQ(Listed(), 1u);
}

// The list has one entry per collider, not per avatar, so each exit must take out a single entry.
// Were both erased at once, the monster would lose a player who is still partly inside.
TEST_F(Vision, AnAvatarWithTwoPlayerCollidersIsListedTwiceAndLeavesOneEntryAtATime) {
  GameObject& a = Avatar("A", {5, 0, 0});
  a.AddComponent<SphereCollider>();
  Enter(a, 0);
  Enter(a, 1);
  EXPECT_EQ(Listed(), 2u);
  Leave(a, 1);
  EXPECT_EQ(Listed(), 1u);
  // The redraw found the avatar again through its second entry.
  EXPECT_EQ(six.target.get(), &a.transform());
  Leave(a, 0);
  EXPECT_EQ(Listed(), 0u);
  EXPECT_EQ(six.target.get(), nullptr);
}

TEST_F(Vision, OnlyPlayerTaggedCollidersCount) {
  GameObject& rock = w.CreateObject("Rock");
  // With a living Health on it, the rock lacks nothing but the tag, so the tag is what keeps it
  // out.
  rock.AddComponent<Health>();
  vision.OnTriggerEnter(rock.AddComponent<BoxCollider>());
  EXPECT_EQ(Listed(), 0u);
  EXPECT_EQ(six.target.get(), nullptr);
}

// The volume is at x = 10. First is off by (3, 0, 4) and Tied by (0, 3, -4), both 5 m, so the
// earlier entry wins; with height ignored Tied would be at 4 m and win instead. Far is 40 m from
// the volume but 10 m from the monster, which shows where the measuring starts.
TEST_F(Vision, NearestMeasuresFromTheVolumeInListOrderAndIgnoresHealthButSkipsTheGone) {
  eye.transform().SetPosition({10, 0, 0});  // the monster itself may stand elsewhere
  six.transform().SetPosition({-40, 0, 0});
  GameObject& first = Avatar("First", {13, 0, 4});  // 5 m from the volume
  GameObject& tied = Avatar("Tied", {10, 3, -4});   // 5 m, height included, listed second
  GameObject& far = Avatar("Far", {-30, 0, 0});     // nearest to the monster, not to the volume
  Enter(first);
  Enter(tied);
  Enter(far);
  EXPECT_EQ(vision.nearest(), &first.transform());
  // A dead player closer than the living ones is still the nearest.
  GameObject& dead = Avatar("Dead", {11, 0, 0});
  // Goes straight into the list, past the entry handler, so no draw can prune it before nearest is
  // asked. At 1 m it beats the pair at 5 m.
  vision.enemiesInside.emplace_back(&dead);
  dead.GetComponent<Health>()->health = 0;
  EXPECT_EQ(vision.nearest(), &dead.transform());
  // A player who left the room while inside is skipped, and stays listed until a draw.
  w.Destroy(dead);
  w.Destroy(first);
  w.Step(0.02);
  // Asking for the nearest passes over the two destroyed avatars without erasing them, hence still
  // four entries. A draw does erase them and leaves Tied and Far; either may come up, so the test
  // asks just for a result that is not null.
  EXPECT_EQ(vision.nearest(), &tied.transform());
  EXPECT_EQ(Listed(), 4u);
  EXPECT_NE(vision.nextEnemy(), nullptr);
  EXPECT_EQ(Listed(), 2u);
}

TEST_F(Vision, NearestWithNothingListedOrOnlyTheGoneIsNothing) {
  EXPECT_EQ(vision.nearest(), nullptr);
  GameObject& a = Avatar("A", {1, 0, 0});
  Enter(a);
  w.Destroy(a);
  w.Step(0.02);
  EXPECT_EQ(vision.nearest(), nullptr);
  EXPECT_EQ(six.target.get(), nullptr);  // the gone avatar reads as no target
  // A list holding nothing but a destroyed avatar must give null from a draw, the same as an empty
  // one.
  EXPECT_EQ(vision.nextEnemy(), nullptr);
}

// A draw leaves living entries in the list, so all three can come up each time. With equal odds,
// one given avatar is missed in 60 draws with a chance of (2/3)^60, about 3 in 100 billion. A null
// result would also end up in the set and fail the comparison.
TEST_F(Vision, DrawsPickEveryLivingEntry) {
  std::vector<GameObject*> avatars;
  for (const char* n : {"A", "B", "C"}) {
    avatars.push_back(&Avatar(n, {5, 0, 0}));
    vision.enemiesInside.emplace_back(avatars.back());
  }
  std::set<GameObject*> seen;
  for (int i = 0; i < 60; ++i) seen.insert(vision.nextEnemy());
  EXPECT_EQ(seen, std::set<GameObject*>(avatars.begin(), avatars.end()));
}

// The handlers are called by physics here, so each move needs a step before its effect can be
// checked. The avatar goes from 30 m, outside the 10 m sphere, to 4 m and back.
TEST_F(Vision, PlayersEnterAndLeaveThroughTheTriggerVolumeOnTheirLayers) {
  // As the templates have it: the volume on the perception layer, the avatar on the players'.
  World& v = w;
  GameObject& eye2 = v.CreateObject("Vision2");
  eye2.SetLayer(msg::kLayerPerception);
  eye2.AddComponent<SphereCollider>().isTrigger = true;
  eye2.GetComponent<SphereCollider>()->radius = 10;
  TriggerVision& layered = eye2.AddComponent<TriggerVision>();
  layered.six = &six;
  // The fixture's own vision lets go of the monster, so any change of its target comes from the
  // layered one.
  vision.six = nullptr;
  GameObject& a = Avatar("A", {30, 0, 0});
  a.SetLayer(msg::kLayerPlayers);
  GameObject& tree = v.CreateObject("Tree");  // the scenery's layer: never in the list
  // Tagged as a player and 3 m from the centre, the tree would pass the tag check; its layer is
  // what keeps it from reaching the handler.
  tree.SetTag("Player");
  tree.transform().SetPosition({3, 0, 0});
  tree.AddComponent<BoxCollider>();
  v.Step(0.02);
  EXPECT_TRUE(layered.enemiesInside.empty());
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(v, msg::kLayerPerception, 0));
  a.transform().SetPosition({4, 0, 0});
  v.Step(0.02);
  EXPECT_EQ(six.target.get(), &a.transform());
  EXPECT_EQ(layered.enemiesInside.size(), 1u);
  a.transform().SetPosition({30, 0, 0});
  v.Step(0.02);
  EXPECT_TRUE(layered.enemiesInside.empty());
  EXPECT_EQ(six.target.get(), nullptr);
}

TEST_F(Vision, PlayersEnterAndLeaveThroughTheTriggerVolume) {
  // The sphere goes on the fixture's own eye and no layer is set on either object, so this covers
  // the path from physics to handler apart from the layer rules.
  eye.AddComponent<SphereCollider>().isTrigger = true;
  eye.GetComponent<SphereCollider>()->radius = 10;
  GameObject& a = Avatar("A", {30, 0, 0});
  w.Step(0.02);
  EXPECT_EQ(Listed(), 0u);
  a.transform().SetPosition({4, 0, 0});
  w.Step(0.02);
  EXPECT_EQ(six.target.get(), &a.transform());
  a.transform().SetPosition({30, 0, 0});
  w.Step(0.02);
  EXPECT_EQ(Listed(), 0u);
  EXPECT_EQ(six.target.get(), nullptr);
}

struct Looks : ::testing::Test {
  World w{{.echoLog = false, .captureLog = true}};
  Scarecrow& crow = Crow();
  Scarecrow& Crow() {
    GameObject& o = w.CreateObject("Scarecrow");
    o.SetTag("Enemy");
    o.AddComponent<BoxCollider>();
    return o.AddComponent<Scarecrow>();
  }
  Collider& Body() { return *crow.GetComponent<Collider>(); }
  // Each call makes a separate view that remembers its own scarecrow, so two of them act as two
  // watchers.
  ScarecrowVision& View(const char* name) {
    return w.CreateObject(name).AddComponent<ScarecrowVision>();
  }
  void SetUp() override {
    Physics::Install(w);
    // Starts free to move, so a false seen later can only come from a view.
    crow.canMove = true;
  }
};

// The count runs 1, 1, 2, 1, 0. The scarecrow stays frozen while one view still holds it and moves
// again at 0. The last exit comes from a view that has already let go, and must not push the count
// to -1.
TEST_F(Looks, EachViewCountsOnceAndTheLastToLetGoFreesTheScarecrow) {
  ScarecrowVision& a = View("ViewA");
  ScarecrowVision& b = View("ViewB");
  a.OnTriggerEnter(Body());
  a.OnTriggerEnter(Body());  // a second collider of it, or a second entry: counted once
  EXPECT_EQ(crow.howManyAreLookingAtMe, 1);
  EXPECT_FALSE(crow.canMove);
  b.OnTriggerEnter(Body());
  EXPECT_EQ(crow.howManyAreLookingAtMe, 2);
  a.OnTriggerExit(Body());
  EXPECT_FALSE(crow.canMove);
  EXPECT_EQ(a.scarecrow.get(), nullptr);
  b.OnTriggerExit(Body());
  EXPECT_EQ(crow.howManyAreLookingAtMe, 0);
  EXPECT_TRUE(crow.canMove);
  b.OnTriggerExit(Body());  // nothing remembered: nothing happens
  EXPECT_EQ(crow.howManyAreLookingAtMe, 0);
}

// Each collider meets one half of the condition: the stray has the component without the tag, the
// hat has the tag but its Scarecrow is on the parent, where the view does not look.
TEST_F(Looks, OnlyAnEnemyColliderCarryingTheScarecrowItselfCounts) {
  ScarecrowVision& a = View("ViewA");
  GameObject& untagged = w.CreateObject("Stray");
  untagged.AddComponent<Scarecrow>();
  a.OnTriggerEnter(untagged.AddComponent<BoxCollider>());
  GameObject& hat = w.CreateObject("Hat", &crow.gameObject());
  hat.SetTag("Enemy");
  a.OnTriggerEnter(hat.AddComponent<BoxCollider>());  // the scarecrow sits on the parent
  EXPECT_EQ(crow.howManyAreLookingAtMe, 0);
  EXPECT_EQ(a.scarecrow.get(), nullptr);
  EXPECT_TRUE(crow.canMove);
}

TEST(Exclamation, AnyColliderShowsItAndTheFirstToLeaveHidesIt) {
  World w({.echoLog = false, .captureLog = true});
  Physics::Install(w);
  GameObject& o = w.CreateObject("EnemyFind");
  GameObject& canvas = w.CreateObject("ExCanvas", &o);
  Text& text = w.CreateObject("ExclamationText", &canvas).AddComponent<Text>();
  text.SetEnabled(false);
  // The indicator finds its text while it is being added, with no step in between, so the canvas
  // and the text must already be in place below it.
  EnemyFind& find = o.AddComponent<EnemyFind>();
  EXPECT_EQ(find.exclamation.get(), &text);
  Collider& one = w.CreateObject("One").AddComponent<BoxCollider>();
  Collider& two = w.CreateObject("Two").AddComponent<BoxCollider>();
  find.OnTriggerEnter(one);
  find.OnTriggerEnter(two);
  EXPECT_TRUE(text.enabled());
  // The first collider has not left, yet the text goes out: unlike the scarecrow's looks, entries
  // are not counted here.
  find.OnTriggerExit(two);
  EXPECT_FALSE(text.enabled());
}

}  // namespace
}  // namespace sb::test
