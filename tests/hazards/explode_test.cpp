// Propane tanks: the blast's damage, push and shake in a small world, a thrown tank going off
// five seconds later on every client, and a shot tank going off at once everywhere, leaving
// nobody holding or looking at it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "monsters/camera_shake.h"
#include "platform/ui.h"
#include "player/player_animator.h"
#include "player/use_objects.h"
#include "player/weapon.h"
#include "tests/monsters/fixture.h"
#include "world/explode.h"
#include "world/explosive.h"
#include "world/impact_receiver.h"

namespace sb::test {
namespace {

// A world without a network (everything in it is this client's), a local avatar and a tank.
struct Blast : ::testing::Test {
  World w{{.echoLog = false, .captureLog = true}};
  Yard yard;
  GameObject* avatar = nullptr;
  StressReceiver* stress = nullptr;
  Explode* tank = nullptr;
  void SetUp() override {
    yard.Prepare(w, Ground::Yard);
    w.Build([&] {
      avatar = &w.CreateObject("Player");
      avatar->SetTag(std::string(msg::TagPlayer));
      auto& cc = avatar->AddComponent<CharacterController>();
      cc.height = 1.8f;
      cc.radius = 0.4f;
      avatar->AddComponent<ImpactReceiver>();
      GameObject& cam = w.CreateObject("Camera", avatar);
      stress = &cam.AddComponent<StressReceiver>();
      GameObject& t = w.CreateObject("Propane tank");
      t.AddComponent<Item>();  // lying: it waits for a shot
      tank = &t.AddComponent<Explode>();
    });
    yard.hub->ourPlayer = avatar;
    w.Step(0.02);
  }
  void Put(GameObject& o, Vec3 p) {
    o.transform().SetPosition(p);
    Physics::SyncTransforms(w);
  }
};

TEST_F(Blast, ThePushIsFullUpTo99MetresAndAbsentAt100AndTheShakeFallsOffWithDistance) {
  struct Case {
    float d;
    float push, stress;
  } cases[] = {
      {0, 0, 0.5f}, {10, 5.0f / 9, 0.495f}, {99, 5.0f / 9, 0.00995f}, {100, 0, 0}, {150, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    Put(*avatar, {0, 20, 0});
    Put(tank->gameObject(), {c.d, 20, 0});
    avatar->GetComponent<ImpactReceiver>()->impact = {};
    stress->_trauma = 0;
    tank->ShakeShake();
    EXPECT_NEAR(avatar->GetComponent<ImpactReceiver>()->impact.Length(), c.push, 1e-4f);
    EXPECT_NEAR(stress->_trauma, c.stress, 1e-4f);
  }
}

TEST_F(Blast, APushIsNeverDownwardAndStopsMovingThePlayerOnceItIsSlow) {
  Put(*avatar, {0, 1, 0});
  Put(tank->gameObject(), {0, 5, 3});  // above and ahead: the push points down and back
  ImpactReceiver& push = *avatar->GetComponent<ImpactReceiver>();
  push.mass = 0.2f;  // a strong push, to see it move and settle
  tank->ShakeShake();
  EXPECT_GT(push.impact.y, 0) << "turned upward";
  EXPECT_LT(push.impact.z, 0) << "away from the tank";
  Vec3 before = avatar->transform().position();
  w.Step(0.02);
  EXPECT_LT(avatar->transform().position().z, before.z - 0.05f) << "it moved the player";
  while (push.impact.Length() > 0.2f) w.Step(0.02);
  w.Step(0.02);  // the first frame at or below 0.2 still decays it
  float slow = push.impact.Length();
  Vec3 settled = avatar->transform().position();
  for (int i = 0; i < 5; ++i) w.Step(0.02);
  EXPECT_LT(push.impact.Length(), slow) << "it keeps decaying";
  EXPECT_NEAR(settled.z, avatar->transform().position().z, 1e-4f) << "but moves no more";
}

TEST_F(Blast, ItHurtsWhatThisClientOwnsWithin7AndAHalfMetresOnceForEachOfItsColliders) {
  auto target = [&](const char* name, Vec3 at, int colliders, bool identity) {
    GameObject& o = w.CreateObject(name);
    Health& h = o.AddComponent<Health>();
    h.maxHealth = h.health = 10000;
    for (int i = 0; i < colliders; ++i) o.AddComponent<BoxCollider>().center = {0, 0.5f * i, 0};
    if (identity) o.AddComponent<NetworkIdentity>();
    o.transform().SetPosition(at);
    return &h;
  };
  Health* two = target("Two colliders", {3, 1, 0}, 2, true);
  Health* far = target("Far", {9, 1, 0}, 1, true);
  Health* unowned = target("No identity", {0, 1, 3}, 1, false);
  Put(*avatar, {60, 1, 0});
  Put(tank->gameObject(), {0, 1, 0});
  w.Step(0.02);
  tank->gameObject().Send(msg::BoomExplode);  // as the shot's remote call arrives
  EXPECT_EQ(two->health, 10000 - 2 * Explode::kDamage);
  EXPECT_EQ(far->health, 10000);
  EXPECT_EQ(unowned->health, 10000);
  tank->BoomExplode();
  EXPECT_EQ(two->health, 10000 - 2 * Explode::kDamage) << "a copy goes off once";
  w.Step(0.02);
  EXPECT_EQ(w.FindObjectsOfType<Explode>().size(), 0u) << "this client's copy is removed";
}

// Two clients in the clearing in the valley's middle, between the cabins and the shed.
constexpr float kX = -8, kZ = -4;

struct Tanks : ::testing::Test {
  Hunt hunt{2};
  GameObject* own[2] = {};
  void SetUp() override {
    for (int i = 0; i < 2; ++i) own[i] = hunt.Spawn(i);
    hunt.Step(20);  // the avatars are put at the start point first
    hunt.Place(0, kX, kZ);
    hunt.Place(1, kX + 3, kZ);
    hunt.Step(10);
  }
  void TearDown() override { EXPECT_EQ(hunt.Errors(), std::vector<std::string>{}); }
  UseObjects& Use(int i) { return *own[i]->GetComponentInChildren<UseObjects>(true); }
  // The valley's lying tank `viewId` in client i's world.
  GameObject* Tank(int viewId, int i) {
    NetworkIdentity* id = Network::Get(hunt.world(i))->FindIdentity(viewId);
    return id ? &id->gameObject() : nullptr;
  }
  // Client i takes what it looks at, as the "Use" button does.
  void Take(int i, GameObject* item) {
    Use(i).lastObject = item;
    Use(i).raycastDelay = 5;
    hunt.yards[i].input->Tap("Use");
    hunt.Step(3);
  }
  // Whether client `owner`'s avatar shows a propane tank in its hands on client `on`.
  bool HoldsTank(int owner, int on) {
    auto* anim = hunt.Copy(owner, on)->GetComponentInChildren<PlayerAnimator>(true);
    GameObject* held = anim->objects[9].get();
    return held && held->activeSelf();
  }
  std::vector<Explode*> Thrown(int i) {
    std::vector<Explode*> out;
    for (Explode* e : hunt.world(i).FindObjectsOfType<Explode>())
      if (!e->GetComponent<Item>()) out.push_back(e);
    return out;
  }
};

TEST_F(Tanks, AThrownTankGoesOffFiveSecondsLaterOnEveryClientHurtingPushingAndShaking) {
  // The hub's blood overlay, which the bare hub here lacks, makes client 1's Health react as a
  // player's.
  HealthOf(own[1]).bloodVisual = &hunt.world(1).CreateObject("Blood").AddComponent<Image>();
  Take(0, Tank(230, 0));
  ASSERT_TRUE(HoldsTank(0, 1));
  hunt.yards[0].input->Tap("Fire1");
  hunt.Step(2);
  std::map<int, double> created, exploded;
  created[0] = hunt.world(0).time().time();
  ASSERT_TRUE(hunt.Until([&] { return Thrown(1).size() == 1; }, 1));
  created[1] = hunt.world(1).time().time();
  hunt.Step(3);
  for (int j = 0; j < 2; ++j) EXPECT_FALSE(HoldsTank(0, j)) << "hands emptied on client " << j;
  EXPECT_EQ(Use(0).myEquipment.get(), nullptr);
  // Client 1 walks up to where its copy came down; the thrower walks 30 m away.
  hunt.RunFor(2.5);
  Vec3 landed = Thrown(1)[0]->transform().position();
  hunt.Place(1, landed.x + 1, landed.z);
  hunt.Place(0, landed.x + 30, landed.z);
  hunt.Step(2);
  auto* trauma = own[0]->GetComponentInChildren<StressReceiver>(true);
  bool shaken = false;
  float pushed = 0;
  for (int f = 0; f < 200 && exploded.size() < 2; ++f) {
    hunt.Step();
    for (int j = 0; j < 2; ++j)
      if (!exploded.count(j) && (Thrown(j).empty() || Thrown(j)[0]->exploded()))
        exploded[j] = hunt.world(j).time().time();
    shaken = shaken || trauma->_trauma > 0.2f;
    pushed = std::max(pushed, own[0]->GetComponent<ImpactReceiver>()->impact.Length());
  }
  ASSERT_EQ(exploded.size(), 2u);
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(exploded[j] - created[j], 5, 0.1) << j;
  EXPECT_TRUE(shaken) << "the thrower, 30 m off, feels it";
  EXPECT_GT(pushed, 0.3f) << "and is pushed";
  EXPECT_TRUE(HealthOf(own[1]).downNeedsPickup) << "the player beside it goes down";
  EXPECT_EQ(HealthOf(own[0]).health, 100) << "the thrower, far off, is not hurt";
  EXPECT_NE(hunt.world(1).Find("Explosion"), nullptr) << "each client shows its own blast";
  EXPECT_NE(hunt.world(0).Find("Explosion"), nullptr);
  hunt.RunFor(3.5);
  for (int j = 0; j < 2; ++j) EXPECT_TRUE(Thrown(j).empty()) << j;
}

TEST_F(Tanks, AShotTankGoesOffAtOnceEverywhereAndLeavesNobodyHoldingOrLookingAtIt) {
  GameObject* looked = Tank(211, 0);
  ASSERT_NE(looked, nullptr);
  EXPECT_TRUE(IsExplosive(*looked)) << "the firearm sets off what answers BoomExplode";
  Use(0).lastObject = looked;
  Use(0).raycastDelay = 5;
  hunt.Step();
  EXPECT_TRUE(looked->GetComponent<Outline>()->enabled());
  Take(1, Tank(212, 1));
  ASSERT_TRUE(HoldsTank(1, 0));
  // Shots from client 1 on the looked-at tank, and from client 0 on the tank client 1 took.
  Tank(211, 1)->GetComponent<NetworkIdentity>()->Call(msg::BoomExplode, RpcTarget::All);
  Tank(212, 0)->GetComponent<NetworkIdentity>()->Call(msg::BoomExplode, RpcTarget::All);
  hunt.Step(5);
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(Tank(211, j), nullptr);
    EXPECT_EQ(Tank(212, j), nullptr);
    EXPECT_FALSE(HoldsTank(1, j)) << "the holder's hands are empty on every client";
    EXPECT_NE(hunt.world(j).Find("Explosion"), nullptr);
  }
  EXPECT_EQ(Use(0).lastObject.get(), nullptr) << "no candidate, so no outline and no label";
  EXPECT_EQ(Use(1).myEquipment.get(), nullptr);
  EXPECT_FALSE(own[1]->GetComponentInChildren<Explosive>(true)->gameObject().activeSelf());
}

}  // namespace
}  // namespace sb::test
