// The avatar body on its own: held models and hand targets, IK, entry points, the data.
#include "content/animator_data.h"
#include "fixture.h"
#include "player/health.h"

namespace sb::test {
namespace {

// One avatar built from the real template in a world without a room (so it counts as ours).
struct Body : ::testing::Test {
  World world{WorldOptions{.name = "body", .seed = 3, .content = SharedPlayerContent()}};
  Field field;
  GameObject* avatar = nullptr;
  PlayerAnimator* look = nullptr;
  Animator* anim = nullptr;

  // The field goes in before the avatar because the avatar's own set-up looks for the start point
  // and the hub while it starts. The single step at the end lets its components start, so a test
  // body finds a running avatar.
  void SetUp() override {
    field.Prepare(world);
    avatar = world.Instantiate("Player");
    ASSERT_NE(avatar, nullptr);
    look = &BodyLook(avatar);
    // The full qualification is needed: inside this fixture the plain name Body means the struct
    // itself, not the helper function from fixture.h.
    anim = &sb::test::Body(avatar);
    world.Step(0.02);
  }
  // The result is null for a slot without a model, so a caller that walks the whole list has to
  // check it first.
  GameObject* Held(int i) { return look->objects[i].get(); }
  // Gives one flag per slot, with an empty slot counted as hidden, so that a test can compare the
  // whole list at once and notice a model that was left on by mistake.
  std::vector<bool> Shown() {
    std::vector<bool> v;
    for (const Ref<GameObject>& o : look->objects) v.push_back(o && o->activeSelf());
    return v;
  }
};

// Id 0 is also the index of a real model, so lastEquipment being 0 at the start does not mean that
// model 0 is visible.
TEST_F(Body, StartsWithEquipmentZeroAndNothingSwitched) {
  EXPECT_EQ(look->lastEquipment, 0);
  EXPECT_EQ(Shown(), std::vector<bool>(look->objects.size(), false));
  EXPECT_EQ(look->leftHand, nullptr);
  EXPECT_EQ(look->lookingPos, (Vec3{0, 0, 0}));
}

TEST_F(Body, EquipmentShowsOneModelAndTakesItsHandTargets) {
  look->ChangeEquipment(5);  // wheel: both hands
  std::vector<bool> expect(look->objects.size(), false);
  expect[5] = true;
  EXPECT_EQ(Shown(), expect);
  EXPECT_EQ(look->leftHand, look->leftHands[5]);
  EXPECT_EQ(look->rightHand, look->rightHands[5]);
  // The goals are written by the IK pass during a step, not by ChangeEquipment, so they can only
  // be checked after stepping.
  world.Step(0.02);
  const IKGoalState& l = anim->ikGoal(AvatarIKGoal::LeftHand);
  EXPECT_EQ(l.positionWeight, 1);
  EXPECT_EQ(l.rotationWeight, 1);
  EXPECT_LT(Distance(l.position, look->leftHands[5]->position()), 1e-5f);

  look->ChangeEquipment(6);  // key: no left-hand entry, so the left hand stays on the wheel's
  expect[5] = false;
  expect[6] = true;
  EXPECT_EQ(Shown(), expect);
  EXPECT_EQ(look->leftHand, look->leftHands[5]);
  EXPECT_EQ(look->rightHand, look->rightHands[6]);
  EXPECT_EQ(look->lastEquipment, 6);
}

// Id 4 is handled apart from the held models. After 2 and then 4 both are visible, lastEquipment
// is still 2 and the hands keep the targets of 2. The -1 that follows hides 2 and leaves 4 on.
TEST_F(Body, JacketEntryIsShownAloneAndNeverHiddenByChanges) {
  look->ChangeEquipment(2);
  Transform* left = look->leftHand.get();
  look->ChangeEquipment(4);
  EXPECT_TRUE(Held(4)->activeSelf());
  EXPECT_TRUE(Held(2)->activeSelf());
  EXPECT_EQ(look->lastEquipment, 2);
  EXPECT_EQ(look->leftHand, left);
  look->ChangeEquipment(-1);
  EXPECT_TRUE(Held(4)->activeSelf());
  EXPECT_FALSE(Held(2)->activeSelf());
}

TEST_F(Body, EmptyHandsClearTargetsAndZeroTheHandWeights) {
  look->ChangeEquipment(1);
  world.Step(0.02);
  // Seeing the weight at 1 first proves that the zeros checked below come from emptying the hands
  // and are not just the starting values.
  ASSERT_EQ(anim->ikGoal(AvatarIKGoal::RightHand).positionWeight, 1);
  look->ChangeEquipment(-1);
  EXPECT_EQ(look->leftHand, nullptr);
  EXPECT_EQ(look->rightHand, nullptr);
  for (std::size_t i = 0; i < look->objects.size(); ++i) {
    // Slot 4 is left out because a change of equipment does not hide it, and empty slots have
    // nothing to check.
    if (Held(i) && i != 4) {
      EXPECT_FALSE(Held(i)->activeSelf()) << i;
    }
  }
  world.Step(0.02);
  for (AvatarIKGoal g : {AvatarIKGoal::LeftHand, AvatarIKGoal::RightHand}) {
    EXPECT_EQ(anim->ikGoal(g).positionWeight, 0);
    EXPECT_EQ(anim->ikGoal(g).rotationWeight, 0);
  }
}

TEST_F(Body, IdsThatNameNoHeldModelChangeNothing) {
  look->ChangeEquipment(3);
  Transform* l = look->leftHand.get();
  std::vector<bool> before = Shown();
  // The ids sit on the edges of the valid range: size() is the first index past the end, and -2 is
  // the first value below -1, which stands for empty hands.
  for (int id : {40, static_cast<int>(look->objects.size()), -2, INT32_MIN}) {
    SCOPED_TRACE(id);
    look->ChangeEquipment(id);
    EXPECT_EQ(Shown(), before);
    EXPECT_EQ(look->leftHand, l);
    EXPECT_EQ(look->lastEquipment, 3);
  }
  // The hand weight must survive a step too, which shows that a refused id did not quietly clear
  // the target either.
  world.Step(0.02);
  EXPECT_EQ(anim->ikGoal(AvatarIKGoal::LeftHand).positionWeight, 1);
}

TEST_F(Body, NoIkLeavesTheGoalsAsTheyWere) {
  look->lookingPos = {1, 2, 3};
  world.Step(0.02);
  EXPECT_EQ(anim->lookAt().position, (Vec3{1, 2, 3}));
  EXPECT_FLOAT_EQ(anim->lookAt().weight, 0.5f);
  EXPECT_FLOAT_EQ(anim->lookAt().bodyWeight, 0.5f);
  EXPECT_FLOAT_EQ(anim->lookAt().eyesWeight, 0.5f);
  // While IK is off the animator keeps its last look-at point, (1, 2, 3), although lookingPos has
  // moved on to (9, 9, 9). The new point arrives with the first step after MoveOn.
  look->MoveOff();
  look->lookingPos = {9, 9, 9};
  world.Step(0.02);
  EXPECT_EQ(anim->lookAt().position, (Vec3{1, 2, 3}));
  look->MoveOn();
  world.Step(0.02);
  EXPECT_EQ(anim->lookAt().position, (Vec3{9, 9, 9}));
}

TEST_F(Body, HealingDoneHealsTheLocalPlayerOnlyCloserThanFiveMetres) {
  struct Case {
    float distance;
    float health;
  };
  // The limit itself is outside: at 5.0 the health stays 50, at 4.99 it goes up to 100.
  for (Case c : {Case{5.0f, 50}, Case{4.99f, 100}, Case{0.0f, 100}, Case{12.0f, 50}}) {
    SCOPED_TRACE(c.distance);
    GameObject* other = world.Instantiate("Player");
    // HealingDone heals whoever the hub names as the local player, not the avatar whose body plays
    // the animation, so the second avatar is registered here.
    field.hub->ourPlayer = other;
    Health& h = *other->GetComponent<Health>();
    h.health = 50;
    // The distance is measured from the body model, which need not sit at the avatar's root, so
    // the other player is placed relative to the model.
    Vec3 body = look->transform().position();
    other->transform().SetPosition(body + Vec3{0, 0, c.distance});
    look->HealingDone();
    EXPECT_FLOAT_EQ(h.health, c.health);
    // Each case works on a fresh avatar; the old one is removed and a step run so that it cannot
    // affect the next case.
    world.Destroy(*other);
    world.Step(0.02);
  }
  field.hub->ourPlayer = nullptr;
  look->HealingDone();  // no local avatar: nobody to heal
}

TEST_F(Body, FootstepsComeFromTheWalkCycleWithClipsFromTheList) {
  anim->SetFloat("Y", 1);
  AudioSource& as = *look->_as;
  std::set<const AudioClip*> heard;
  // The serial changes with every play, so two steps in a row with the same clip still count as
  // two, which comparing clips would miss.
  uint64_t serial = as.playSerial();
  int plays = 0;
  // 200 frames of 0.02 s make 4 s. At two steps a second that is 8, and the bounds below allow one
  // either way for where in the cycle the window begins and ends.
  for (int f = 0; f < 200; ++f) {
    world.Step(0.02);
    if (as.playSerial() != serial) {
      serial = as.playSerial();
      ++plays;
      heard.insert(as.clip.get());
    }
  }
  EXPECT_GE(plays, 7);  // two steps a second for four seconds
  EXPECT_LE(plays, 9);
  for (const AudioClip* c : heard) {
    bool listed = false;
    for (auto& f : look->footstepSounds) listed |= f.get() == c;
    EXPECT_TRUE(listed);
  }
  // At least two different clips must be heard, otherwise a choice stuck on one entry of the list
  // would pass.
  EXPECT_GE(heard.size(), 2u);
}

TEST_F(Body, DownFlagTakesTheBodyDownAndBack) {
  anim->SetBool("Down", true);
  world.Step(0.02);
  EXPECT_EQ(anim->currentState(), "Down");
  anim->SetBool("Down", false);
  world.Step(0.02);
  EXPECT_EQ(anim->currentState(), "Locomotion");
  anim->Play("Dying");
  anim->SetBool("Down", true);
  // 80 frames are 1.6 s, just longer than the clip, so Dying has run out and the flag set during
  // it has led on to Down.
  for (int f = 0; f < 80; ++f) world.Step(0.02);  // Dying lasts 1.5 s
  EXPECT_EQ(anim->currentState(), "Down");
}

TEST(ControllerData, BrokenDocumentsNameTheirFault) {
  struct Case {
    const char* json;
    const char* fault;
  };
  // Each document breaks a single rule. For example, the key times 0.5 and then 0.2 run backwards,
  // and the last text is cut off in mid-object, so the parser can only point to a line.
  const Case cases[] = {
      {R"({"name": "A", "states": [{"name": "S", "clip": "C"}]})", "unknown clip 'C'"},
      {R"({"name": "A", "colour": 1})", "unknown key 'colour'"},
      {R"({"name": "A", "clips": [{"name": "C", "length": 0}]})", "must be above 0"},
      {R"({"name": "A", "clips": [{"name": "C", "events": [{"time": 2, "function": "F"}]}]})",
       "outside the clip"},
      {R"({"name": "A", "params": [{"name": "P", "type": "double"}]})", "expected float"},
      {R"({"name": "A", "clips": [{"name": "C"}], "states": [{"name": "S", "clip": "C"}],
          "transitions": [{"to": "S", "conditions": [{"param": "Q", "op": "if"}]}]})",
       "unknown parameter 'Q'"},
      {R"({"name": "A", "clips": [{"name": "C", "tracks": [{"bone": "B",
          "keys": [[0.5, [0, 0, 0]], [0.2, [0, 0, 0]]]}]}]})",
       "times must increase"},
      {R"({"name": "A", )", "line"},
  };
  for (const Case& c : cases) {
    // A new string per case keeps the message of an earlier failure from satisfying the search
    // below.
    std::string error;
    EXPECT_EQ(ParseAnimatorController(c.json, error), nullptr) << c.json;
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
  }
}

TEST(ControllerData, TheAvatarsControllerHasTheStatesOthersPlay) {
  // The shipped file is parsed directly, so a mistake in it shows up here with the parser's own
  // message instead of as a missing avatar elsewhere.
  std::string error;
  auto c = ParseAnimatorController(PlayerContentFile("player_animator.json"), error);
  ASSERT_NE(c, nullptr) << error;
  // PlayAnim sends state names as plain strings, so the compiler cannot notice when a state is
  // renamed in the data.
  for (const char* s : {"Locomotion", "Dying", "Down", "Saving", "GetHit"})
    EXPECT_NE(c->FindState(s), nullptr) << s;
  EXPECT_TRUE(c->ikPass);
}

TEST(TemplateData, OwnerOnlyScriptsMustNameAKnownTypeOnTheirObject) {
  auto types = std::make_shared<TypeRegistry>();
  RegisterAvatarTypes(*types);
  auto assets = std::make_shared<Assets>();
  struct Case {
    const char* scripts;
    const char* fault;
  };
  // The cases fail at different stages: a type that is not allowed, a path that leads nowhere, an
  // allowed type that the object does not carry, and an entry that is no object at all.
  const Case cases[] = {
      {R"([{"object": ".", "type": "Weather"}])", "'Weather' is no owner-only script type"},
      {R"([{"object": "Nowhere", "type": "PlayerMove"}])", "no object at 'Nowhere'"},
      {R"([{"object": ".", "type": "FirstPersonController"}])", "has no FirstPersonController"},
      {R"(["."])", "expected {"},
  };
  for (const Case& c : cases) {
    // Apart from the scripts list the template is valid, so the error can only come from the case
    // being tried.
    std::string doc =
        std::string(R"({"name": "P", "components": [{"type": "PlayerMove"}, {"type": "Animator"},
        {"type": "PlayerSEtup", "playerAnim": ".", "camObj": ".", "gunObjects": ".",
         "scripts": )") +
        c.scripts + "}]}";
    Data d;
    std::string why;
    // The text must parse as data, because the fault has to be found while building, where types
    // and objects are known.
    ASSERT_TRUE(ParseData(doc, d, why)) << why;
    World w;
    LoadError err;
    EXPECT_TRUE(BuildFromData(w, d, *types, *assets, err).empty());
    EXPECT_NE(err.Text().find(c.fault), std::string::npos) << err.Text();
    EXPECT_NE(err.Text().find("PlayerSEtup.scripts"), std::string::npos) << err.Text();
  }
}

TEST(SetUpData, AMissingStartPointStopsTheOwnersSetUpWithAnError) {
  // This world gets physics and a hub but no playing field, so there is no start point. The log is
  // captured to be searched below.
  World w(WorldOptions{.name = "nostart", .content = SharedPlayerContent(), .captureLog = true});
  Physics::Install(w);
  w.SetInstance(&w.CreateObject("GameHub").AddComponent<GameHub>());
  GameObject* p = w.Instantiate("Player");
  ASSERT_NE(p, nullptr);
  w.Step(0.02);
  EXPECT_TRUE(w.log().Contains("no 'GameStartPoint'"));
  // A finished set-up leaves GunObjects under FirstPersonCharacter. Finding it still directly
  // under the root shows that set-up stopped before moving it.
  EXPECT_EQ(p->GetComponent<PlayerSEtup>()->gunObjects->transform().parent(), &p->transform());
}

TEST(PlayerMoveTest, KeysMoveEighteenUnitsASecondAndTheMouseTurns) {
  struct Case {
    std::vector<KeyCode> keys;
    Vec3 perSecond;
  };
  const Case cases[] = {
      {{KeyCode::W}, {0, 0, 18}},
      {{KeyCode::S}, {0, 0, -18}},
      {{KeyCode::W, KeyCode::S}, {0, 0, 18}},  // W wins
      {{KeyCode::A}, {-18, 0, 0}},
      {{KeyCode::A, KeyCode::D}, {-18, 0, 0}},  // A wins
      {{KeyCode::D, KeyCode::W}, {18, 0, 18}},
  };
  // Every case has its own world, so the object starts at the origin with no key left held. 50
  // frames of 0.02 s make one second, and the position then equals the speed. Diagonals are not
  // scaled down: D with W gives 18 on both axes.
  for (const Case& c : cases) {
    World w;
    ScriptedInput in;
    Input::Of(w).AddSource(&in);
    GameObject& o = w.CreateObject("Free");
    o.AddComponent<PlayerMove>();
    for (KeyCode k : c.keys) in.HoldKey(k);
    for (int f = 0; f < 50; ++f) w.Step(0.02);
    Vec3 p = o.transform().position();
    EXPECT_NEAR(p.x, c.perSecond.x, 1e-3f);
    EXPECT_NEAR(p.z, c.perSecond.z, 1e-3f);
  }
  World w;
  ScriptedInput in;
  Input::Of(w).AddSource(&in);
  GameObject& o = w.CreateObject("Free");
  PlayerMove& m = o.AddComponent<PlayerMove>();
  in.SetAxis("Mouse X", 3);
  for (int f = 0; f < 30; ++f) w.Step(0.02);
  // mouseY keeps the latest "Mouse X" reading, not a sum. The turn does add up, by 3 degrees a
  // frame whatever the frame time: 30 frames give 90.
  EXPECT_FLOAT_EQ(m.mouseY, 3);
  EXPECT_NEAR(o.transform().localEulerAngles().y, 90, 1e-2f);
}

}  // namespace
}  // namespace sb::test
