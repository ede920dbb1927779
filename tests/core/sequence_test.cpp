// Timed sequences: game and real time, frames, fixed steps, nesting and stopping.
#include <gtest/gtest.h>

#include "engine/harness/harness.h"

namespace sb {
namespace {

// The sequences are member coroutines that reach their data through this component, so none may be
// resumed after it is destroyed.
class Timeline : public Component {
 public:
  std::vector<std::pair<std::string, double>> marks;
  void Mark(const std::string& what) { marks.emplace_back(what, world().time().time()); }

  Sequence GameWait(double s) {
    Mark("begin");
    co_await WaitSeconds{s};
    Mark("game");
  }
  Sequence RealWait(double s) {
    co_await WaitRealSeconds{s};
    Mark("real");
  }
  Sequence Frames(int n) {
    for (int i = 0; i < n; ++i) {
      co_await WaitFrame{};
      Mark("frame");
    }
  }
  Sequence Inner() {
    co_await WaitSeconds{0.1};
    Mark("inner");
  }
  Sequence Outer() {
    Mark("outer-begin");
    // Waiting on another sequence holds this one back until the inner one has ended.
    co_await Inner();
    Mark("outer-end");
  }
  Sequence DeactivatesItself() {
    Mark("before");
    // The body is still running here and goes on to the next co_await; being stopped means it is
    // never resumed from there, so "after" is never marked.
    gameObject().SetActive(false);
    co_await WaitFrame{};
    Mark("after");
  }
  Sequence Throws() {
    // The wait moves the throw out of StartSequence and into a later step.
    co_await WaitFrame{};
    throw std::runtime_error("boom");
  }
};

struct SequenceTest : ::testing::Test {
  // Must be declared before t, whose initializer uses it: members are initialized in the order of
  // declaration.
  World w;
  Timeline& t = w.CreateObject("t").AddComponent<Timeline>();
  int Count(const std::string& what) {
    return static_cast<int>(
        std::count_if(t.marks.begin(), t.marks.end(), [&](auto& m) { return m.first == what; }));
  }
  void Frames(int n, double dt = 0.02) {
    for (int i = 0; i < n; ++i) w.Step(dt);
  }
};

TEST_F(SequenceTest, RunsAtOnceUpToTheFirstWait) {
  // A sequence that is still waiting gets a nonzero id.
  EXPECT_NE(t.StartSequence(t.GameWait(1.0)), 0u);
  EXPECT_EQ(Count("begin"), 1);
  EXPECT_EQ(t.runningSequences(), 1u);
}

TEST_F(SequenceTest, GameTimeFollowsTheTimeScaleAndRealTimeDoesNot) {
  w.time().SetTimeScale(0.5f);
  t.StartSequence(t.GameWait(1.0));
  t.StartSequence(t.RealWait(1.0));
  Frames(50);  // one real second, half a game second
  EXPECT_EQ(Count("real"), 1);
  EXPECT_EQ(Count("game"), 0);
  // At half speed each frame adds 0.01 game seconds: after 99 frames the clock stands at 0.99, and
  // the hundredth completes the wait.
  Frames(49);
  EXPECT_EQ(Count("game"), 0);
  Frames(1);
  EXPECT_EQ(Count("game"), 1);
  EXPECT_EQ(t.runningSequences(), 0u);
}

TEST_F(SequenceTest, ZeroSecondsStillWaitsAFrame) {
  t.StartSequence(t.GameWait(0));
  EXPECT_EQ(Count("game"), 0);
  Frames(1);
  EXPECT_EQ(Count("game"), 1);
}

TEST_F(SequenceTest, WaitFrameResumesOncePerFrame) {
  t.StartSequence(t.Frames(3));
  Frames(2);
  EXPECT_EQ(Count("frame"), 2);
  // Only one mark is left to make; the sequence then ends and the other frames add nothing.
  Frames(5);
  EXPECT_EQ(Count("frame"), 3);
}

TEST_F(SequenceTest, NestedSequenceFinishesBeforeItsParentGoesOn) {
  t.StartSequence(t.Outer());
  EXPECT_EQ(Count("outer-begin"), 1);
  // Four frames of 0.02 s give 0.08 s, short of the inner wait of 0.1 s; the fifth reaches it.
  Frames(4);
  EXPECT_EQ(Count("inner"), 0);
  Frames(1);
  EXPECT_EQ(Count("inner"), 1);
  EXPECT_EQ(Count("outer-end"), 1) << "the parent continues in the same frame";
  EXPECT_EQ(t.runningSequences(), 0u);
}

TEST_F(SequenceTest, DeactivationStopsSequencesForGood) {
  t.StartSequence(t.GameWait(0.1));
  t.StartSequence(t.Frames(10));
  Frames(1);
  t.gameObject().SetActive(false);
  EXPECT_EQ(t.runningSequences(), 0u);
  // Reactivation does not revive stopped sequences. The one "frame" mark dates from before the
  // deactivation.
  t.gameObject().SetActive(true);
  Frames(20);
  EXPECT_EQ(Count("game"), 0);
  EXPECT_EQ(Count("frame"), 1);
}

TEST_F(SequenceTest, ASequenceThatDeactivatesItsObjectIsStopped) {
  // The sequence was stopped before StartSequence returned, so there is no id to hand out.
  EXPECT_EQ(t.StartSequence(t.DeactivatesItself()), 0u);
  EXPECT_EQ(t.runningSequences(), 0u);
  t.gameObject().SetActive(true);
  Frames(3);
  EXPECT_EQ(Count("after"), 0);
}

TEST_F(SequenceTest, CannotStartOnAnInactiveObject) {
  w.log().SetEcho(false);
  w.log().SetCapture(true);
  t.gameObject().SetActive(false);
  EXPECT_EQ(t.StartSequence(t.GameWait(1)), 0u);
  EXPECT_EQ(w.log().ErrorCount(), 1u);
}

TEST_F(SequenceTest, StopOneLeavesTheOthers) {
  SequenceId a = t.StartSequence(t.Frames(5));
  // Needs two frames of 0.02 s, so three are enough to show it was not stopped along with the
  // other.
  t.StartSequence(t.GameWait(0.04));
  t.StopSequence(a);
  Frames(3);
  EXPECT_EQ(Count("frame"), 0);
  EXPECT_EQ(Count("game"), 1);
}

TEST_F(SequenceTest, DestroyingTheOwnerEndsItsSequences) {
  t.StartSequence(t.Frames(100));
  // The component goes at the end of the first step, so t must not be used after that; only the
  // world is asked.
  w.Destroy(t.gameObject());
  Frames(2);  // under the sanitizers this also shows the frames were freed cleanly
  EXPECT_EQ(w.objectCount(), 0u);
}

TEST_F(SequenceTest, AnErrorInsideASequenceReachesTheFrame) {
  t.StartSequence(t.Throws());
  EXPECT_THROW(w.Step(0.02), std::runtime_error);
  // The sequence that threw is no longer counted as running, although the exception left Step
  // early.
  EXPECT_EQ(t.runningSequences(), 0u);
}

TEST(SequenceFixedStep, AdvancesOncePerPhysicsStep) {
  struct Bob : Component {
    int steps = 0;
    Sequence Run() {
      // Has no end of its own; it stops when the world destroys its component.
      for (;;) {
        co_await WaitFixedStep{};
        ++steps;
      }
    }
  };
  World w;
  Bob& b = w.CreateObject("b").AddComponent<Bob>();
  b.StartSequence(b.Run());
  // Ten frames of 0.05 s make 0.5 s, or 25 steps of 0.02 s. Resuming once a frame would give only
  // 10.
  for (int i = 0; i < 10; ++i) w.Step(0.05);  // 2.5 steps a frame
  EXPECT_EQ(b.steps, static_cast<int>(w.time().fixedStepCount()));
  EXPECT_EQ(b.steps, 25);
}

}  // namespace
}  // namespace sb
