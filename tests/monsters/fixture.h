// Monsters among players: client worlds on the room server over the in-memory transport, each
// with the real avatar and monster templates and the game's call policy, on the shipped valley
// with its monsters (or, for tests of the decision steps alone, in a bare yard).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/game-policy/game_policy.h"
#include "content/content.h"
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
  c.templates.clear();  // the game's own: the avatar, flares and thrown tanks
  UseGamePolicy(c);
  return c;
}

// Where a test world stands: the shipped valley with its monsters at their spawn points, or a
// bare yard (a 90 m floor) where a rule needs exact distances and nothing else around.
enum class Ground { Valley, Yard };

// The valley's navigation bake, made once for the whole test program in a cache of its own.
inline std::filesystem::path NavCache() {
  static const struct Cache {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("snowbound-monster-test-" + std::to_string(::getpid()));
    ~Cache() { std::filesystem::remove_all(dir); }
  } cache;
  return cache.dir;
}

// One client's ground, input and hub (the hub's fields only: it stays inactive, so it never
// starts a match of its own).
struct Yard {
  std::unique_ptr<ScriptedInput> input = std::make_unique<ScriptedInput>();
  GameHub* hub = nullptr;

  void Prepare(World& w, Ground ground) {
    Physics::Install(w);
    NavigationSettings nav;
    nav.cacheDir = NavCache();
    if (ground == Ground::Yard) nav.cellSize = 0.3f;
    Navigation::Install(w, nav);
    Input::Of(w).AddSource(input.get());
    if (ground == Ground::Valley) {
      static const Content::SceneBuilder field = PlayingField();
      w.Build([&] {
        field(w);
        PlaceMonsters(w);
      });
    } else {
      GameObject& floor = w.CreateObject("Ground");
      floor.transform().SetPosition({0, -0.5f, 0});
      floor.AddComponent<BoxCollider>().size = {90, 1, 90};
      w.CreateObject("GameStartPoint").transform().SetPosition({0, 0.95f, 0});
    }
    GameObject& hubObject = w.CreateObject("GameHub");
    hubObject.SetActive(false);
    hub = &hubObject.AddComponent<GameHub>();
    w.SetInstance(hub);
  }
};

// `n` clients in one room (client 0 created it and is the master).
struct Hunt {
  Sim sim;
  std::vector<Yard> yards;
  int nextViewId = 400;

  explicit Hunt(int n, Ground ground = Ground::Valley)
      : sim(n, GamePolicyConfig(), MonsterTestContent()), yards(n) {
    for (int i = 0; i < n; ++i) yards[i].Prepare(sim.world(i), ground);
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
  // The walkable point of the ground at (x, z): on the navigation mesh where there is one.
  Vec3 Spot(float x, float z, int on = 0) {
    World& w = world(on);
    Vec3 p{x, 0, z};
    RaycastHit hit;
    if (Physics::Raycast(w, {x, 400, z}, {0, -1, 0}, &hit, 800)) p.y = hit.point.y;
    NavMeshHit onMesh;
    if (Navigation::SamplePosition(w, p, &onMesh, 4)) p = onMesh.position;
    return p;
  }
  // Puts client i's avatar standing at (x, z) (its owner moves it; the others follow by the
  // object sync).
  void Place(int i, float x, float z) {
    Vec3 feet = Spot(x, z, i);
    yards[i].hub->ourPlayer->transform().SetPosition(feet + Vec3{0, 0.95f, 0});
    Physics::SyncTransforms(world(i));
  }
  // The valley's monster of `kind` in every world (placed at its spawn point).
  std::vector<GameObject*> Shipped(const std::string& kind) {
    std::vector<GameObject*> out;
    for (int i = 0; i < size(); ++i) {
      GameObject* spawn = world(i).Find("MonsterSpawns/" + kind);
      Transform* m = spawn ? spawn->transform().Find(kind) : nullptr;
      out.push_back(m ? &m->gameObject() : nullptr);
    }
    return out;
  }
  // Takes the valley's own monsters out of play, for a test that places its own.
  void RetireShipped() {
    for (std::string_view kind : kMonsterTemplates)
      for (GameObject* m : Shipped(std::string(kind)))
        if (m) m->SetActive(false);
  }
  // A monster of `kind` built alike in every world, as the scene would, standing at (x, z).
  std::vector<GameObject*> Monster(const std::string& kind, float x, float z) {
    std::vector<GameObject*> out;
    int viewId = nextViewId++;
    Vec3 at = Spot(x, z);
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
