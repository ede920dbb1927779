// Monsters among players: client worlds on the room server over the in-memory transport, each
// with the real avatar and monster templates and the game's call policy. Until the valley is
// scene data these stand in a bare yard: a floor with navigation, the start point and the hub.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/snowbound-server/game_policy.h"
#include "content/monster_content.h"
#include "content/player_content.h"
#include "net/game_hub.h"
#include "platform/input.h"
#include "platform/navigation.h"
#include "platform/physics.h"
#include "player/health.h"
#include "player/monster_link.h"
#include "tests/service/sim.h"

namespace sb::test {

inline std::shared_ptr<Content> MonsterTestContent() {
  static std::shared_ptr<Content> content = [] {
    auto types = std::make_shared<TypeRegistry>();
    RegisterAvatarTypes(*types);
    RegisterMonsterContentTypes(*types);
    auto assets = std::make_shared<Assets>();
    AddPlayerAssets(*assets);
    AddMonsterAssets(*assets);
    auto c = std::make_shared<Content>();
    AddPlayerTemplate(*c, types, assets);
    AddMonsterTemplates(*c, types, assets);
    return c;
  }();
  return content;
}

inline server::ServerConfig GamePolicyConfig() {
  server::ServerConfig c = TestConfig();
  c.remoteCalls.clear();
  UseGamePolicy(c);
  return c;
}

// A bare yard: a 90 m floor the navigation is baked from, the start point and the hub.
struct Yard {
  std::unique_ptr<ScriptedInput> input = std::make_unique<ScriptedInput>();
  GameHub* hub = nullptr;

  void Prepare(World& w) {
    Physics::Install(w);
    NavigationSettings nav;
    nav.cellSize = 0.3f;
    nav.useCache = false;
    Navigation::Install(w, nav);
    Input::Of(w).AddSource(input.get());
    GameObject& ground = w.CreateObject("Ground");
    ground.transform().SetPosition({0, -0.5f, 0});
    ground.AddComponent<BoxCollider>().size = {90, 1, 90};
    w.CreateObject("GameStartPoint").transform().SetPosition({0, 0.95f, 0});
    GameObject& hubObject = w.CreateObject("GameHub");
    hubObject.SetActive(false);  // its fields only: it never starts a match of its own
    hub = &hubObject.AddComponent<GameHub>();
    w.SetInstance(hub);
  }
};

// `n` clients in one room (client 0 created it and is the master).
struct Hunt {
  Sim sim;
  std::vector<Yard> yards;
  int nextViewId = 300;

  explicit Hunt(int n) : sim(n, GamePolicyConfig(), MonsterTestContent()), yards(n) {
    for (int i = 0; i < n; ++i) yards[i].Prepare(sim.world(i));
    sim.Gather(n);
  }
  int size() const { return static_cast<int>(yards.size()); }
  World& world(int i) { return sim.world(i); }
  void Step(int frames = 1) { sim.Step(frames); }
  bool Until(const std::function<bool()>& f, double s = 3) { return sim.Until(f, s); }
  void RunFor(double seconds) { sim.harness.RunFor(seconds); }

  // Client i's own avatar, created as the hub does; waits until every client has its copy.
  GameObject* Spawn(int i) {
    GameObject* p = Network::Get(world(i))->Instantiate("Player", {}, {});
    yards[i].hub->ourPlayer = p;
    EXPECT_TRUE(Until([&] {
      for (int j = 0; j < size(); ++j)
        if (!Copy(i, j)) return false;
      return true;
    }));
    return p;
  }
  // The copy of client `owner`'s avatar in client `on`'s world.
  GameObject* Copy(int owner, int on) {
    GameObject* own = yards[owner].hub->ourPlayer.get();
    if (!own) return nullptr;
    NetworkIdentity* id =
        Network::Get(world(on))->FindIdentity(own->GetComponent<NetworkIdentity>()->viewId);
    return id ? &id->gameObject() : nullptr;
  }
  // Puts client i's avatar at `p` (its owner moves it; the others follow by the object sync).
  void Place(int i, Vec3 p) {
    yards[i].hub->ourPlayer->transform().SetPosition(p);
    Physics::SyncTransforms(world(i));
  }
  // A monster of `kind` built alike in every world, as the scene would, at `at`.
  std::vector<GameObject*> Monster(const std::string& kind, Vec3 at) {
    std::vector<GameObject*> out;
    int viewId = nextViewId++;
    for (int i = 0; i < size(); ++i) {
      GameObject* m = nullptr;
      world(i).Build([&] {
        m = world(i).Instantiate(kind, at, {});
        if (m) m->GetComponent<NetworkIdentity>()->viewId = viewId;
      });
      out.push_back(m);
    }
    return out;
  }
  // Errors any client logged (the tests expect none).
  std::vector<std::string> Errors() {
    std::vector<std::string> out;
    for (int i = 0; i < size(); ++i)
      for (const LogLine& l : world(i).log().lines())
        if (l.level == LogLevel::Error) out.push_back(std::to_string(i) + ": " + l.text);
    return out;
  }
};

inline Health& HealthOf(GameObject* o) {
  return *o->GetComponent<Health>();
}

}  // namespace sb::test
