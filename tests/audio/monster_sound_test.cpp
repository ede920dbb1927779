// The shipped monsters are heard where they hunt from: each kind's sound, played by its own
// animation hook on its own source, still sounds loud, and from its side, at the edge of its
// perception volume.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "content/content.h"
#include "engine/audio/openal.h"
#include "platform/audio.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/render.h"

namespace sb {
namespace {

double Rms(const std::vector<float>& stereo, int channel) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = std::size_t(channel); i < stereo.size(); i += 2, ++n)
    sum += double(stereo[i]) * stereo[i];
  return n ? std::sqrt(sum / double(n)) : 0;
}

struct Heard {
  double left = 0, right = 0;
  float perception = 0;
};

// One world with the listener at the origin looking along +z, and the monster `distance`
// metres to its left (or at its perception radius when `distance` is negative), playing the
// hook `event` once. Worlds with the same seed pick the same footstep clip.
Heard Listen(const std::string& kind, const std::string& event, float distance, bool& skipped) {
  World w(WorldOptions{.name = "monster sound",
                       .seed = 7,
                       .content = GameContent(),
                       .echoLog = false,
                       .captureLog = true});
  GameObject& ear = w.CreateObject("Main Camera");
  ear.SetTag("MainCamera");
  ear.AddComponent<Camera>();
  ear.AddComponent<AudioListener>();
  ear.transform().SetPosition({0, 1.6f, 0});
  std::string error;
  AlAudio* al =
      AlAudio::Attach(w, {.mode = AlOptions::Mode::Loopback, .loopbackRate = 44100}, error);
  Heard h;
  skipped = !al;
  if (!al) return h;
  GameObject* m = w.Instantiate(kind, {0, 0, 0}, {});
  if (!m) throw std::runtime_error("no template " + kind);
  m->GetComponent<NetworkIdentity>()->viewId = 900;
  Transform* vision = m->transform().Find("Vision");
  if (!vision || !vision->gameObject().GetComponent<SphereCollider>())
    throw std::runtime_error(kind + " has no perception sphere");
  h.perception = vision->gameObject().GetComponent<SphereCollider>()->radius;
  const float d = distance < 0 ? h.perception : distance;
  m->transform().SetPosition({-d, 0, 0});
  w.Step(0.02);
  m->SendMessage(event);
  w.Step(0.02);  // the frame hands the sound to the device
  std::vector<float> out;
  al->RenderLoopback(44100 / 2, out);
  h.left = Rms(out, 0);
  h.right = Rms(out, 1);
  return h;
}

TEST(MonsterSound, EveryKindIsHeardLoudAndFromItsSideAtTheEdgeOfItsPerception) {
  struct Case {
    const char* kind;
    const char* event;  // the animation hook its walk, run or strike calls
  } cases[] = {{"SmallMutant", "PlayFootstep"},
               {"RinoMonster", "PlayFootstep"},
               {"SxiEyes", "PlayFootstep"},
               {"Vladimir", "PlayAttackSound"}};  // it never walks: its strike is its sound
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    bool skipped = false;
    const Heard near = Listen(c.kind, c.event, 2, skipped);
    if (skipped) GTEST_SKIP() << "no OpenAL loopback device";
    const Heard far = Listen(c.kind, c.event, -1, skipped);
    ASSERT_GT(near.left, 0.01) << "the sound plays at all";
    // At the distance it hunts from, the sound keeps most of its loudness...
    EXPECT_GE(far.left / near.left, 0.7)
        << "at " << far.perception << " m: " << far.left << " against " << near.left;
    // ...and comes from where the monster is.
    EXPECT_GT(far.left, far.right * 1.5) << "left " << far.left << " right " << far.right;
  }
}

}  // namespace
}  // namespace sb
