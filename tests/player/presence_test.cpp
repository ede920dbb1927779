// Avatars in a room: the owner's body and its mirrors, the calls that drive the mirrors, and
// a walk seen from the other client.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "apps/game-policy/game_policy.h"
#include "fixture.h"
#include "platform/audio.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "platform/voice.h"
#include "player/health.h"
#include "world/cold_system.h"
#include "world/compass.h"
#include "world/flashlight.h"
#include "world/sway.h"

namespace sb::test {
namespace {

// Two clients in one room, each with its own avatar, both copies started everywhere.
struct TwoPlayers : ::testing::Test {
  Room room{2};
  GameObject* own[2] = {nullptr, nullptr};

  void SetUp() override {
    room.fields[0].hub->voiceChatVolume = 3.0f;
    room.fields[1].hub->voiceChatVolume = 2.5f;
    own[0] = room.Spawn(0);
    own[1] = room.Spawn(1);
    ASSERT_TRUE(own[0] && own[1]);
    ASSERT_TRUE(room.Until([&] { return room.Copy(0, 1) && room.Copy(1, 0); }));
    room.Step(5);
  }
  // Nothing the avatars did went wrong on either client, except what a test expected.
  std::vector<std::string> expectedErrors;
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      for (const LogLine& l : room.world(i).log().lines()) {
        if (l.level != LogLevel::Error) continue;
        EXPECT_NE(std::find(expectedErrors.begin(), expectedErrors.end(), l.text),
                  expectedErrors.end())
            << "client " << i << ": " << l.text;
      }
    }
  }
  GameObject* mirror() { return room.Copy(0, 1); }  // client 0's avatar as client 1 sees it
  void Call(const char* name, Args args) {
    own[0]->GetComponent<NetworkIdentity>()->RPC(name, RpcTarget::All, args);
    room.Step(3);
  }
  Vec3 Feet(GameObject* p) { return p->transform().position(); }
};

TEST_F(TwoPlayers, OwnerGetsTheBodyAndMirrorsArePuppets) {
  PlayerSEtup& mine = *own[0]->GetComponent<PlayerSEtup>();
  PlayerSEtup& theirs = *mirror()->GetComponent<PlayerSEtup>();
  EXPECT_TRUE(mine.camObj->activeSelf());
  EXPECT_TRUE(Fpc(own[0]).enabled());
  EXPECT_FALSE(theirs.camObj->activeSelf());
  EXPECT_FALSE(Fpc(mirror()).enabled());
  for (const Ref<GameObject>& p : theirs.particles) EXPECT_FALSE(p->activeSelf());
  EXPECT_TRUE(mine.particles[0]->activeSelf());
  // The first-person weapons follow the owner's camera.
  EXPECT_EQ(mine.gunObjects->transform().parent(), &mine.camObj->transform());
  Vec3 gp = mine.gunObjects->transform().localPosition();
  EXPECT_NEAR(gp.x, 0.04f, 1e-5f);
  EXPECT_NEAR(gp.y, -1.35f, 1e-5f);
  EXPECT_NEAR(gp.z, -0.25f, 1e-5f);
  EXPECT_EQ(theirs.gunObjects->transform().parent(), &mirror()->transform());
  // Each client's main camera is its own avatar's.
  EXPECT_EQ(&Camera::main(room.world(1))->gameObject(),
            own[1]->GetComponent<PlayerSEtup>()->camObj);
  // A mirror's voice takes the hub's volume of that moment; the owner's own is left alone.
  EXPECT_FLOAT_EQ(mirror()->GetComponentInChildren<VoicePlayback>(true)->voiceChatVolume, 2.5f);
  EXPECT_FLOAT_EQ(own[0]->GetComponentInChildren<VoicePlayback>(true)->voiceChatVolume, 1.0f);
  room.fields[1].hub->voiceChatVolume = 9.0f;
  room.Step(2);
  EXPECT_FLOAT_EQ(mirror()->GetComponentInChildren<VoicePlayback>(true)->voiceChatVolume, 2.5f);
}

// The world's small utilities ride with the avatar, for its owner alone: the flashlight that F
// switches, the compass strip along the top of the screen that reads the heading, and the sway
// of the first-person weapons behind the look.
TEST_F(TwoPlayers, TheOwnerCarriesAFlashlightACompassAndWeaponSwayAndMirrorsDoNot) {
  auto find = [](GameObject* p, const char* path) {
    Transform* t = p->transform().Find(path);
    return t ? &t->gameObject() : nullptr;
  };
  GameObject* light = find(own[0], "FirstPersonCharacter/Flashlight");
  ASSERT_NE(light, nullptr);
  ASSERT_NE(light->GetComponent<Light>(), nullptr);
  EXPECT_EQ(light->GetComponent<Light>()->type, LightType::Spot);
  EXPECT_FALSE(light->activeSelf()) << "off at the start";
  // F on client 0 switches its owner's light on and off again; client 1's F switches only
  // client 1's own, never its copy of client 0's.
  room.input(0).TapKey(KeyCode::F);
  room.Step(2);
  EXPECT_TRUE(light->activeSelf());
  EXPECT_TRUE(own[0]->GetComponent<Flashlight_PRO>()->is_enabled);
  room.input(0).TapKey(KeyCode::F);
  room.Step(2);
  EXPECT_FALSE(light->activeSelf());
  room.input(1).TapKey(KeyCode::F);
  room.Step(2);
  EXPECT_TRUE(find(own[1], "FirstPersonCharacter/Flashlight")->activeSelf());
  EXPECT_FALSE(find(mirror(), "FirstPersonCharacter/Flashlight")->activeSelf());
  EXPECT_FALSE(mirror()->GetComponent<Flashlight_PRO>()->enabled());

  // The compass: facing north (+Z) the N stands over the mark in the middle; a quarter turn to
  // the right brings the E there.
  Text& north = *find(own[0], "FirstPersonCharacter/Compass/N")->GetComponent<Text>();
  Text& east = *find(own[0], "FirstPersonCharacter/Compass/E")->GetComponent<Text>();
  const Text& mark = *find(own[0], "FirstPersonCharacter/Compass/Mark")->GetComponent<Text>();
  const float middle = mark.rect.x + mark.rect.width / 2;
  auto centre = [](const Text& t) { return t.rect.x + t.rect.width / 2; };
  room.Step(2);
  const float heading0 = Compass::Heading(own[0]->transform().forward());
  EXPECT_NEAR(centre(north) - middle, heading0 * 300 / 360, 0.5f);
  const float mouse = 90.0f / Fpc(own[0]).m_MouseLook.XSensitivity;
  room.input(0).SetAxis("Mouse X", mouse);
  room.Step(1);
  room.input(0).SetAxis("Mouse X", 0);
  room.Step(2);
  const float heading = Compass::Heading(own[0]->transform().forward());
  ASSERT_NEAR(heading - heading0, 90, 5);
  EXPECT_NEAR(centre(east), middle + (heading - 90) * 300 / 360, 0.5f);
  EXPECT_NEAR(centre(north), middle + heading * 300 / 360, 0.5f);
  EXPECT_FALSE(find(mirror(), "FirstPersonCharacter")->activeInHierarchy())
      << "the compass is drawn on its owner's screen only";

  // The sway: the held weapons lag behind a turn of the look, then settle back.
  swayc& sway = *own[0]->GetComponent<swayc>();
  ASSERT_NE(sway.gun.get(), nullptr);
  Transform& guns = *sway.gun;  // held under the camera by now
  const Vec3 rest{0.04f, -1.35f, -0.25f};
  room.sim.harness.RunFor(3);  // settled after the turn above
  EXPECT_LT(Distance(guns.localPosition(), rest), 1e-3f);
  room.input(0).SetAxis("Mouse X", 6);
  room.Step(10);
  EXPECT_GT(guns.localPosition().x - rest.x, 0.01f);
  room.input(0).SetAxis("Mouse X", 0);
  room.sim.harness.RunFor(3);
  EXPECT_LT(Distance(guns.localPosition(), rest), 1e-3f);
  EXPECT_FALSE(mirror()->GetComponent<swayc>()->enabled());
}

TEST_F(TwoPlayers, SyncBodyTurnsTheMirrorsHeadOnly) {
  Call("SyncBody", {Vec3{3, 1, 25}});
  EXPECT_EQ(BodyLook(mirror()).lookingPos, (Vec3{3, 1, 25}));
  EXPECT_EQ(BodyLook(own[0]).lookingPos, (Vec3{0, 0, 0}));
  // The mirror's animator aims its head there on its IK pass.
  EXPECT_EQ(Body(mirror()).lookAt().position, (Vec3{3, 1, 25}));
  EXPECT_FLOAT_EQ(Body(mirror()).lookAt().headWeight, 0.5f);
}

TEST_F(TwoPlayers, AnimationStateCallsByIdOnEveryCopy) {
  struct Row {
    int id, value;
    float x, y;
    bool down, jacket, wearing;  // on both copies; wearing only on the owner
  };
  const Row rows[] = {
      {0, 1, 0, 1, false, false, false},   {1, -1, -1, 1, false, false, false},
      {0, 2, -1, 2, false, false, false},  {2, 1, -1, 2, false, true, true},
      {3, 5, -1, 2, true, true, true},     {7, 1, -1, 2, true, true, true},
      {3, 0, -1, 2, false, true, true},    {2, 0, -1, 2, false, false, false},
      {-4, 9, -1, 2, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "(" << r.id << ", " << r.value << ")");
    Call("AnimStateChanged", {r.id, r.value});
    for (GameObject* copy : {own[0], mirror()}) {
      EXPECT_FLOAT_EQ(Body(copy).GetFloat("X"), r.x);
      EXPECT_FLOAT_EQ(Body(copy).GetFloat("Y"), r.y);
      EXPECT_EQ(Body(copy).GetBool("Down"), r.down);
      EXPECT_EQ(copy->GetComponent<PlayerSEtup>()->kofta[0]->activeSelf(), r.jacket);
    }
    EXPECT_EQ(own[0]->GetComponent<ColdSystem>()->wearingJacket, r.wearing);
    EXPECT_FALSE(mirror()->GetComponent<ColdSystem>()->wearingJacket);
  }
}

TEST_F(TwoPlayers, PlayAnimEquipmentAndGunEffectsReachEveryCopy) {
  Call("PlayAnim", {std::string("Saving")});
  for (GameObject* copy : {own[0], mirror()}) EXPECT_EQ(Body(copy).currentState(), "Saving");
  Call("PlayAnim", {std::string("NoSuchState")});  // ignored, with one line
  for (GameObject* copy : {own[0], mirror()}) EXPECT_EQ(Body(copy).currentState(), "Saving");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(room.world(i).log().Count("no state 'NoSuchState'"), 1) << "client " << i;
  expectedErrors.push_back("animator on 'Model': no state 'NoSuchState'");

  Call("ChangeEquipment", {5});
  for (GameObject* copy : {own[0], mirror()}) {
    EXPECT_TRUE(copy->transform().Find("Model/Held/Wheel")->gameObject().activeSelf());
    EXPECT_EQ(BodyLook(copy).lastEquipment, 5);
  }
  Call("FireParticle", {1});
  for (GameObject* copy : {own[0], mirror()}) {
    GameObject& fx = copy->transform().Find("Model/Held/Muzzle1")->gameObject();
    EXPECT_TRUE(fx.GetComponent<AudioSource>()->isPlaying());
    EXPECT_TRUE(fx.GetComponent<ParticleSystem>()->IsAlive());
    GameObject& other = copy->transform().Find("Model/Held/Muzzle0")->gameObject();
    EXPECT_FALSE(other.GetComponent<AudioSource>()->isPlaying());
  }
  Call("FireParticle", {3});  // no such weapon effect: nothing, no crash
  Call("FireParticle", {-1});
}

TEST_F(TwoPlayers, MoveOffFreezesOnlyTheOwnersControllerAndStopsIkEverywhere) {
  BodyLook(own[0]).MoveOff();
  BodyLook(mirror()).MoveOff();
  EXPECT_TRUE(Fpc(own[0]).cantMove);
  EXPECT_FALSE(Fpc(mirror()).cantMove);
  EXPECT_TRUE(BodyLook(own[0]).noIk);
  EXPECT_TRUE(BodyLook(mirror()).noIk);
  BodyLook(own[0]).MoveOn();
  BodyLook(mirror()).MoveOn();
  EXPECT_FALSE(Fpc(own[0]).cantMove);
  EXPECT_FALSE(BodyLook(mirror()).noIk);
}

TEST_F(TwoPlayers, HealingAnimationHealsTheLocalPlayerNearbyWhenItEnds) {
  // Client 1 stands next to client 0; client 0 plays the healing animation on its avatar.
  Health& h1 = *own[1]->GetComponent<Health>();
  own[1]->GetComponent<NetworkIdentity>()->Call(msg::ApplyDamage, RpcTarget::All, int32_t{60});
  room.Step(3);
  ASSERT_FLOAT_EQ(h1.health, 40);
  ASSERT_LT(Distance(Feet(own[0]), Feet(own[1])), 4.5f);  // both near the start point
  Call("PlayAnim", {std::string("Saving")});
  EXPECT_TRUE(Fpc(own[0]).cantMove);  // the animation freezes its player at once
  room.Step(60);
  EXPECT_FLOAT_EQ(h1.health, 40);  // not yet: the animation has not ended
  room.Step(70);
  EXPECT_FLOAT_EQ(h1.health, 100);
  EXPECT_FALSE(Fpc(own[0]).cantMove);
  EXPECT_EQ(Body(own[0]).currentState(), "Locomotion");
}

TEST_F(TwoPlayers, MirrorFollowsTheOwnersWalkSprintAndJump) {
  ScriptedInput& in = room.input(0);
  auto closeBy = [&] { return Distance(Feet(own[0]), Feet(mirror())) < 0.6f; };
  EXPECT_TRUE(room.Until(closeBy, 1));

  float z0 = Feet(own[0]).z;
  in.SetAxis("Vertical", 1);
  room.Step(60);
  for (GameObject* copy : {own[0], mirror()}) {
    EXPECT_FLOAT_EQ(Body(copy).GetFloat("Y"), 1);
    EXPECT_FLOAT_EQ(Body(copy).GetFloat("X"), 0);
  }
  EXPECT_NEAR(Feet(own[0]).z - z0, 3.6f, 0.1f);
  EXPECT_LT(Distance(Feet(own[0]), Feet(mirror())), 0.8f);  // one sync interval behind at most

  in.Hold("Sprint");
  in.SetAxis("Horizontal", -1);
  room.Step(60);
  for (GameObject* copy : {own[0], mirror()}) {
    EXPECT_FLOAT_EQ(Body(copy).GetFloat("Y"), 2);
    EXPECT_FLOAT_EQ(Body(copy).GetFloat("X"), -1);
    EXPECT_EQ(Body(copy).currentState(), "Locomotion");
  }
  EXPECT_LT(Distance(Feet(own[0]), Feet(mirror())), 1.4f);

  in.Release("Sprint");
  in.SetAxis("Horizontal", 0);
  in.SetAxis("Vertical", 0);
  room.Step(30);
  EXPECT_TRUE(room.Until(closeBy, 1));
  EXPECT_FLOAT_EQ(Body(mirror()).GetFloat("Y"), 0);

  float ground = Feet(own[0]).y;
  in.Tap("Jump");
  float top = ground, mirrorTop = ground;
  for (int f = 0; f < 60; ++f) {
    room.Step(1);
    top = std::max(top, Feet(own[0]).y);
    mirrorTop = std::max(mirrorTop, Feet(mirror()).y);
  }
  EXPECT_GT(top, ground + 0.5f);
  EXPECT_GT(mirrorTop, ground + 0.4f);
  EXPECT_NEAR(Feet(mirror()).y, ground, 0.05f);
  // The mirror's own controller never ran: its player's input moved only the owner.
  EXPECT_LT(Distance(Feet(own[1]), room.Copy(1, 0)->transform().position()), 0.1f);
}

// Placement over many spawns: offsets -2..1 in x and in z, every cell, never +2.
TEST(SpawnTest, OwnersLandOnTheSixteenCellsAroundTheStartPoint) {
  Room room(1);
  const Vec3 start = room.fields[0].start->transform().position();
  std::set<std::pair<int, int>> cells;
  for (int i = 0; i < 200; ++i) {
    GameObject* p = room.Spawn(0);
    ASSERT_NE(p, nullptr);
    room.Step(1);
    Vec3 at = p->transform().position();
    int dx = static_cast<int>(std::lround(at.x - start.x));
    int dz = static_cast<int>(std::lround(at.z - start.z));
    EXPECT_NEAR(at.x - start.x, dx, 1e-4f);
    EXPECT_NEAR(at.z - start.z, dz, 1e-4f);
    EXPECT_GE(dx, -2);
    EXPECT_LE(dx, 1);
    EXPECT_GE(dz, -2);
    EXPECT_LE(dz, 1);
    cells.insert({dx, dz});
    Network::Get(room.world(0))->Destroy(*p);
    room.Step(1);
  }
  EXPECT_EQ(cells.size(), 16u);
}

// The game's policy, which the server takes unless its settings list their own, must let an
// avatar's owner send every call the avatar sends and create the avatar itself, or the server
// would cut the player off.
TEST(ServerPolicy, TheGamePolicyLetsTheOwnerSendTheAvatarsCalls) {
  server::ServerConfig c;
  UseGamePolicy(c);
  using server::Who;
  for (const char* name :
       {"AnimStateChanged", "PlayAnim", "ChangeEquipment", "SyncBody", "FireParticle"}) {
    auto rule = c.remoteCalls.find(name);
    ASSERT_NE(rule, c.remoteCalls.end()) << name;
    EXPECT_TRUE(rule->second.onPlayerObject == Who::Owner ||
                rule->second.onPlayerObject == Who::Anyone)
        << name;
  }
  ASSERT_TRUE(c.remoteCalls.count("ApplyDamage"));
  EXPECT_EQ(c.remoteCalls["ApplyDamage"].onPlayerObject, Who::Anyone);  // monsters' blows, shots
  ASSERT_TRUE(c.templates.count("Player"));
  EXPECT_EQ(c.templates["Player"].perActor, 1);
}

}  // namespace
}  // namespace sb::test
