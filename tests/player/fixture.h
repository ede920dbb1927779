// Worlds with real physics, scripted input and the real "Player" template, alone or in a room.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "content/player_content.h"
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

// What a playing field gives the avatar: flat ground, a start point and the hub.
struct Field {
  std::unique_ptr<ScriptedInput> input = std::make_unique<ScriptedInput>();
  GameHub* hub = nullptr;
  GameObject* start = nullptr;

  void Prepare(World& w, Vec3 startPoint = {0, 0.95f, 0}) {
    Physics::Install(w);
    Input::Of(w).AddSource(input.get());
    GameObject& ground = w.CreateObject("Ground");
    ground.transform().SetPosition({0, -0.5f, 0});
    ground.AddComponent<BoxCollider>().size = {400, 1, 400};
    start = &w.CreateObject("GameStartPoint");
    start->transform().SetPosition(startPoint);
    // The hub's fields only: it stays inactive, so it never starts a match of its own.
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

  explicit Room(int n, Vec3 startPoint = {0, 0.95f, 0},
                server::ServerConfig config = PlayerConfig())
      : sim(n, std::move(config), SharedPlayerContent()), fields(n) {
    for (int i = 0; i < n; ++i) fields[i].Prepare(sim.world(i), startPoint);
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
