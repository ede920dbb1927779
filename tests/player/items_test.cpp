// Items, health and firearms between clients in one room: taking, swapping and dropping, going
// down, dying and being revived, shooting and the impact effects.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "apps/game-policy/game_policy.h"
#include "fixture.h"
#include "net/outcome.h"
#include "platform/audio.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "player/health.h"
#include "player/monster_link.h"
#include "player/use_objects.h"
#include "player/weapon.h"
#include "world/cold_system.h"
#include "world/explode.h"

namespace sb::test {
namespace {

// The call table of the test configuration is emptied before the game's policy fills it, so no
// looser test rule survives and the calls in these tests meet the same checks as on the game
// server.
server::ServerConfig GameConfig() {
  server::ServerConfig c = TestConfig();
  c.remoteCalls.clear();
  UseGamePolicy(c);
  return c;
}

// Records the calls an object receives, as "Name arg".
class CallLog : public Component {
 public:
  std::vector<std::string> calls;
  // The log listens beside the avatar's real handlers, which still act on the calls. Tests can
  // therefore check both that a call arrived and what it did.
  void Awake() override {
    HandleMessage("PlayAnim", &CallLog::PlayAnim);
    HandleMessage("ChangeEquipment", &CallLog::ChangeEquipment);
    HandleMessage("FireParticle", &CallLog::FireParticle);
    HandleMessage("ApplyDamage", &CallLog::ApplyDamage);
  }
  void PlayAnim(std::string s) { calls.push_back("PlayAnim " + s); }
  void ChangeEquipment(int32_t id) { calls.push_back("ChangeEquipment " + std::to_string(id)); }
  void FireParticle(int32_t id) { calls.push_back("FireParticle " + std::to_string(id)); }
  void ApplyDamage(int32_t d) { calls.push_back("ApplyDamage " + std::to_string(d)); }
  // Matching by prefix lets "FireParticle" count shots of any weapon while "ChangeEquipment -1"
  // counts only emptied hands. Mind that "ChangeEquipment 1" would also match ids 10 and 11.
  int Count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
};

// Three clients (client 0 is the master) in the shipped valley, each with its avatar and the
// hub's blood overlay and notification line (stand-ins for the hub's own, which would start a
// match), and the same scene objects with the same identities everywhere.
struct Players : ::testing::Test {
  static constexpr int N = 3;
  // The game's policy replaces the fixture's default one, and nullopt leaves the start point at
  // its shipped height.
  Room room{N, std::nullopt, GameConfig()};
  GameObject* own[N] = {};
  Text* line[N] = {};
  DecalPool* pool[N] = {};
  int nextViewId = 100;

  // The order matters. The hub's overlay and notification line must exist before the avatars are
  // spawned, as their Health uses them. The call logs are added only when all nine copies exist
  // and have run for ten frames, so calls sent while starting are not recorded.
  void SetUp() override {
    for (int i = 0; i < N; ++i) {
      World& w = room.world(i);
      GameObject& blood = w.CreateObject("Blood");
      blood.AddComponent<Image>().color = Color::Clear();
      room.fields[i].hub->blood = &blood;
      GameObject& note = w.CreateObject("Notification");
      line[i] = &note.AddComponent<Text>();
      note.AddComponent<NotificationController>().uiText = line[i];
      pool[i] = w.FindObjectOfType<DecalPool>();  // the valley's own
      ASSERT_NE(pool[i], nullptr);
    }
    // Several tests rely on client 0 being the master, for instance when they read the master's
    // view of a player's health, so this is checked before anything else.
    ASSERT_TRUE(Network::Get(room.world(0))->IsMasterClient());
    for (int i = 0; i < N; ++i) own[i] = room.Spawn(i);
    ASSERT_TRUE(room.Until([&] {
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
          if (!room.Copy(i, j)) return false;
      return true;
    }));
    room.Step(10);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) room.Copy(i, j)->AddComponent<CallLog>();
  }
  // An error logged in any of the worlds fails the test even when its own checks pass. Tests that
  // send odd ids or destroy objects lean on this.
  void TearDown() override {
    for (int i = 0; i < N; ++i)
      for (const LogLine& l : room.world(i).log().lines())
        EXPECT_NE(l.level, LogLevel::Error) << "client " << i << ": " << l.text;
  }

  GameObject* Copy(int owner, int on) { return room.Copy(owner, on); }
  // `owner` says whose avatar it is and `on` in whose world its copy is looked at; the copies are
  // separate objects with separate logs.
  CallLog& Calls(int owner, int on) { return *Copy(owner, on)->GetComponent<CallLog>(); }
  // The copy with owner equal to `on` holds the real value. The others only add up the damage they
  // hear of until the owner's value reaches them.
  Health& HealthOf(int owner, int on) { return *Copy(owner, on)->GetComponent<Health>(); }
  UseObjects& Use(int i) { return *own[i]->GetComponentInChildren<UseObjects>(); }
  std::vector<Weapon*> Weapons(int i) {
    std::vector<Weapon*> out;
    for (const Ref<Weapon>& w : Use(i).wpn) out.push_back(w.get());
    return out;
  }
  // The view is the object that carries UseObjects. Items are placed in front of it and appear at
  // it when dropped.
  Transform& Eye(int i) { return Use(i).transform(); }

  // A scene object built alike in every world; `build` adds what it carries.
  std::vector<GameObject*> Scene(const std::string& name, Vec3 pos, Vec3 size,
                                 const std::function<void(GameObject&)>& build) {
    std::vector<GameObject*> out;
    int viewId = nextViewId++;
    for (int i = 0; i < N; ++i) {
      GameObject& o = room.world(i).CreateObject(name);
      o.transform().SetPosition(pos);
      o.AddComponent<BoxCollider>().size = size;
      o.AddComponent<NetworkIdentity>().viewId = viewId;
      build(o);
      out.push_back(&o);
    }
    for (int i = 0; i < N; ++i) Physics::SyncTransforms(room.world(i));
    return out;
  }
  // An item of `kind` whose near face is `distance` ahead of client `viewer`'s eye.
  std::vector<GameObject*> ItemAhead(const std::string& name, int kind, float distance,
                                     int viewer = 0, float sideways = 0) {
    Transform& eye = Eye(viewer);
    Vec3 pos = eye.position() + eye.forward() * (distance + 0.15f) + eye.right() * sideways;
    return Scene(name, pos, {0.3f, 0.3f, 0.3f}, [&](GameObject& o) {
      o.SetTag("Item");
      o.AddComponent<Rigidbody>().isKinematic = true;
      o.AddComponent<Item>().id = kind;
      o.AddComponent<Outline>().SetEnabled(false);
    });
  }
  void Tap(int i, const char* button) {
    room.input(i).Tap(button);
    room.Step(3);
  }
  // Lets the candidate search run and presses "Use".
  void TakeLookedAt(int i) {
    room.Step(10);
    ASSERT_NE(Use(i).lastObject, nullptr);
    Tap(i, "Use");
  }
  std::string Label(int i) {
    const auto& labels = Gui::Of(room.world(i)).labels();
    return labels.empty() ? "" : labels.back().text;
  }
  // Damage as the game deals it to one's own avatar (a fall, the cold): sent by the victim's
  // own client; the server takes any amount there (a hit from another needs a weapon in hand).
  void Damage(int victim, int32_t amount) {
    Copy(victim, victim)
        ->GetComponent<NetworkIdentity>()
        ->Call(msg::ApplyDamage, RpcTarget::All, amount);
    room.Step(4);
  }
  // Blows as hard as the game deals (the server refuses harder ones) until the player is down.
  void Down(int victim) {
    Health& h = *own[victim]->GetComponent<Health>();
    for (int i = 0; i < 10 && !h.downNeedsPickup; ++i) Damage(victim, msg::kMaxDamage);
  }
};

TEST_F(Players, AnItemIsWithinReachUpToThreeMetres) {
  struct Case {
    float distance;
    bool candidate;
  };
  for (Case c : {Case{2.9f, true}, Case{3.2f, false}}) {
    SCOPED_TRACE(c.distance);
    auto item = ItemAhead("Crate", 9, c.distance);
    room.Step(9);  // 0.18 s: more than one search interval
    EXPECT_EQ(Use(0).lastObject, c.candidate ? item[0] : nullptr);
    EXPECT_EQ(Label(0), c.candidate ? "Crate" : "");
    EXPECT_EQ(item[0]->GetComponent<Outline>()->enabled(), c.candidate);
    // The item is hidden everywhere and the search given time to run, so the next case does not
    // start with this one as its candidate.
    for (int j = 0; j < N; ++j) item[j]->SetActive(false);
    room.Step(10);
  }
}

TEST_F(Players, SwappingDropsTheHeldItemAtTheViewOnEveryClient) {
  auto pistol = ItemAhead("Pistol", 0, 1.0f);
  TakeLookedAt(0);
  EXPECT_EQ(Use(0).myEquipment, pistol[0]);
  for (int j = 0; j < N; ++j) {
    // A taken item is not destroyed but moved to the parking place in every world, from where it
    // can be dropped again.
    EXPECT_EQ(pistol[j]->transform().position(), msg::kParking) << j;
    EXPECT_TRUE(BodyLook(Copy(0, j)).objects[0]->activeSelf()) << j;
  }
  auto shotgun = ItemAhead("Shotgun", 1, 1.0f);
  room.Step(10);
  ASSERT_EQ(Use(0).lastObject, shotgun[0]);
  EXPECT_EQ(Label(0), "Pistol change to Shotgun?");
  // The view is noted before the press because the dropped item is expected to appear there.
  Vec3 view = Eye(0).position();
  room.input(0).Tap("Use");
  room.Step(1);
  room.Step(3);
  for (int j = 0; j < N; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(shotgun[j]->transform().position(), msg::kParking);
    EXPECT_TRUE(shotgun[j]->GetComponent<Rigidbody>()->isKinematic);
    // The dropped item is handed back to physics while the taken one stays kinematic; otherwise
    // the pistol would hang in the air.
    EXPECT_FALSE(pistol[j]->GetComponent<Rigidbody>()->isKinematic);
    EXPECT_LT(Distance(pistol[j]->transform().position(), view), 0.5f);
    EXPECT_TRUE(BodyLook(Copy(0, j)).objects[1]->activeSelf());
    EXPECT_FALSE(BodyLook(Copy(0, j)).objects[0]->activeSelf());
    // A swap sends only the new kind, never the empty hands.
    EXPECT_EQ(Calls(0, j).Count("ChangeEquipment -1"), 0);
  }
  // The dropped one falls under each client's physics once the player steps away from it.
  own[0]->transform().Translate({2, 0, 0});
  Physics::SyncTransforms(room.world(0));
  // 60 frames are 1.2 s, ample time for a free fall of more than a metre.
  room.Step(60);
  for (int j = 0; j < N; ++j) EXPECT_LT(pistol[j]->transform().position().y, view.y - 1) << j;
  EXPECT_EQ(Use(0).myEquipment, shotgun[0]);
}

TEST_F(Players, TheAmmunitionSupplyRefillsAndStays) {
  auto held = ItemAhead("Rifle", 2, 1.0f);
  TakeLookedAt(0);
  // Every weapon is emptied, not just the held one, because one use of the supply fills them all.
  for (Weapon* w : Weapons(0)) w->ammo = 0;
  auto supply = ItemAhead("Ammo box", 8, 1.0f);
  TakeLookedAt(0);
  for (Weapon* w : Weapons(0)) EXPECT_EQ(w->ammo, w->maxAmmo);
  EXPECT_EQ(Use(0).myEquipment, held[0]);
  // The supply must stay where it is and leave the rifle in the hands, unlike other items, which
  // would be swapped for it.
  for (int j = 0; j < N; ++j) EXPECT_NE(supply[j]->transform().position(), msg::kParking);
  room.Step(10);
  EXPECT_EQ(Use(0).lastObject, supply[0]);  // it can be used again
  // With the supply out of the way, the next item placed in front is the one the search finds.
  for (int j = 0; j < N; ++j) supply[j]->SetActive(false);
  // A refill (kind 7) refills as well and is then held like any other item.
  for (Weapon* w : Weapons(0)) w->ammo = 0;
  auto refill = ItemAhead("Ammunition", 7, 1.0f);
  TakeLookedAt(0);
  for (Weapon* w : Weapons(0)) EXPECT_EQ(w->ammo, w->maxAmmo);
  EXPECT_EQ(Use(0).myEquipment, refill[0]);
  for (int j = 0; j < N; ++j) {
    EXPECT_EQ(refill[j]->transform().position(), msg::kParking) << j;
    EXPECT_TRUE(BodyLook(Copy(0, j)).objects[7]->activeSelf()) << j;
  }
}

TEST_F(Players, OnlyTheFirstJacketIsTaken) {
  auto first = ItemAhead("Jacket", 4, 1.0f);
  TakeLookedAt(0);
  EXPECT_EQ(Use(0).redKofta, first[0]);
  // A jacket goes to its own slot, redKofta, and leaves the hands free.
  EXPECT_EQ(Use(0).myEquipment, nullptr);
  for (int j = 0; j < N; ++j) {
    EXPECT_EQ(first[j]->transform().position(), msg::kParking);
    EXPECT_TRUE(Copy(0, j)->GetComponent<PlayerSEtup>()->kofta[0]->activeSelf());
  }
  EXPECT_TRUE(own[0]->GetComponent<ColdSystem>()->wearingJacket);
  auto second = ItemAhead("Jacket", 4, 1.0f);
  Vec3 where = second[0]->transform().position();
  TakeLookedAt(0);
  EXPECT_EQ(Use(0).redKofta, first[0]);
  // Pressing "Use" on a second jacket changes nothing: it is not parked and does not replace the
  // first.
  for (int j = 0; j < N; ++j) EXPECT_EQ(second[j]->transform().position(), where);
}

TEST_F(Players, DropEmptiesTheHandsAndDoesNothingWhenEmpty) {
  Tap(0, "Drop");
  // With empty hands no call may go out at all, not even a harmless -1.
  for (int j = 0; j < N; ++j) EXPECT_EQ(Calls(0, j).Count("ChangeEquipment"), 0);
  auto key = ItemAhead("Key", 6, 1.0f);
  TakeLookedAt(0);
  Vec3 view = Eye(0).position();
  Tap(0, "Drop");
  EXPECT_EQ(Use(0).myEquipment, nullptr);
  for (int j = 0; j < N; ++j) {
    EXPECT_EQ(Calls(0, j).calls.back(), "ChangeEquipment -1");
    EXPECT_LT(Distance(key[j]->transform().position(), view), 0.5f);
  }
}

// An item dropped at a standing player's view comes to rest on the ground at the player's feet on
// every client: the other clients' copy of the avatar, moved by its sync, lets it through instead
// of pressing it down through the ground.
TEST_F(Players, AnItemDroppedAtAStandingPlayersViewRestsOnTheGroundEverywhere) {
  auto key = ItemAhead("Key", 6, 1.0f);
  TakeLookedAt(0);
  const Vec3 view = Eye(0).position();
  const Vec3 feet = own[0]->transform().position();
  Tap(0, "Drop");
  room.Step(150);
  for (int j = 0; j < N; ++j) {
    SCOPED_TRACE(j);
    Vec3 p = key[j]->transform().position();
    EXPECT_LT(p.y, view.y - 1);
    EXPECT_GT(p.y, feet.y - 1.5f);
    EXPECT_LT(Distance(p, key[0]->transform().position()), 0.3f);
  }
}

// A dropped item that goes through the valley's ground (the physics lets a small body slip
// through now and then) comes back onto the ground under its drop point, alike everywhere.
TEST_F(Players, ADroppedItemThatFellThroughTheGroundComesBackWhereItWasDropped) {
  auto key = ItemAhead("Key", 6, 1.0f);
  TakeLookedAt(0);
  const Vec3 view = Eye(0).position();
  Tap(0, "Drop");
  room.Step(5);
  for (int j = 0; j < N; ++j) {
    key[j]->transform().SetPosition(view + Vec3{0, -200, 0});
    Physics::SyncTransforms(room.world(j));
  }
  room.Step(100);
  for (int j = 0; j < N; ++j) {
    SCOPED_TRACE(j);
    Vec3 p = key[j]->transform().position();
    EXPECT_GT(p.y, -5.0f);
    EXPECT_LT(p.y, view.y);
    EXPECT_LT(Distance(Vec3{p.x, 0, p.z}, Vec3{view.x, 0, view.z}), 1.0f);
    EXPECT_LT(Distance(p, key[0]->transform().position()), 0.3f);
    EXPECT_FALSE(key[j]->GetComponent<Item>()->taken());
  }
}

// Explosives and scene reloads destroy items that a player may hold or look at.
TEST_F(Players, ItemsDestroyedWhileHeldOrLookedAtLeaveEmptyHandsAndNoCandidate) {
  auto pistol = ItemAhead("Pistol", 0, 1.0f);
  TakeLookedAt(0);
  ASSERT_EQ(Use(0).myEquipment, pistol[0]);
  auto crate = ItemAhead("Crate", 9, 1.0f);
  room.Step(10);
  ASSERT_EQ(Use(0).lastObject, crate[0]);
  ASSERT_EQ(Label(0), "Pistol change to Crate?");
  for (int j = 0; j < N; ++j) {
    // Every client knows which item is taken, not only the one holding it.
    EXPECT_TRUE(pistol[j]->GetComponent<Item>()->taken()) << j;
    EXPECT_FALSE(crate[j]->GetComponent<Item>()->taken()) << j;
  }
  for (int j = 0; j < N; ++j) {
    // Each world destroys its own copy, since destroying these scene objects locally does not by
    // itself remove them elsewhere.
    room.world(j).Destroy(*pistol[j]);
    room.world(j).Destroy(*crate[j]);
  }
  room.Step(4);
  EXPECT_EQ(Use(0).myEquipment, nullptr);
  EXPECT_EQ(Use(0).lastObject, nullptr);
  EXPECT_EQ(Label(0), "");
  for (int j = 0; j < N; ++j) {
    SCOPED_TRACE(j);
    // The holder notices that its item is gone and announces empty hands, which makes the others
    // hide the model as well.
    EXPECT_EQ(Calls(0, j).calls.back(), "ChangeEquipment -1");
    EXPECT_FALSE(BodyLook(Copy(0, j)).objects[0]->activeSelf());
  }
  // Nothing is held and nothing is looked at: "Use" and "Drop" do nothing.
  Tap(0, "Use");
  Tap(0, "Drop");
  // The count is still 1, the call sent when the pistol vanished, so neither button sent another.
  for (int j = 0; j < N; ++j) EXPECT_EQ(Calls(0, j).Count("ChangeEquipment -1"), 1) << j;
  // The hands are free again.
  auto key = ItemAhead("Key", 6, 1.0f);
  TakeLookedAt(0);
  EXPECT_EQ(Use(0).myEquipment, key[0]);
}

TEST_F(Players, AWornJacketStaysWornWhenItsItemIsDestroyed) {
  auto first = ItemAhead("Jacket", 4, 1.0f);
  TakeLookedAt(0);
  ASSERT_EQ(Use(0).redKofta, first[0]);
  for (int j = 0; j < N; ++j) room.world(j).Destroy(*first[j]);
  room.Step(2);
  // The reference turns null with the destroyed item, so it cannot be what tells whether a jacket
  // is worn. If it were, the second jacket below would be taken.
  EXPECT_EQ(Use(0).redKofta, nullptr);
  auto second = ItemAhead("Jacket", 4, 1.0f);
  Vec3 where = second[0]->transform().position();
  TakeLookedAt(0);
  for (int j = 0; j < N; ++j) EXPECT_EQ(second[j]->transform().position(), where) << j;
  EXPECT_TRUE(own[0]->GetComponent<ColdSystem>()->wearingJacket);
}

TEST_F(Players, ElevenDamageStartsBleedingAndTenDoesNot) {
  Health& h = *own[1]->GetComponent<Health>();
  // This is the animator of the first-person view, on the object with UseObjects, not the one of
  // the body that others see.
  Animator& view = *Use(1).GetComponent<Animator>();
  for (auto [amount, bleeds] : {std::pair{10, false}, std::pair{11, true}}) {
    SCOPED_TRACE(amount);
    h.bleeding = false;
    // Returning to Idle first makes the "GetHit" check of the second round prove a new reaction
    // and not one left from the first.
    view.Play("Idle");
    room.Step(2);
    Damage(1, amount);
    EXPECT_EQ(h.bleeding, bleeds);
    EXPECT_EQ(view.currentState(), "GetHit");
  }
  float before = h.health;
  room.Step(50);  // one second of bleeding
  EXPECT_NEAR(h.health, before - 0.2f, 0.02f);
  EXPECT_FALSE(view.GetBool("LowHealth"));
  // Health stands near 78.8 here, after 10, 11 and one second of bleeding. The two hits bring it
  // to about 18.8, where the low-health flag must be on.
  Damage(1, 40);
  Damage(1, 20);
  EXPECT_TRUE(view.GetBool("LowHealth"));
}

TEST_F(Players, GoingDownDropsTheItemAndShowsTheWarningAtOnce) {
  auto kit = ItemAhead("Kit", 3, 1.0f, 1);
  TakeLookedAt(1);
  Health& h = *own[1]->GetComponent<Health>();
  h.health = 25;
  Damage(1, 30);
  // Bleeding goes on below 0 while down.
  EXPECT_LE(h.health, 0);
  EXPECT_GT(h.health, -0.1f);
  EXPECT_TRUE(h.downNeedsPickup);
  EXPECT_TRUE(Fpc(own[1]).cantMove);
  EXPECT_FALSE(Use(1).enabled());
  EXPECT_EQ(Use(1).myEquipment, nullptr);
  EXPECT_GE(h.bloodVisual->color.a, 1.0f);
  EXPECT_EQ(line[1]->text, "You will die in 60 seconds.");
  for (int j = 0; j < N; ++j) {
    SCOPED_TRACE(j);
    EXPECT_TRUE(Body(Copy(1, j)).GetBool("Down"));
    EXPECT_EQ(Calls(1, j).Count("PlayAnim Dying"), 1);
    EXPECT_EQ(Calls(1, j).Count("ChangeEquipment -1"), 1);
    EXPECT_NE(kit[j]->transform().position(), msg::kParking);
  }
  // A further hit restarts the countdown and the warnings, but "Dying" plays once.
  room.Step(100);
  EXPECT_NEAR(h.downTimer, 58, 0.1f);
  line[1]->text.clear();
  Damage(1, 5);
  EXPECT_GT(h.downTimer, 59.8f);
  EXPECT_EQ(line[1]->text, "You will die in 60 seconds.");
  for (int j = 0; j < N; ++j) EXPECT_EQ(Calls(1, j).Count("PlayAnim Dying"), 1) << j;
}

TEST_F(Players, TheWarningsCountDownAndTheCountdownEndsInSpectating) {
  Down(1);
  Health& h = *own[1]->GetComponent<Health>();
  ASSERT_TRUE(h.downNeedsPickup);
  std::vector<std::pair<std::string, float>> shown;
  line[1]->text.clear();
  // 3100 frames are 62 s, slightly more than the countdown, so the loop ends even if the avatar is
  // never switched off.
  for (int f = 0; f < 3100 && own[1]->activeSelf(); ++f) {
    room.Step(1);
    // Emptying the line after reading it means that each message is recorded once, together with
    // the time left when it appeared.
    if (!line[1]->text.empty()) shown.emplace_back(std::exchange(line[1]->text, ""), h.downTimer);
  }
  ASSERT_EQ(shown.size(), 4u);  // the 60-second one came with the hit
  const char* texts[] = {"You will die in 45 seconds.", "You will die in 30 seconds.",
                         "You will die in 15 seconds.", "You will die in 6 seconds."};
  float marks[] = {45, 30, 15, 6};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(shown[k].first, texts[k]);
    EXPECT_LE(shown[k].second, marks[k]);
    // The margin is a little over one frame of 0.02 s: a warning has to appear in the first frame
    // that reaches its mark.
    EXPECT_GT(shown[k].second, marks[k] - 0.03f);
  }
  EXPECT_FALSE(own[1]->activeSelf());
  // The avatar is not destroyed when time runs out; it is switched off and moved to the parking
  // place.
  EXPECT_EQ(own[1]->transform().position(), msg::kParking);
  EXPECT_LE(h.downTimer, 0);
}

TEST_F(Players, AKitWithinFiveMetresRevivesAndTheMastersCopyFollows) {
  for (auto [gap, revives] : {std::pair{5.0f, false}, std::pair{4.9f, true}}) {
    SCOPED_TRACE(gap);
    Health& h = *own[1]->GetComponent<Health>();
    // The first round does not revive, so the player is still down when the second begins and
    // needs no further blows.
    if (!h.downNeedsPickup) Down(1);
    ASSERT_TRUE(h.downNeedsPickup);
    // This gives the owner's health time to reach the master, whose copy is checked next.
    room.Step(20);
    EXPECT_LE(HealthOf(1, 0).health, 0);  // the master sees the player down
    // Client 2 stands `gap` metres from client 1, as client 1 sees client 2's body.
    Vec3 victim = own[1]->transform().position();
    Vec3 body = BodyLook(Copy(2, 1)).transform().position();
    float dy = body.y - victim.y;
    Vec3 toward = Vec3{1, 0, 0};
    // The two points differ in height by dy, so the level distance follows from Pythagoras: with
    // dy at 0.9 and a gap of 5, it would be the root of 24.19, about 4.92.
    float flat = std::sqrt(gap * gap - dy * dy);
    Vec3 target = victim + toward * flat;
    // Only the root can be moved, while the distance counts from the body model, so the difference
    // between them is added to the target.
    Vec3 offset = own[2]->transform().position() - body;  // root above its body
    own[2]->transform().SetPosition(
        {target.x + offset.x, own[2]->transform().position().y, target.z + offset.z});
    Physics::SyncTransforms(room.world(2));
    room.Step(30);
    body = BodyLook(Copy(2, 1)).transform().position();
    // The cases are only 0.1 apart, so the position that client 1 really sees is checked before
    // the result is trusted.
    ASSERT_NEAR(Distance(victim, body), gap, 0.02f);
    // Client 2 holds a kit and uses it.
    Copy(2, 2)->GetComponent<NetworkIdentity>()->Call(msg::ChangeEquipment, RpcTarget::All,
                                                      int32_t{3});
    room.Step(2);
    Tap(2, "Fire1");
    for (int j = 0; j < N; ++j) EXPECT_EQ(Calls(2, j).Count("PlayAnim Saving"), 1) << j;
    // The kit is used up when the animation starts, whether or not anyone turns out to be near
    // enough.
    EXPECT_EQ(Calls(2, 0).calls.back(), "ChangeEquipment -1");
    // The revival comes from the animation and not from the press, so five seconds are allowed for
    // it to play through.
    room.Step(250);
    EXPECT_EQ(h.downNeedsPickup, !revives);
    if (revives) {
      EXPECT_EQ(h.health, h.maxHealth);
      EXPECT_FALSE(Fpc(own[1]).cantMove);
      EXPECT_TRUE(Use(1).enabled());
      for (int j = 0; j < N; ++j) EXPECT_FALSE(Body(Copy(1, j)).GetBool("Down")) << j;
      // The master's copy changes only when the owner's health arrives, hence the wait instead of
      // a direct check.
      ASSERT_TRUE(room.Until([&] { return HealthOf(1, 0).health > 0; }));
      EXPECT_FLOAT_EQ(HealthOf(1, 0).health, h.health);
    }
    // Clearing the logs lets the next round expect exactly one "Saving" again.
    for (int j = 0; j < N; ++j) Calls(2, j).calls.clear();
  }
}

TEST_F(Players, HealingWhileUpStopsBleedingAndNeverPassesTheMaximum) {
  Health& h = *own[1]->GetComponent<Health>();
  Damage(1, 40);
  ASSERT_TRUE(h.bleeding);
  // Negative damage heals. 60 plus 100 would be 160, so the result must be cut to the maximum. It
  // is called directly on the owner's component, without the network, so the other clients have
  // not heard of it yet.
  h.ApplyDamage(-100);
  EXPECT_FALSE(h.bleeding);
  EXPECT_EQ(h.health, h.maxHealth);
  // Remote copies hold the running sum until the owner's value arrives.
  EXPECT_LT(HealthOf(1, 2).health, h.maxHealth);
  ASSERT_TRUE(room.Until([&] { return HealthOf(1, 2).health == h.maxHealth; }));
}

// Client 0 holds the weapon of `kind` and looks at a target that carries a Health.
struct Shooting : Players {
  // Takes the weapon in hand, a while after the join, as a player who walked to it would (the
  // server lets a player's rounds fill from its join).
  Weapon* Hold(int kind) {
    Copy(0, 0)->GetComponent<NetworkIdentity>()->Call(msg::ChangeEquipment, RpcTarget::All,
                                                      int32_t{kind});
    room.Step(60);
    for (Weapon* w : Weapons(0))
      if (w->gameObject().activeInHierarchy()) return w;
    return nullptr;
  }
  std::vector<GameObject*> Target(const std::string& tag, bool health, float size = 6) {
    Transform& cam = Camera::main(room.world(0))->transform();
    return Scene("Target", cam.position() + cam.forward() * 8, {size, size, 0.5f},
                 [&](GameObject& o) {
                   o.SetTag(tag);
                   if (health) {
                     auto& h = o.AddComponent<Health>();
                     h.maxHealth = h.health = 1000;
                   }
                   o.AddComponent<CallLog>();
                 });
  }
};

TEST_F(Shooting, EachShotNeedsANewPressAfterTheCoolDown) {
  Weapon* w = Hold(0);
  ASSERT_NE(w, nullptr);
  w->fireRate = 0.15f;
  auto target = Target("Untagged", true);
  int ammo = w->ammo;
  room.input(0).Hold("Fire1");
  // The button is held for 0.6 s, four times the cool-down, and still only one round is gone.
  room.Step(30);
  room.input(0).Release("Fire1");
  room.Step(2);
  EXPECT_EQ(w->ammo, ammo - 1);
  for (int j = 0; j < N; ++j) EXPECT_EQ(Calls(0, j).Count("FireParticle 0"), 1) << j;
  // A press within the cool-down is lost; the next one after it fires.
  Tap(0, "Fire1");
  EXPECT_EQ(w->ammo, ammo - 2);
  room.input(0).Tap("Fire1");  // 0.08 s after the shot
  room.Step(1);
  EXPECT_EQ(w->ammo, ammo - 2);
  // Together with the frame before, this makes about 0.2 s since the shot, past the 0.15 s
  // cool-down. The lost press is not remembered: ammunition drops only with the new tap.
  room.Step(6);
  Tap(0, "Fire1");
  EXPECT_EQ(w->ammo, ammo - 3);
  for (int j = 0; j < N; ++j)
    EXPECT_EQ(target[j]->GetComponent<CallLog>()->Count("ApplyDamage"), 3) << j;
}

TEST_F(Shooting, AnEmptyWeaponClicksAndSendsNothing) {
  Weapon* w = Hold(0);
  auto target = Target("Untagged", true);
  w->ammo = 0;
  room.input(0).Tap("Fire1");
  room.Step(1);
  EXPECT_EQ(w->_as->clip, w->drySound);
  EXPECT_TRUE(w->_as->isPlaying());
  // A dry click starts no cool-down.
  EXPECT_EQ(w->fireCooldown, 0);
  for (int j = 0; j < N; ++j) {
    EXPECT_EQ(Calls(0, j).Count("FireParticle"), 0);
    EXPECT_EQ(target[j]->GetComponent<CallLog>()->Count("ApplyDamage"), 0);
  }
}

TEST_F(Shooting, EightRaysForOneRoundEachWithItsOwnSpread) {
  Weapon* w = Hold(1);
  ASSERT_EQ(w->shotsPerRound, 8);
  // The lower bound can be dealt and the upper cannot, so each ray does 6 or more and less than
  // 13.
  w->minDamage = 6;
  w->maxDamage = 13;
  // The target is twice as wide as usual so that no ray passes it despite the spread.
  auto target = Target("Untagged", true, 12);
  int ammo = w->ammo;
  std::vector<Vec3> waiting;  // where the pool keeps its effects until they are shown
  for (const Ref<GameObject>& fx : pool[0]->blood) waiting.push_back(fx->transform().position());
  Tap(0, "Fire1");
  EXPECT_EQ(w->ammo, ammo - 1);
  std::vector<Vec3> spots;
  // The pool moves an effect when it shows it, so an entry that has left its waiting place marks
  // one hit.
  for (std::size_t k = 0; k < pool[0]->blood.size(); ++k)
    if (pool[0]->blood[k]->transform().position() != waiting[k])
      spots.push_back(pool[0]->blood[k]->transform().position());
  EXPECT_EQ(spots.size(), 8u);
  std::sort(spots.begin(), spots.end(), [](Vec3 a, Vec3 b) { return a.x < b.x; });
  // Once sorted by x, the first and last marks give the width of the pattern. It would be zero if
  // all rays shared one direction.
  EXPECT_GT(spots.back().x - spots.front().x, 0.05f);
  int total = 0;
  for (const std::string& c : target[1]->GetComponent<CallLog>()->calls) {
    // Takes the number after the space, so "ApplyDamage 9" gives 9.
    int d = std::stoi(c.substr(c.find(' ') + 1));
    EXPECT_GE(d, 6);
    EXPECT_LT(d, 13);
    total += d;
  }
  EXPECT_EQ(target[1]->GetComponent<CallLog>()->Count("ApplyDamage"), 8);
  // The sum read from client 1's log must explain the loss on all clients: the shooter draws each
  // ray's damage once and sends it, and nobody draws again.
  for (int j = 0; j < N; ++j)
    EXPECT_FLOAT_EQ(target[j]->GetComponent<Health>()->health, 1000.0f - total) << j;
}

TEST_F(Shooting, ImpactEffectsFollowTheSurfaceAndTheHealth) {
  Weapon* w = Hold(0);
  w->accuracy = 0;
  struct Case {
    const char* tag;
    bool health;
    std::vector<int> kinds;
  };
  // The kinds are indices into the pool's lists, in the order given below: 0 dirt, 1 wood, 2
  // metal, 3 blood, 4 stones. A target with Health adds blood, on an untagged surface blood is all
  // there is, and snow shows nothing.
  for (const Case& c : {Case{"Untagged", true, {3}}, Case{"Wood", false, {1}},
                        Case{"Metal", true, {2, 3}}, Case{"Snow", false, {}}}) {
    SCOPED_TRACE(c.tag);
    auto target = Target(c.tag, c.health);
    int cursor = pool[0]->lastIndex;
    Tap(0, "Fire1");
    std::vector<Ref<GameObject>>* lists[5] = {&pool[0]->dirt, &pool[0]->wood, &pool[0]->metal,
                                              &pool[0]->blood, &pool[0]->stones};
    for (int k = 0; k < 5; ++k) {
      bool expected = std::find(c.kinds.begin(), c.kinds.end(), k) != c.kinds.end();
      // The lists share one cursor, and each effect moves it on. The metal target shows two: metal
      // at the cursor and blood one further, so with the cursor at 2 blood is found at 3.
      int at = k == 3 && c.kinds.size() == 2 ? cursor + 1 : cursor;
      GameObject* fx = (*lists[k])[at].get();
      EXPECT_EQ(fx->GetComponent<ParticleSystem>()->isPlaying(), expected) << k;
    }
    EXPECT_EQ(pool[0]->lastIndex, cursor + static_cast<int>(c.kinds.size()));
    // Only the shooter shows effects.
    for (int j = 1; j < N; ++j) EXPECT_EQ(pool[j]->lastIndex, 0);
    for (GameObject* o : target) o->SetActive(false);
    // Effects from this case would still be playing and look like hits in the next one, so they
    // are stopped.
    for (auto* list : lists)
      for (const Ref<GameObject>& fx : *list) fx->GetComponent<ParticleSystem>()->Stop();
    // These 16 frames, 0.32 s, give the weapon time to cool down before the next case fires.
    room.Step(16);
  }
}

TEST_F(Shooting, AShotHurtsAnotherPlayerOnEveryClient) {
  Weapon* w = Hold(0);
  w->accuracy = 0;
  // As the upper bound is excluded, 12 and 13 make the damage exactly 12, which leaves 88 of 100
  // and is above the 10 that a player takes without bleeding.
  w->minDamage = 12;
  w->maxDamage = 13;
  Transform& cam = Camera::main(room.world(0))->transform();
  Vec3 at = cam.position() + cam.forward() * 5;
  // Only x and z are changed, so the other player keeps its own height above the ground.
  own[1]->transform().SetPosition({at.x, own[1]->transform().position().y, at.z});
  Physics::SyncTransforms(room.world(1));
  room.Step(30);  // the others see it there
  Tap(0, "Fire1");
  room.Step(3);
  Health& victim = *own[1]->GetComponent<Health>();
  // The tolerance covers the bleeding that has started: at 0.2 a second, the six frames since the
  // tap cost about 0.02.
  EXPECT_NEAR(victim.health, 88, 0.05f);
  EXPECT_TRUE(victim.bleeding);
  for (int j = 0; j < N; ++j) EXPECT_NEAR(HealthOf(1, j).health, 88, 0.05f) << j;
  EXPECT_EQ(pool[0]->lastIndex, 1);
  EXPECT_TRUE(pool[0]->blood[0]->GetComponent<ParticleSystem>()->isPlaying());
}

TEST_F(Shooting, AShotOnALyingPropaneTankSetsItOffEverywhere) {
  Weapon* w = Hold(0);
  w->accuracy = 0;
  Transform& cam = Camera::main(room.world(0))->transform();
  auto tank = Scene("Propane", cam.position() + cam.forward() * 6, {1, 1, 1}, [](GameObject& o) {
    o.SetTag("Item");
    o.AddComponent<Item>().id = 9;
    o.AddComponent<Explode>();
  });
  std::vector<Ref<GameObject>> copies(tank.begin(), tank.end());
  Tap(0, "Fire1");
  room.Step(3);
  for (int j = 0; j < N; ++j) EXPECT_FALSE(copies[j]) << "went off and is gone on client " << j;
}

TEST(Decals, TheCursorRunsThroughEveryPositionAndWraps) {
  World w;
  GameObject& o = w.CreateObject("DecalPool");
  DecalPool& pool = o.AddComponent<DecalPool>();
  for (int k = 0; k < 3; ++k) {
    GameObject& fx = w.CreateObject("Dirt");
    fx.AddComponent<ParticleSystem>().looping = false;
    pool.dirt.push_back(&fx);
  }
  // An empty entry at position 3 and four empty other lists stand for incomplete scene data, which
  // the pool has to put up with.
  pool.dirt.push_back(nullptr);
  w.Step(0.02);
  EXPECT_EQ(DecalPool::instance(w), &pool);
  pool.ShowDecal(0, {0, 0, 5});
  EXPECT_EQ(pool.dirt[0]->transform().position(), (Vec3{0, 0, 5}));
  EXPECT_TRUE(pool.dirt[0]->GetComponent<ParticleSystem>()->isPlaying());
  // Kinds beyond the lists, empty slots and short lists show nothing but move the cursor.
  for (int id : {7, -1, 3, 0, 0}) {
    int before = pool.lastIndex;
    pool.ShowDecal(id, {1, 1, 1});
    EXPECT_EQ(pool.lastIndex, before + 1) << id;
  }
  EXPECT_EQ(pool.dirt[2]->transform().position(), (Vec3{0, 0, 0}));  // kind 3 took index 2
  EXPECT_EQ(pool.lastIndex, 6);
  // 15 calls lead from 6 through 20 and back to 0, so the cursor has 21 positions, 0 to 20.
  for (int i = 6; i < 21; ++i) pool.ShowDecal(4, {});
  EXPECT_EQ(pool.lastIndex, 0);
  pool.ShowDecal(0, {2, 0, 2});
  EXPECT_EQ(pool.dirt[0]->transform().position(), (Vec3{2, 0, 2}));
  // The effect's forward direction is that of its position seen from the origin: (2, 0, 2) brought
  // to length 1 is about (0.707, 0, 0.707).
  Vec3 f = pool.dirt[0]->transform().forward();
  EXPECT_NEAR(f.x, std::sqrt(0.5f), 1e-4f);
  EXPECT_NEAR(f.z, std::sqrt(0.5f), 1e-4f);
}

// A monster's behaviour as the damage interface sees it: records its animations.
class FakeMonster : public MonsterBehaviour {
 public:
  std::vector<std::string> played;
  // Registering the handler makes calls from the network end up in the same list as direct ones.
  void Awake() override { HandleMessage("AnimPlay", &FakeMonster::AnimPlay); }
  void AnimPlay(std::string state) override { played.push_back(state); }
};

TEST_F(Players, AMonsterIsKilledOnTheMasterAndItsDeathPlaysEverywhere) {
  GameObject& spawn = room.world(0).CreateObject("Respawn");
  spawn.transform().SetPosition({30, 0, 30});
  std::vector<FakeMonster*> behaviour;
  auto monster = Scene("Rino", {0, 1, 20}, {1, 2, 1}, [&](GameObject& o) {
    auto& m = o.AddComponent<FakeMonster>();
    behaviour.push_back(&m);
    auto& h = o.AddComponent<Health>();
    h.maxHealth = h.health = 50;
    h.deathAnimation = true;
    h.monster = &m;
    o.AddComponent<AudioSource>().clip = synth::Tone(100, 0.5, 0.1f);
    h.gotHit = o.GetComponent<AudioSource>();
  });
  monster[0]->GetComponent<Health>()->respawnPoint = &spawn.transform();
  room.Step(2);
  // The shooters hold the pistol, whose hits deal 10 to 20.
  for (int shooter : {1, 2})
    Copy(shooter, shooter)
        ->GetComponent<NetworkIdentity>()
        ->Call(msg::ChangeEquipment, RpcTarget::All, int32_t{0});
  room.Step(40);  // two of its rounds are ready since the join
  // Two quick hits: the second comes while the hit sound plays, so only one "Got_Hit".
  for (int k = 0; k < 2; ++k)
    monster[1]->GetComponent<NetworkIdentity>()->Call(msg::ApplyDamage, RpcTarget::All,
                                                      int32_t{20});
  room.Step(4);
  for (int j = 0; j < N; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(monster[j]->GetComponent<Health>()->health, 10);
    EXPECT_EQ(std::count(behaviour[j]->played.begin(), behaviour[j]->played.end(), "Got_Hit"), 1);
  }
  // The killing hit: the master announces "Dead" and stops the behaviour; the others only count.
  for (int k = 0; k < 2; ++k) {
    monster[2]->GetComponent<NetworkIdentity>()->Call(msg::ApplyDamage, RpcTarget::All,
                                                      int32_t{15});
    room.Step(40);
  }
  Health& master = *monster[0]->GetComponent<Health>();
  EXPECT_EQ(master.health, 0);
  EXPECT_TRUE(master.downNeedsPickup);
  EXPECT_FALSE(behaviour[0]->enabled());
  for (int j = 0; j < N; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(std::count(behaviour[j]->played.begin(), behaviour[j]->played.end(), "Dead"), 2);
  }
  EXPECT_EQ(monster[1]->GetComponent<Health>()->health, -20);  // a remote copy is a running sum
  EXPECT_TRUE(behaviour[1]->enabled());
  // Its body vanishes to the respawn point and it stays dead.
  master.BodyDisappear();
  EXPECT_EQ(master.health, 50);
  EXPECT_EQ(monster[0]->transform().position(), (Vec3{30, 0, 30}));
  EXPECT_FALSE(behaviour[0]->enabled());
}

TEST_F(Players, EquipmentIdsThatNameNoModelChangeNothingAnywhere) {
  auto pv = Copy(0, 0)->GetComponent<NetworkIdentity>();
  pv->Call(msg::ChangeEquipment, RpcTarget::All, int32_t{1});
  room.Step(4);
  for (int32_t id : {12, 99, -7}) {
    pv->Call(msg::ChangeEquipment, RpcTarget::All, id);
    // The same bad ids are sent for the muzzle effect. Nothing visible is expected, and TearDown
    // makes sure that no client logged an error over them.
    pv->Call(msg::FireParticle, RpcTarget::All, id);
  }
  room.Step(4);
  for (int j = 0; j < N; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(BodyLook(Copy(0, j)).lastEquipment, 1);
    EXPECT_TRUE(BodyLook(Copy(0, j)).objects[1]->activeSelf());
  }
  // The owner's first-person gun is a separate object from the body's model, so it has to be
  // checked by itself.
  EXPECT_TRUE(own[0]
                  ->transform()
                  .Find("FirstPersonCharacter/GunObjects/Shotgun")
                  ->gameObject()
                  .activeSelf());
}

TEST(ValleyItems, EveryItemIsNetworkedAndThePoolCoversEveryCursorPosition) {
  World w;
  Physics::Install(w);
  BuildPlayingField(w);
  w.Step(0.02);
  std::set<int> viewIds;
  std::set<int> kinds;
  for (Item* item : w.FindObjectsOfType<Item>()) {
    GameObject& o = item->gameObject();
    SCOPED_TRACE(o.name());
    EXPECT_TRUE(o.CompareTag("Item"));
    ASSERT_NE(item->pv, nullptr);
    // insert reports false for an id that is already there, so two items sharing an identity fail
    // here.
    EXPECT_TRUE(viewIds.insert(item->pv->viewId).second);
    EXPECT_FALSE(o.GetComponent<Outline>()->enabled());
    // The check works both ways: kind 9 must be able to explode and no other kind may.
    EXPECT_EQ(o.GetComponent<Explode>() != nullptr, item->id == 9);
    kinds.insert(item->id);
  }
  EXPECT_EQ(kinds, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  DecalPool* pool = DecalPool::instance(w);
  ASSERT_NE(pool, nullptr);
  for (auto* list : {&pool->dirt, &pool->wood, &pool->metal, &pool->blood, &pool->stones}) {
    // All lists are indexed by the one shared cursor, and a position missing from a list shows
    // nothing. A shorter list would make some hits invisible.
    ASSERT_EQ(list->size(), static_cast<std::size_t>(pool->maxIndexes + 1));
    for (const Ref<GameObject>& fx : *list) EXPECT_NE(fx->GetComponent<ParticleSystem>(), nullptr);
  }
}

// The ending asks each listed monster's Health whether it is down; nobody listed counts as all.
TEST(Ending, KilledMonstersCountAsDownThroughTheirHealth) {
  World w({.echoLog = false, .captureLog = true});
  GameManager& gm = w.CreateObject("GameHub").AddComponent<GameManager>();
  EXPECT_TRUE(gm.AllMutantsDown());
  GameObject& rino = w.CreateObject("RinoMonster");
  GameObject& six = w.CreateObject("SxiEyes");
  Health& a = rino.AddComponent<Health>();
  Health& b = six.AddComponent<Health>();
  gm.mutants = {&rino, &six};
  EXPECT_FALSE(gm.AllMutantsDown());
  // The flag decides, not the health value, and one of two monsters being down is not enough.
  a.downNeedsPickup = true;
  EXPECT_FALSE(gm.AllMutantsDown());
  b.downNeedsPickup = true;
  EXPECT_TRUE(gm.AllMutantsDown());
  EXPECT_EQ(GameManager::MappedEnding(0, gm.AllMutantsDown()), 1);
}

}  // namespace
}  // namespace sb::test
