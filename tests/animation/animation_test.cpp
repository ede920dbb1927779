// Animators: parameters, states, transitions, events, poses and IK; the clip player.
#include <gtest/gtest.h>

#include "platform/animation.h"

namespace sb {
namespace {

// An event pairs a time in seconds with the message to send; a track pairs a child's path with
// timed Euler angles.
std::shared_ptr<AnimationClip> Clip(std::string name, float length, bool loop,
                                    std::vector<AnimationEvent> events = {},
                                    std::vector<BoneTrack> tracks = {}) {
  auto c = std::make_shared<AnimationClip>();
  c->name = std::move(name);
  c->length = length;
  c->loop = loop;
  c->events = std::move(events);
  c->tracks = std::move(tracks);
  return c;
}

// A small body controller: legs blended by X and Y, going down, being revived, getting hit.
std::shared_ptr<AnimatorController> Body() {
  auto c = std::make_shared<AnimatorController>();
  c->name = "body";
  c->params = {{"X", ParamType::Float},
               {"Y", ParamType::Float},
               {"Down", ParamType::Bool},
               {"State", ParamType::Int},
               {"Hit", ParamType::Trigger}};
  c->clips["idle"] = Clip("idle", 2, true);
  // The path starts below the animator's object and must match the hierarchy built in SetUp. The
  // leg peaks at 40 degrees at 0.5 s, where the pose test looks.
  c->clips["walk"] = Clip("walk", 1, true, {{0.25f, "PlayFootstep"}, {0.75f, "PlayFootstep"}},
                          {{"Hips/Leg", {{0, {0, 0, 0}}, {0.5f, {40, 0, 0}}, {1, {0, 0, 0}}}}});
  c->clips["run"] = Clip("run", 0.5f, true, {{0.1f, "PlayFootstep"}});
  c->clips["dying"] = Clip("dying", 2, false);
  c->clips["down"] = Clip("down", 1, true);
  c->clips["saving"] = Clip("saving", 3, false, {{1.0f, "MoveOff"}, {3.0f, "HealingDone"}});
  c->clips["hit"] = Clip("hit", 0.5f, false);
  // The three clips differ only in their Y position, so Y alone chooses between idle at 0, walk at
  // 1 and run at 2.
  AnimatorState legs{.name = "Legs",
                     .blend = {{"idle", 0, 0}, {"walk", 0, 1}, {"run", 0, 2}},
                     .blendX = "X",
                     .blendY = "Y"};
  // Legs stands first, and the tests expect it as the state an animator starts in.
  c->states = {legs,
               {.name = "Dying", .clip = "dying"},
               {.name = "Down", .clip = "down"},
               {.name = "Saving", .clip = "saving"},
               {.name = "GetHit", .clip = "hit"}};
  // An exitTime of 1.0 means one whole clip, not one second: Dying lasts 2 seconds before Down
  // follows. An empty `from` matches whichever state is playing. The order matters to the
  // broken-controller cases, which change states and transitions by index.
  c->transitions = {
      {.from = "Dying", .to = "Down", .exitTime = 1.0f},
      {.from = "Down", .to = "Legs", .conditions = {{"Down", CondOp::IfNot}}},
      {.from = "", .to = "GetHit", .conditions = {{"Hit", CondOp::If}}},
      {.from = "GetHit", .to = "Legs", .exitTime = 1.0f},
      {.from = "Saving", .to = "Legs", .exitTime = 1.0f},
  };
  c->ikPass = true;
  return c;
}

// Counts the entry points the clips call.
class Receiver : public Component {
 public:
  // Clip events reach a component by message name, so each name used in Body has to be bound here.
  Receiver() {
    HandleMessage("PlayFootstep", &Receiver::PlayFootstep);
    HandleMessage("MoveOff", &Receiver::MoveOff);
    HandleMessage("HealingDone", &Receiver::HealingDone);
  }
  void PlayFootstep() { ++footsteps; }
  void MoveOff() {
    ++moveOff;
    // Changes the state from inside an event, while the animator is still working through the old
    // clip.
    if (switchOnMoveOff) GetComponent<Animator>()->Play("Legs");
  }
  void HealingDone() { ++healed; }
  void OnAnimatorIK(int) override {
    ++ikPasses;
    auto* a = GetComponent<Animator>();
    a->SetLookAtWeight(0.5f, 0.5f, 0.5f, 0.5f);
    a->SetLookAtPosition(lookAt);
    a->SetIKPosition(AvatarIKGoal::RightHand, handGoal);
    a->SetIKPositionWeight(AvatarIKGoal::RightHand, 1);
  }
  int footsteps = 0, moveOff = 0, healed = 0, ikPasses = 0;
  bool switchOnMoveOff = false;
  Vec3 lookAt{0, 1.6f, 10};
  Vec3 handGoal{0.3f, 1.2f, 0.5f};
};

struct AnimatorTest : ::testing::Test {
  // The log is captured instead of echoed, so tests can count its lines.
  World w{{.echoLog = false, .captureLog = true}};
  GameObject* model = nullptr;
  Animator* anim = nullptr;
  Receiver* recv = nullptr;
  Transform* leg = nullptr;
  Transform* hand = nullptr;

  void SetUp() override {
    w.Build([&] {
      model = &w.CreateObject("Model");
      GameObject& hips = w.CreateObject("Hips", model);
      leg = &w.CreateObject("Leg", &hips).transform();
      hand = &w.CreateObject("HandR", model).transform();
      anim = &model->AddComponent<Animator>();
      anim->controller = Body();
      anim->rightHandBone = "HandR";
      recv = &model->AddComponent<Receiver>();
    });
  }
  void Run(double seconds, double dt = 0.02) {
    // Rounding instead of truncating keeps the step count right when the division lands just below
    // a whole number: 1.96 / 0.02 must give 98 steps, not 97.
    for (int i = 0, n = static_cast<int>(std::llround(seconds / dt)); i < n; ++i) w.Step(dt);
  }
};

TEST_F(AnimatorTest, PlayingByNameSwitchesAtOnceAndIgnoresUnknownNames) {
  EXPECT_EQ(anim->currentState(), "Legs");
  Run(0.5);
  anim->Play("Dying");
  EXPECT_EQ(anim->currentState(), "Dying");
  EXPECT_EQ(anim->stateTime(), 0.0f);
  // An unknown name leaves the current state playing and writes one line to the log.
  anim->Play("Dancing");
  EXPECT_EQ(anim->currentState(), "Dying");
  EXPECT_EQ(w.log().Count("no state 'Dancing'"), 1u);
}

TEST_F(AnimatorTest, ParametersKeepTheirTypes) {
  anim->SetFloat("X", -1);
  anim->SetBool("Down", true);
  anim->SetInteger("State", 2);
  EXPECT_EQ(anim->GetFloat("X"), -1.0f);
  EXPECT_TRUE(anim->GetBool("Down"));
  EXPECT_EQ(anim->GetInteger("State"), 2);
  // Three bad calls make two errors: one for X, whose value stays at -1, and one for Speed, whose
  // second call adds none.
  anim->SetInteger("X", 3);  // wrong type
  anim->SetFloat("Speed", 1);
  anim->SetFloat("Speed", 2);
  EXPECT_EQ(anim->GetFloat("X"), -1.0f);
  EXPECT_EQ(w.log().ErrorCount(), 2u) << "one line per unknown name, not per call";
}

TEST_F(AnimatorTest, TransitionsFollowExitTimesConditionsAndTriggers) {
  anim->SetBool("Down", true);
  anim->Play("Dying");
  // 98 steps stop just short of the 2 second clip's end; the next 0.1 s carries the animator past
  // it.
  Run(1.96);
  EXPECT_EQ(anim->currentState(), "Dying");
  Run(0.1);
  EXPECT_EQ(anim->currentState(), "Down");
  Run(1.0);
  EXPECT_EQ(anim->currentState(), "Down") << "stays down while the flag holds";
  anim->SetBool("Down", false);
  Run(0.02);
  EXPECT_EQ(anim->currentState(), "Legs");

  anim->SetTrigger("Hit");
  Run(0.02);
  EXPECT_EQ(anim->currentState(), "GetHit");
  // Long enough for the 0.5 s hit clip to end. A trigger still set would pull Legs straight back
  // into GetHit, since that transition starts from any state.
  Run(0.6);
  EXPECT_EQ(anim->currentState(), "Legs") << "the trigger was used up";
}

TEST_F(AnimatorTest, EventsFireOnceEachTimeTheirMomentPasses) {
  anim->SetFloat("Y", 1);  // walking: two footsteps a second
  // Two loops of the 1 second walk, each with events at 0.25 and 0.75, make four footsteps.
  Run(2.0);
  EXPECT_EQ(recv->footsteps, 4);
  anim->SetFloat("Y", 2);  // running: two a second as well, from the heavier clip
  recv->footsteps = 0;
  Run(1.0);
  EXPECT_EQ(recv->footsteps, 2);

  anim->Play("Saving");
  // 149 steps pass MoveOff at 1.0 s but stop before HealingDone at 3.0 s; the two steps after that
  // reach 3.02 s.
  Run(2.98);
  EXPECT_EQ(recv->moveOff, 1);
  EXPECT_EQ(recv->healed, 0);
  Run(0.04);
  EXPECT_EQ(recv->healed, 1) << "the event at the clip's very end fires";
  // Saving has given way to Legs by now, so its end event must not come again.
  Run(2.0);
  EXPECT_EQ(recv->healed, 1);
}

TEST_F(AnimatorTest, ALongFrameFiresEveryEventItCrosses) {
  anim->SetFloat("Y", 1);
  w.Step(0.02);
  // Clears what the first step may have counted, so the check sees only the long advance.
  recv->footsteps = 0;
  // One call crosses three loops of the 1 second walk, with two events in each.
  anim->Advance(3.0f);
  EXPECT_EQ(recv->footsteps, 6);
}

TEST_F(AnimatorTest, AnEventThatSwitchesStateEndsTheOldStatesEvents) {
  recv->switchOnMoveOff = true;
  anim->Play("Saving");
  // MoveOff at 1.0 s plays Legs, so HealingDone at 3.0 s belongs to a state already left and must
  // be dropped, although the same advance reaches past it.
  anim->Advance(3.5f);  // crosses MoveOff and HealingDone in one go
  EXPECT_EQ(recv->moveOff, 1);
  EXPECT_EQ(recv->healed, 0);
  EXPECT_EQ(anim->currentState(), "Legs");
}

TEST_F(AnimatorTest, PoseFollowsTheClipAndIKMovesTheHand) {
  anim->SetFloat("Y", 1);
  Run(0.5);
  Vec3 e = leg->localEulerAngles();
  // On a straight line between the keys the leg turns 80 degrees a second, or 1.6 per step, so the
  // tolerance of 3 allows for being one step off the peak.
  EXPECT_NEAR(e.x, 40.0f, 3.0f) << "mid-stride";
  EXPECT_GT(recv->ikPasses, 0);
  EXPECT_EQ(anim->lookAt().position, recv->lookAt);
  EXPECT_EQ(anim->ikGoal(AvatarIKGoal::RightHand).positionWeight, 1.0f);
  // With a position weight of 1 the hand has to land on the goal itself, not part of the way
  // there.
  EXPECT_LT(Distance(hand->position(), recv->handGoal), 1e-4f);
}

TEST_F(AnimatorTest, ADisabledAnimatorStandsStill) {
  anim->SetFloat("Y", 1);
  anim->SetEnabled(false);
  Run(1.0);
  EXPECT_EQ(recv->footsteps, 0);
  EXPECT_EQ(recv->ikPasses, 0);
  anim->SetEnabled(true);
  // One second of walking gives two footsteps. Four would mean that the animator caught up on the
  // time it was disabled.
  Run(1.0);
  EXPECT_EQ(recv->footsteps, 2);
}

TEST(AnimatorController, BrokenControllersAreNamedAndRefused) {
  struct Case {
    const char* why;
    std::function<void(AnimatorController&)> breakIt;
  };
  // Each case spoils one reference in a valid controller, and `why` is a piece of the message
  // expected for it. Greater fails because "Down" is a bool, and as a blend axis "Down" fails
  // because it is no float.
  const Case cases[] = {
      {"unknown clip 'nope'", [](auto& c) { c.states[1].clip = "nope"; }},
      {"unknown state 'Flying'", [](auto& c) { c.transitions[0].to = "Flying"; }},
      {"unknown parameter 'Up'", [](auto& c) { c.transitions[1].conditions[0].param = "Up"; }},
      {"the wrong way", [](auto& c) { c.transitions[1].conditions[0].op = CondOp::Greater; }},
      {"no float parameter", [](auto& c) { c.states[0].blendX = "Down"; }},
  };
  for (const Case& k : cases) {
    // A fresh controller for each case, so that one breakage does not carry over into the next.
    auto c = Body();
    k.breakIt(*c);
    EXPECT_NE(c->Validate().find(k.why), std::string::npos) << c->Validate();
    World w({.echoLog = false, .captureLog = true});
    Animator* a = nullptr;
    w.Build([&] {
      a = &w.CreateObject("Model").AddComponent<Animator>();
      a->controller = c;
    });
    EXPECT_EQ(w.log().ErrorCount(), 1u);
    EXPECT_EQ(a->controller, nullptr);
    w.Step(0.02);  // and nothing breaks afterwards
  }
  // The untouched controller passes, which shows that the errors above come from the changes
  // alone.
  EXPECT_EQ(Body()->Validate(), "");
}

TEST(ClipAnimation, PlaysCrossFadesAndEnds) {
  World w({.echoLog = false, .captureLog = true});
  GameObject& launcher = w.CreateObject("flaregun");
  auto& recv = launcher.AddComponent<Receiver>();
  auto& anim = launcher.AddComponent<ClipAnimation>();
  // The event sits exactly at the end of the 0.5 s clip, where it could easily be missed or sent
  // twice.
  anim.clips = {Clip("Shoot", 0.5f, false, {{0.5f, "HealingDone"}}), Clip("Idle", 1, true)};
  EXPECT_TRUE(anim.Play("Shoot"));
  EXPECT_TRUE(anim.IsPlaying("Shoot"));
  // 24 steps reach 0.48 s, just inside the clip; the two single steps below take it to 0.52 s,
  // past the end.
  for (int i = 0; i < 24; ++i) w.Step(0.02);
  EXPECT_TRUE(anim.IsPlaying("Shoot"));
  w.Step(0.02);
  w.Step(0.02);
  EXPECT_FALSE(anim.isPlaying());
  EXPECT_EQ(recv.healed, 1) << "the end event fires once";
  EXPECT_TRUE(anim.CrossFade("Idle"));
  // Two seconds, twice the length of Idle, so the clip has to wrap round to be still playing.
  for (int i = 0; i < 100; ++i) w.Step(0.02);
  EXPECT_TRUE(anim.IsPlaying("Idle")) << "a looping clip keeps playing";
  // A failed Play returns false and must not stop the clip already running.
  EXPECT_FALSE(anim.Play("Missing"));
  EXPECT_TRUE(anim.IsPlaying("Idle"));
  EXPECT_EQ(w.log().Count("no clip 'Missing'"), 1u);
}

}  // namespace
}  // namespace sb
