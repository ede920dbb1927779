// Body temperature, the frost overlay and the campfires' zones in small worlds of their own (no
// network, no avatar template): the text, the per-frame steps at two frame rates, the ceiling,
// the cold limit, the frost amount and the pass's inputs, and who counts as near a fire.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/physics.h"
#include "platform/render.h"
#include "player/health.h"
#include "world/campfire.h"
#include "world/cold_system.h"
#include "world/frost_effect.h"

namespace sb {
namespace {

// The seed defaults to 1, so each test starts from the same seed unless it passes another, and the
// log is captured rather than echoed to the console.
std::unique_ptr<World> QuietWorld(uint64_t seed = 1) {
  return std::make_unique<World>(
      WorldOptions{.name = "cold", .seed = seed, .echoLog = false, .captureLog = true});
}

// A body with its temperature, the frost pass and the text it drives, as the avatar has them.
struct Body {
  // The world owns the object and its components. The pointers below only borrow from it and are
  // good for as long as this Body lives.
  std::unique_ptr<World> world = QuietWorld();
  ColdSystem* cold = nullptr;
  FrostEffect* frost = nullptr;
  TextMesh* text = nullptr;

  Body() {
    // The links from the temperature to the frost pass and the text are made inside the Build
    // callback, so they are in place before the first frame runs.
    world->Build([&] {
      GameObject& o = world->CreateObject("Body");
      cold = &o.AddComponent<ColdSystem>();
      frost = &o.AddComponent<FrostEffect>();
      text = &o.AddComponent<TextMesh>();
      cold->frost = frost;
      cold->visualText = text;
    });
  }
  // The default step of 0.01 s stands for 100 frames a second. One call to Step is one frame,
  // which matters because temperature changes by an amount per frame.
  void Frames(int n, double dt = 0.01) {
    for (int i = 0; i < n; ++i) world->Step(dt);
  }
};

TEST(TemperatureText, RoundsToTwoPlacesHalvesToEvenInItsShortestForm) {
  struct Case {
    float t;
    const char* text;
  } cases[] = {
      {-2, "T: -2\xC2\xB0"},        {-3.5f, "T: -3.5\xC2\xB0"},   {-2.1f, "T: -2.1\xC2\xB0"},
      {12, "T: 12\xC2\xB0"},        {12.25f, "T: 12.25\xC2\xB0"}, {-48.15f, "T: -48.15\xC2\xB0"},
      {0.125f, "T: 0.12\xC2\xB0"},  {0.375f, "T: 0.38\xC2\xB0"},  {-3.125f, "T: -3.12\xC2\xB0"},
      {-2.00025f, "T: -2\xC2\xB0"}, {-5.996f, "T: -6\xC2\xB0"},   {0, "T: 0\xC2\xB0"},
  };
  for (const Case& c : cases) EXPECT_EQ(TemperatureText(c.t), c.text) << c.t;
}

TEST(ColdSystem, TheFirstFrameShowsTheStartingTemperatureAndNoFrost) {
  Body b;
  EXPECT_FLOAT_EQ(b.frost->FrostAmount, 0.5f);  // the pass's own default, until the first frame
  b.Frames(1);
  EXPECT_EQ(b.text->text, "T: -2\xC2\xB0");  // the value before the frame's step
  EXPECT_FLOAT_EQ(b.cold->currentTemperature, -2.25f);
  EXPECT_EQ(b.frost->FrostAmount, 0.0f);  // -2.25 is not below -6
  // The first frame has also restarted the countdown to the next refresh of the text.
  EXPECT_GE(b.cold->updateTemperature, 1.0f);
  EXPECT_LE(b.cold->updateTemperature, 2.0f);
}

TEST(ColdSystem, TheTextIsRefreshedEveryOneOrTwoSeconds) {
  Body b;
  // The refreshes are found by watching the text change, so the value must differ at each one. At
  // 0.01 a frame it falls a whole degree a second, which two decimals show. Over 3000 frames it
  // goes from -2 to about -32, short of the cold limit at -48, where it would stand still and hide
  // refreshes.
  b.cold->decreaseTemperature = -0.01f;
  std::vector<double> refreshes;
  std::string last;
  const double dt = 0.01;
  for (int i = 0; i < 3000; ++i) {
    b.world->Step(dt);
    if (b.text->text != last) refreshes.push_back(b.world->time().time());
    last = b.text->text;
  }
  // 30 s with gaps of at most 2.02 s hold at least 15 refreshes, counting the one on the first
  // frame.
  ASSERT_GE(refreshes.size(), 15u);
  bool sawOne = false, sawTwo = false;
  for (std::size_t i = 1; i < refreshes.size(); ++i) {
    const double gap = refreshes[i] - refreshes[i - 1];
    EXPECT_GT(gap, 1.0 - 1e-6);
    // A countdown can only run out on a frame, so a gap may exceed the drawn time by up to two
    // frames.
    EXPECT_LE(gap, 2.0 + 2 * dt + 1e-6);
    sawOne |= gap < 1.5;
    sawTwo |= gap > 1.5;
  }
  EXPECT_TRUE(sawOne && sawTwo) << "the countdown is drawn from 1 and 2 seconds";
}

TEST(ColdSystem, BesideAFireItWarmsInStepsAndThenSitsExactlyAtTheCeiling) {
  Body b;
  b.cold->fireNearby = true;
  b.cold->currentTemperature = 11.5f;
  b.Frames(1);
  // 11.5 is below the ceiling of 12, so the full 0.75 is added and the value overshoots for one
  // frame.
  EXPECT_FLOAT_EQ(b.cold->currentTemperature, 12.25f);  // below the ceiling: one whole step
  b.Frames(1);
  EXPECT_EQ(b.cold->currentTemperature, 12.0f);  // at or above it: the ceiling itself
  b.Frames(5);
  EXPECT_EQ(b.cold->currentTemperature, 12.0f);
}

// The steps are amounts per frame: a second at 100 frames gives 100 steps, at 30 frames 30.
TEST(ColdSystem, EachStepIsAnAmountPerFrameWhateverTheFrameRate) {
  // A blizzard triples the cooling, with the jacket (-0.1 to -0.3) or without it (-0.25 to -0.75).
  // A fire gives 0.75 whatever else is set.
  struct Case {
    const char* name;
    bool jacket, storm, fire;
    float start, step;
  } cases[] = {
      {"open", false, false, false, -2, -0.25f},
      {"jacket", true, false, false, -2, -0.1f},
      {"blizzard", false, true, false, -2, -0.75f},
      {"jacket in a blizzard", true, true, false, -2, -0.3f},
      {"fire", false, false, true, -40, 0.75f},
      {"fire in a blizzard with the jacket", true, true, true, -40, 0.75f},
  };
  for (int fps : {100, 30}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(fps) + " frames a second");
      Body b;
      b.cold->wearingJacket = c.jacket;
      b.cold->snowStorm = c.storm;
      b.cold->fireNearby = c.fire;
      b.cold->currentTemperature = c.start;
      // That is 20 frames at 100 a second and 6 at 30, so the open case ends at -7 and at -3.5.
      // The coldest case ends at -17 and the warmest at -25, so neither the limit nor the ceiling
      // cuts a run short.
      const int frames = fps / 5;  // a fifth of a second
      b.Frames(frames, 1.0 / fps);
      EXPECT_NEAR(b.cold->currentTemperature, c.start + frames * c.step, 1e-4);
    }
  }
}

TEST(ColdSystem, CoolingStopsAtTheFirstStepPastTheLimitAndTheFrostCoversAll) {
  Body b;
  // -47.9 is still above the limit of -48, so one more whole step of -0.25 is taken. After that
  // the value is past the limit and stays put.
  b.cold->currentTemperature = -47.9f;
  b.Frames(1);
  EXPECT_FLOAT_EQ(b.cold->currentTemperature, -48.15f);
  b.Frames(10);
  EXPECT_FLOAT_EQ(b.cold->currentTemperature, -48.15f);
  EXPECT_GT(b.frost->FrostAmount, 1.0f);  // 48.15 / 48
  // The stored amount may pass 1; the value handed to the shader is held at 1.
  EXPECT_EQ(b.frost->BlendAmount(), 1.0f);
}

TEST(ColdSystem, TheFrostAmountIsTheTemperatureOverTheColdLimitBelowTheThreshold) {
  // The threshold is strict: -6 gives no frost, while -6.5 gives about 0.135 at once, so the frost
  // starts with a jump and not from zero.
  struct Case {
    float temperature, amount;
  } cases[] = {
      {-2, 0}, {-6, 0}, {-6.5f, 6.5f / 48}, {-12, 0.25f}, {-24, 0.5f}, {-48, 1}, {5, 0},
  };
  for (const Case& c : cases) {
    Body b;
    // Without cooling, the temperature set here is the very one the frost is worked out from in
    // that frame.
    b.cold->decreaseTemperature = 0;
    b.cold->currentTemperature = c.temperature;
    // The cases that expect 0 prove that the frame writes the zero and does not just leave the old
    // amount.
    b.frost->FrostAmount = 0.7f;  // whatever was set before
    b.Frames(1);
    EXPECT_FLOAT_EQ(b.frost->FrostAmount, c.amount) << c.temperature;
  }
  Body b;
  b.cold->decreaseTemperature = 0;
  b.cold->currentTemperature = -24;
  b.cold->coldTemperature = -30;  // the limit is also the divisor
  b.Frames(1);
  EXPECT_FLOAT_EQ(b.frost->FrostAmount, 0.8f);
}

TEST(ColdSystem, AtTheColdLimitItHurtsWhileHealthLastsAndAFireWinsOverTheCold) {
  Body b;
  // Health is added after the body was built, and the cold still finds it by the next frame.
  Health& h = b.cold->gameObject().AddComponent<Health>();
  h.health = 150;
  b.cold->currentTemperature = -48;
  b.Frames(1);
  // The cold takes 100 a frame at the limit, and -48 itself already counts as the limit.
  EXPECT_FLOAT_EQ(h.health, 50);
  b.Frames(1);
  EXPECT_FLOAT_EQ(h.health, -50);  // a copy nobody owns only sums; it is not clamped
  b.Frames(3);
  EXPECT_FLOAT_EQ(h.health, -50);  // at or below 0 the cold no longer hurts
  EXPECT_FLOAT_EQ(b.cold->currentTemperature, -48);

  h.health = 80;
  // The temperature is still at the limit when this frame begins, so the unchanged health shows
  // that the fire is considered before the harm.
  b.cold->fireNearby = true;
  b.Frames(1);
  EXPECT_FLOAT_EQ(h.health, 80);
  EXPECT_FLOAT_EQ(b.cold->currentTemperature, -47.25f);
}

// An amount of 0 lands on minFrost and 1 on maxFrost, and the result is then kept within 0..1.
// Bounds of 0.5 and 2 at amount 1 would give 2 and return 1; bounds of -1 and 0.5 at 0 would give
// -1 and return 0. A NaN amount counts as no frost.
TEST(FrostEffect, TheBlendAmountMapsTheFrostAmountBetweenItsBounds) {
  struct Case {
    float minFrost, maxFrost, amount, blend;
  } cases[] = {
      {0, 1, 0, 0},
      {0, 1, 0.5f, 0.5f},
      {0, 1, 1.2f, 1},
      {0, 1, -0.4f, 0},
      {0.2f, 0.8f, 0, 0.2f},
      {0.2f, 0.8f, 1, 0.8f},
      {0.2f, 0.8f, 0.5f, 0.5f},
      {0.5f, 2, 1, 1},
      {-1, 0.5f, 0, 0},
      {0, 1, std::numeric_limits<float>::quiet_NaN(), 0},
  };
  auto w = QuietWorld();
  FrostEffect& f = w->CreateObject("Camera").AddComponent<FrostEffect>();
  for (const Case& c : cases) {
    f.minFrost = c.minFrost;
    f.maxFrost = c.maxFrost;
    f.FrostAmount = c.amount;
    EXPECT_FLOAT_EQ(f.BlendAmount(), c.blend)
        << c.minFrost << ".." << c.maxFrost << " at " << c.amount;
  }
}

TEST(FrostEffect, EachPictureGoesThroughTheMaterialWithItsSixProperties) {
  auto w = QuietWorld();
  auto image = std::make_shared<const Texture>(procedural::FrostTexture(16, 1));
  auto normals = std::make_shared<const Texture>(procedural::FrostNormals(*image));
  FrostEffect* fx = nullptr;
  // The images are set inside the callback because the checks below read them back from the
  // material before any frame has run.
  w->Build([&] {
    fx = &w->CreateObject("Camera").AddComponent<FrostEffect>();
    fx->Frost = image;
    fx->FrostNormals = normals;
    fx->EdgeSharpness = 2;
    fx->seethroughness = 0.3f;
    fx->distortion = 0.05f;
  });
  ASSERT_TRUE(fx->material);
  EXPECT_EQ(fx->material->shader(), "Hidden/Frost");
  EXPECT_EQ(fx->material->GetTexture("_BlendTex"), image);
  EXPECT_EQ(fx->material->GetTexture("_BumpMap"), normals);
  for (float amount : {0.0f, 0.4f, 1.0f}) {
    fx->FrostAmount = amount;
    RenderImage source{64, 36}, destination{64, 36};
    // The pass is called directly, without a renderer. The destination records the source, the
    // material and the floats of the blit, which is what the checks read.
    fx->OnRenderImage(source, destination);
    EXPECT_EQ(destination.blitSource, &source);
    EXPECT_EQ(destination.blitMaterial, fx->material.get());
    const auto& f = destination.blitFloats;
    // The two textures stay on the material, and these four floats travel with each blit. Together
    // they are the six properties.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_FLOAT_EQ(f.at("_BlendAmount"), amount);
    EXPECT_FLOAT_EQ(f.at("_EdgeSharpness"), 2);
    EXPECT_FLOAT_EQ(f.at("_SeeThroughness"), 0.3f);
    EXPECT_FLOAT_EQ(f.at("_Distortion"), 0.05f);
  }
}

// A bare room: a fire's trigger zone, or two overlapping, and bodies walking through them.
struct Fires : ::testing::Test {
  std::unique_ptr<World> world = QuietWorld();
  Fires() { Physics::Install(*world); }

  // The sphere is a trigger, so it reports who enters and leaves without blocking them.
  GameObject& Zone(Vec3 at, float radius) {
    GameObject* o = nullptr;
    world->Build([&] {
      o = &world->CreateObject("Campfire zone");
      o->transform().SetPosition(at);
      auto& s = o->AddComponent<SphereCollider>();
      s.radius = radius;
      s.isTrigger = true;
      o->AddComponent<Campfire>();
    });
    return *o;
  }
  // The controller is what the zone's trigger detects, and the tag decides whether it counts.
  // Cooling is off, since these tests only look at fireNearby.
  ColdSystem& Walker(std::string tag, Vec3 at) {
    ColdSystem* c = nullptr;
    world->Build([&] {
      GameObject& o = world->CreateObject("Walker");
      o.SetTag(std::move(tag));
      o.transform().SetPosition(at);
      o.AddComponent<CharacterController>();
      c = &o.AddComponent<ColdSystem>();
      c->decreaseTemperature = 0;
    });
    return *c;
  }
  // The body is placed straight at the target, not moved along a path. The three steps let physics
  // notice the zones entered or left before the caller looks at the flag.
  void WalkTo(ColdSystem& c, Vec3 at) {
    c.transform().SetPosition(at);
    for (int i = 0; i < 3; ++i) world->Step(0.02);
  }
};

TEST_F(Fires, APlayerIsNearAFireWhileInsideItsZone) {
  Zone({0, 0, 0}, 4);
  ColdSystem& player = Walker("Player", {10, 0, 0});
  ColdSystem& other = Walker("Untagged", {10, 0, 5});
  WalkTo(player, {10, 0, 0});
  EXPECT_FALSE(player.fireNearby);
  WalkTo(player, {2, 0, 0});
  WalkTo(other, {0, 0, 2});
  EXPECT_TRUE(player.fireNearby);
  EXPECT_FALSE(other.fireNearby) << "only colliders tagged Player warm";
  WalkTo(player, {12, 0, 0});
  EXPECT_FALSE(player.fireNearby);
}

// The zones span x from -4 to 4 and from 1 to 9, so 2.5 lies in both and 7 only in the second. The
// flag is a single bool with no count of zones: leaving the first clears it, and standing on in
// the second does not set it again.
TEST_F(Fires, LeavingOneZoneClearsTheFlagEvenInsideAnother) {
  Zone({0, 0, 0}, 4);
  Zone({5, 0, 0}, 4);
  ColdSystem& player = Walker("Player", {-10, 0, 0});
  WalkTo(player, {-2, 0, 0});  // in the first
  EXPECT_TRUE(player.fireNearby);
  WalkTo(player, {2.5f, 0, 0});  // in both
  EXPECT_TRUE(player.fireNearby);
  WalkTo(player, {7, 0, 0});  // out of the first, still in the second
  EXPECT_FALSE(player.fireNearby);
}

}  // namespace
}  // namespace sb
