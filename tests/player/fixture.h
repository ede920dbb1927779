// Worlds with real physics, scripted input, the real "Player" template and the shipped valley,
// alone or in a room.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/content.h"
#include "content/player_content.h"
#include "content/valley.h"
#include "net/game_hub.h"
#include "platform/input.h"
#include "platform/physics.h"
#include "player/first_person_controller.h"
#include "player/player_animator.h"
#include "player/player_setup.h"
#include "tests/service/sim.h"

namespace sb::test {

inline std::shared_ptr<Content> SharedPlayerContent() {
  static std::shared_ptr<Content> content = PlayerContent();
  return content;
}

// The shipped playing field, parsed once for the whole test program.
inline void BuildPlayingField(World& w) {
  static const Content::SceneBuilder field = PlayingField();
  field(w);
}

// The room server's policy for the avatar's template and calls, as the shipped config has it.
inline server::ServerConfig PlayerConfig() {
  server::ServerConfig c = TestConfig();
  using server::Who;
  for (const char* name : {"AnimStateChanged", "PlayAnim", "ChangeEquipment", "SyncBody",
                           "FireParticle", "SyncCustomVisualObjects"})
    c.remoteCalls[name] = {Who::Owner, Who::Nobody, false};
  c.remoteCalls["ApplyDamage"] = {Who::Anyone, Who::Anyone, false};
  return c;
}

// Records the animation-state calls an avatar receives, in order.
class AnimLog : public Component {
 public:
  std::vector<std::pair<int, int>> calls;
  void Awake() override { HandleMessage("AnimStateChanged", &AnimLog::AnimStateChanged); }
  void AnimStateChanged(int32_t id, int32_t value) { calls.emplace_back(id, value); }
  std::vector<std::pair<int, int>> Take() { return std::exchange(calls, {}); }
};

// The shipped valley, unchanged, around the avatar: its ground, start point, items and impact
// pool, plus the hub's fields (the hub itself stays inactive, so it never starts a match of its
// own). With `feetAbove` the start point is lifted so that an avatar placed there has its feet
// that high above the ground under it, for tests of falls.
struct Field {
  std::unique_ptr<ScriptedInput> input = std::make_unique<ScriptedInput>();
  GameHub* hub = nullptr;
  GameObject* start = nullptr;

  void Prepare(World& w, std::optional<float> feetAbove = std::nullopt) {
    Physics::Install(w);
    Input::Of(w).AddSource(input.get());
    BuildPlayingField(w);
    start = w.Find("GameStartPoint");
    ASSERT_NE(start, nullptr);
    if (feetAbove) {
      Vec3 p = start->transform().position();
      ASSERT_TRUE(w.FindObjectOfType<Ground>()->HeightAt(p.x, p.z, p.y));
      p.y += 0.9f + *feetAbove;  // the capsule's middle, half its height above the feet
      start->transform().SetPosition(p);
    }
    GameObject& hubObject = w.CreateObject("GameHub");
    hubObject.SetActive(false);
    hub = &hubObject.AddComponent<GameHub>();
    w.SetInstance(hub);
  }
};

// A room of `n` clients on the real server over the in-memory transport, each with its field.
struct Room {
  Sim sim;
  std::vector<Field> fields;

  explicit Room(int n, std::optional<float> feetAbove = std::nullopt,
                server::ServerConfig config = PlayerConfig())
      : sim(n, std::move(config), SharedPlayerContent()), fields(n) {
    for (int i = 0; i < n; ++i) fields[i].Prepare(sim.world(i), feetAbove);
    sim.Gather(n);
  }
  World& world(int i) { return sim.world(i); }
  ScriptedInput& input(int i) { return *fields[i].input; }
  // Creates client i's own avatar as the hub does, and lets it start everywhere.
  GameObject* Spawn(int i) {
    GameObject* p = Network::Get(world(i))->Instantiate("Player", {}, {});
    fields[i].hub->ourPlayer = p;
    return p;
  }
  // The copy of client `owner`'s avatar in client `on`'s world.
  GameObject* Copy(int owner, int on) {
    GameObject* own = fields[owner].hub->ourPlayer.get();
    if (!own) return nullptr;
    int viewId = own->GetComponent<NetworkIdentity>()->viewId;
    NetworkIdentity* id = Network::Get(world(on))->FindIdentity(viewId);
    return id ? &id->gameObject() : nullptr;
  }
  bool Until(const std::function<bool()>& f, double s = 3) { return sim.Until(f, s); }
  void Step(int frames = 1) { sim.Step(frames); }
};

inline FirstPersonController& Fpc(GameObject* p) {
  return *p->GetComponent<FirstPersonController>();
}
inline Animator& Body(GameObject* p) {
  return *p->transform().Find("Model")->gameObject().GetComponent<Animator>();
}
inline PlayerAnimator& BodyLook(GameObject* p) {
  return *p->transform().Find("Model")->gameObject().GetComponent<PlayerAnimator>();
}

}  // namespace sb::test
