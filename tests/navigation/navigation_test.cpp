#include <DetourNavMesh.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/core.h"
#include "platform/navigation.h"
#include "platform/physics.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

fs::path FreshDir() {
  static int n = 0;
  fs::path d = fs::temp_directory_path() /
               ("sb-nav-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::remove_all(d);
  return d;
}

// A 40 m square floor with a wall across its middle, open at both ends beyond |x| = 8.
void BuildYard(World& w) {
  auto box = [&](const char* name, Vec3 pos, Vec3 size) {
    auto& o = w.CreateObject(name);
    o.transform().SetPosition(pos);
    o.AddComponent<BoxCollider>().size = size;
    return &o;
  };
  box("floor", {0, -0.5f, 0}, {40, 1, 40});
  box("wall", {0, 1, 0}, {16, 2, 1});
  box("platform", {15, 2, 15}, {4, 4, 4});  // an island nobody can climb onto
}

class NavigationTest : public ::testing::Test {
 protected:
  NavigationTest() : cache(FreshDir()) {}
  ~NavigationTest() override { fs::remove_all(cache); }

  std::unique_ptr<World> MakeWorld() {
    WorldOptions o;
    o.echoLog = false;
    o.captureLog = true;
    auto w = std::make_unique<World>(o);
    Physics::Install(*w);
    NavigationSettings s;
    s.cacheDir = cache;
    Navigation::Install(*w, s);
    w->Build([&] { BuildYard(*w); });
    return w;
  }
  NavMeshAgent& Agent(World& w, Vec3 pos) {
    NavMeshAgent* a = nullptr;
    w.Build([&] {
      auto& o = w.CreateObject("monster");
      o.transform().SetPosition(pos);
      o.AddComponent<CapsuleCollider>();  // its own body is not an obstacle in the bake
      a = &o.AddComponent<NavMeshAgent>();
    });
    return *a;
  }
  static void Run(World& w, double seconds) {
    for (int i = 0; i < int(std::lround(seconds / 0.02)); ++i) w.Step(0.02);
  }
  fs::path cache;
};

TEST_F(NavigationTest, AnAgentWalksAroundAWallToItsDestination) {
  auto w = MakeWorld();
  NavMeshAgent& a = Agent(*w, {0, 0, -5});
  Run(*w, 0.02);
  ASSERT_TRUE(Navigation::HasNavMesh(*w));
  EXPECT_TRUE(a.isOnNavMesh());
  ASSERT_TRUE(a.SetDestination({0, 0, 5}));

  bool crossedThroughWall = false;
  double t = 0;
  for (; t < 30 && a.remainingDistance() > 0.2f; t += 0.02) {
    w->Step(0.02);
    Vec3 p = a.transform().position();
    if (std::fabs(p.z) < 0.5f + a.radius - 0.05f && std::fabs(p.x) < 8.0f)
      crossedThroughWall = true;
  }
  EXPECT_FALSE(crossedThroughWall);
  Vec3 p = a.transform().position();
  EXPECT_NEAR(p.x, 0, 0.3f);
  EXPECT_NEAR(p.z, 5, 0.3f);
  EXPECT_NEAR(p.y, 0, 0.25f);
  // The detour past the wall's end (8 m out and back) takes longer than the straight 10 m.
  EXPECT_GT(t, 10.0 / a.speed + 1.0);
}

// Hears its trigger volume's events.
class Senses : public Component {
 public:
  std::vector<std::string> seen;
  // As perception does: only avatars count (the floor and the agent's own body touch too).
  void OnTriggerEnter(Collider& o) override {
    if (o.gameObject().CompareTag("Player")) seen.push_back("+" + o.gameObject().name());
  }
  void OnTriggerExit(Collider& o) override {
    if (o.gameObject().CompareTag("Player")) seen.push_back("-" + o.gameObject().name());
  }
};

TEST_F(NavigationTest, AWalkingAgentsVolumeFindsAStandingPlayer) {
  auto w = MakeWorld();
  NavMeshAgent& a = Agent(*w, {-15, 0, -15});
  Senses* senses = nullptr;
  w->Build([&] {
    auto& vision = w->CreateObject("vision", &a.gameObject());
    auto& v = vision.AddComponent<SphereCollider>();
    v.radius = 3;
    v.isTrigger = true;
    senses = &vision.AddComponent<Senses>();
    auto& player = w->CreateObject("player");
    player.SetTag("Player");
    player.transform().SetPosition({-15, 1.1f, -5});
    player.AddComponent<CharacterController>();
  });
  Run(*w, 0.02);
  ASSERT_TRUE(a.SetDestination({-15, 0, 5}));
  Run(*w, 1);
  EXPECT_TRUE(senses->seen.empty());
  Run(*w, 5);  // walks past the player
  EXPECT_EQ(senses->seen, (std::vector<std::string>{"+player", "-player"}));
}

TEST_F(NavigationTest, AStoppedAgentHoldsStillAndResumes) {
  auto w = MakeWorld();
  NavMeshAgent& a = Agent(*w, {-15, 0, -15});
  Run(*w, 0.02);
  ASSERT_TRUE(a.SetDestination({-15, 0, -5}));
  Run(*w, 1.0);
  a.isStopped = true;
  Run(*w, 0.02);
  Vec3 held = a.transform().position();
  EXPECT_GT(held.z, -14.0f);
  Run(*w, 2.0);
  EXPECT_LT(Distance(a.transform().position(), held), 1e-3f);
  EXPECT_LT(a.velocity().Length(), 1e-3f);
  EXPECT_TRUE(a.hasPath());

  a.isStopped = false;  // no new destination needed
  Run(*w, 5.0);
  EXPECT_NEAR(a.transform().position().z, -5, 0.3f);

  // Speed changes take effect on the way.
  a.speed = 10;
  a.acceleration = 100;
  ASSERT_TRUE(a.SetDestination({-15, 0, 5}));
  Run(*w, 0.5);
  EXPECT_GT(a.velocity().Length(), 8.0f);
}

TEST_F(NavigationTest, AnAgentKeepsUpWithAGoalSetAfreshEveryFrame) {
  auto w = MakeWorld();
  NavMeshAgent& a = Agent(*w, {-5, 0, -15});
  Run(*w, 0.02);
  Vec3 goal{-15, 0, -15};
  int stalledSteps = 0;
  for (int i = 0; i < 1250; ++i) {  // the goal walks 25 m in 25 s
    goal.z = -15 + 0.02f * float(i);
    ASSERT_TRUE(a.SetDestination(goal));
    Vec3 before = a.transform().position();
    w->Step(0.02);
    if (Distance(before, a.transform().position()) < 1e-4f && a.remainingDistance() > 1.0f)
      ++stalledSteps;
  }
  EXPECT_LT(Distance(a.transform().position(), goal), 1.0f);
  EXPECT_LT(stalledSteps, 5);
}

TEST_F(NavigationTest, OffMeshAndUnreachableDestinationsGoAsFarAsTheMeshAllows) {
  auto w = MakeWorld();
  NavMeshAgent& a = Agent(*w, {-10, 0, -10});
  Run(*w, 0.02);
  ASSERT_TRUE(a.SetDestination({-10, 0, 60}));  // beyond the floor's edge at z = 20
  Run(*w, 15);
  Vec3 p = a.transform().position();
  EXPECT_NEAR(p.x, -10, 0.5f);
  EXPECT_GT(p.z, 19.0f - a.radius);
  EXPECT_LT(p.z, 20.0f);

  // The top of the platform is walkable but cut off: the agent ends beside it.
  ASSERT_TRUE(a.SetDestination({15, 4, 15}));
  Run(*w, 20);
  p = a.transform().position();
  EXPECT_NEAR(p.y, 0, 0.25f);
  EXPECT_LT(Distance(Vec3{p.x, 0, p.z}, Vec3{15, 0, 15}), 3.2f);

  std::vector<Vec3> corners;
  EXPECT_FALSE(Navigation::CalculatePath(*w, {-10, 0, -10}, {15, 4, 15}, &corners));
  EXPECT_TRUE(Navigation::CalculatePath(*w, {-10, 0, -10}, {10, 0, 10}, &corners));
  EXPECT_GE(corners.size(), 2u);
  NavMeshHit hit;
  EXPECT_TRUE(Navigation::SamplePosition(*w, {0, 3, -10}, &hit, 5));
  EXPECT_NEAR(hit.position.y, 0, 0.25f);
  EXPECT_FALSE(Navigation::SamplePosition(*w, {0, 30, -10}, &hit, 5));
}

TEST_F(NavigationTest, ADisabledAgentLeavesItsObjectToOthers) {
  auto w = MakeWorld();
  NavMeshAgent& a = Agent(*w, {-10, 0, -10});
  Run(*w, 0.02);
  ASSERT_TRUE(a.SetDestination({-10, 0, -2}));
  Run(*w, 0.5);
  a.SetEnabled(false);
  // The network moves the object now; the agent must not fight it.
  a.transform().SetPosition({5, 0, -10});
  Run(*w, 1);
  EXPECT_EQ(a.transform().position(), (Vec3{5, 0, -10}));
  EXPECT_FALSE(a.hasPath());

  a.SetEnabled(true);
  Run(*w, 0.02);
  ASSERT_TRUE(a.SetDestination({5, 0, -15}));
  Run(*w, 4);
  EXPECT_NEAR(a.transform().position().x, 5, 0.3f);
  EXPECT_NEAR(a.transform().position().z, -15, 0.3f);

  // Placed elsewhere by its transform while enabled: it goes on from there.
  a.transform().SetPosition({-5, 0, -15});
  ASSERT_TRUE(a.SetDestination({-5, 0, -10}));
  Run(*w, 3);
  EXPECT_NEAR(a.transform().position().x, -5, 0.3f);
  EXPECT_NEAR(a.transform().position().z, -10, 0.3f);
}

TEST_F(NavigationTest, CrowdsMoveAlikeInWorldsWithTheSameInput) {
  auto walk = [&](World& w) {
    std::vector<NavMeshAgent*> crowd;
    for (int i = 0; i < 6; ++i) crowd.push_back(&Agent(w, {-12.0f + 1.5f * float(i), 0, -12}));
    Run(w, 0.02);
    for (int i = 0; i < 6; ++i)
      crowd[std::size_t(i)]->SetDestination({12.0f - 1.0f * float(i), 0, 12});
    Run(w, 6);
    std::vector<float> out;
    for (auto* a : crowd) {
      Vec3 p = a->transform().position();
      out.insert(out.end(), {p.x, p.y, p.z});
    }
    return out;
  };
  auto a = MakeWorld();
  auto b = MakeWorld();
  EXPECT_EQ(walk(*a), walk(*b));
}

TEST_F(NavigationTest, BakesAreCachedByTheirInputAndADamagedCacheIsRebaked) {
  auto first = MakeWorld();
  ASSERT_TRUE(Navigation::Bake(*first));
  NavMeshBakeReport r1 = Navigation::lastBake(*first);
  EXPECT_TRUE(r1.built);
  EXPECT_FALSE(r1.fromCache);
  ASSERT_TRUE(fs::exists(r1.cacheFile));
  EXPECT_EQ(r1.cacheFile.parent_path(), cache);

  auto second = MakeWorld();
  ASSERT_TRUE(Navigation::Bake(*second));
  NavMeshBakeReport r2 = Navigation::lastBake(*second);
  EXPECT_TRUE(r2.fromCache);
  EXPECT_EQ(r2.cacheFile, r1.cacheFile);
  EXPECT_EQ(r2.polygons, r1.polygons);

  // Other geometry, another cache entry.
  auto third = MakeWorld();
  third->Build([&] {
    auto& o = third->CreateObject("crate");
    o.transform().SetPosition({-10, 0.5f, 10});
    o.AddComponent<BoxCollider>();
  });
  ASSERT_TRUE(Navigation::Bake(*third));
  EXPECT_FALSE(Navigation::lastBake(*third).fromCache);
  EXPECT_NE(Navigation::lastBake(*third).cacheFile, r1.cacheFile);

  // Damage the first entry in its middle: the next load notices, says so, and bakes again.
  {
    std::fstream f(r1.cacheFile, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(fs::file_size(r1.cacheFile) / 2));
    f.put('\x5a').put('\xa5').put('\x5a');
  }
  auto fourth = MakeWorld();
  ASSERT_TRUE(Navigation::Bake(*fourth));
  EXPECT_FALSE(Navigation::lastBake(*fourth).fromCache);
  EXPECT_TRUE(fourth->log().Contains("is unusable"));
  auto fifth = MakeWorld();
  ASSERT_TRUE(Navigation::Bake(*fifth));
  EXPECT_TRUE(Navigation::lastBake(*fifth).fromCache);

  // A truncated file, too.
  fs::resize_file(r1.cacheFile, 20);
  auto sixth = MakeWorld();
  ASSERT_TRUE(Navigation::Bake(*sixth));
  EXPECT_FALSE(Navigation::lastBake(*sixth).fromCache);
  EXPECT_TRUE(sixth->log().Contains("is unusable"));

  // Bakes of scenes long gone do not pile up; other files are left alone.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (int i = 0; i < 30; ++i) {
    fs::path f = cache / ("navmesh-old" + std::to_string(i) + ".bin");
    std::ofstream(f) << "x";
    fs::last_write_time(f, old + std::chrono::minutes(i));
  }
  std::ofstream(cache / "notes.txt") << "mine";
  fs::remove(r1.cacheFile);
  auto seventh = MakeWorld();
  ASSERT_TRUE(Navigation::Bake(*seventh));
  int bakes = 0;
  for (auto& e : fs::directory_iterator(cache)) bakes += e.path().extension() == ".bin";
  EXPECT_EQ(bakes, 16);
  EXPECT_TRUE(fs::exists(r1.cacheFile));
  EXPECT_TRUE(fs::exists(cache / "notes.txt"));
  EXPECT_TRUE(fs::exists(cache / "navmesh-old29.bin"));
  EXPECT_FALSE(fs::exists(cache / "navmesh-old0.bin"));
}

// The cache file as written: magic, version, input hash, mesh parameters, then per tile its
// cell and its Detour data, then a checksum of everything before it.
struct CacheFile {
  std::vector<unsigned char> bytes;
  std::size_t firstTile = 0;  // offset of the first tile's Detour data
  explicit CacheFile(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    firstTile = 8 + 4 + 8 + 5 * 4 + 4 * 4 + 3 * 4;
  }
  dtMeshHeader header() const {
    dtMeshHeader h;
    std::memcpy(&h, &bytes[firstTile], sizeof h);
    return h;
  }
  void SetHeader(const dtMeshHeader& h) { std::memcpy(&bytes[firstTile], &h, sizeof h); }
  template <class T>
  T At(std::size_t offsetInTile) const {
    T v;
    std::memcpy(&v, &bytes[firstTile + offsetInTile], sizeof v);
    return v;
  }
  template <class T>
  void Put(std::size_t offsetInTile, const T& v) {
    std::memcpy(&bytes[firstTile + offsetInTile], &v, sizeof v);
  }
  // Offsets of the sections inside a tile, as Detour lays them out.
  static std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }
  std::size_t polys() const {
    return Align4(sizeof(dtMeshHeader)) + Align4(12 * std::size_t(header().vertCount));
  }
  std::size_t details() const {
    const dtMeshHeader h = header();
    return polys() + Align4(sizeof(dtPoly) * h.polyCount) + Align4(sizeof(dtLink) * h.maxLinkCount);
  }
  std::size_t nodes() const {
    const dtMeshHeader h = header();
    return details() + Align4(sizeof(dtPolyDetail) * h.detailMeshCount) +
           Align4(12 * std::size_t(h.detailVertCount)) + Align4(4 * std::size_t(h.detailTriCount));
  }
  // The checksum is made valid again, so only the tile check can refuse the file.
  void Write(const fs::path& f) {
    uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
      h ^= bytes[i];
      h *= 1099511628211ull;
    }
    std::memcpy(&bytes[bytes.size() - 8], &h, 8);
    std::ofstream(f, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};

// A cache file with a valid checksum whose tile was crafted: each fault is refused before
// Detour follows it, the scene is baked afresh, and the sanitizer build sees no stray access.
TEST_F(NavigationTest, ACraftedTileInACacheWithAValidChecksumIsRefused) {
  auto first = MakeWorld();
  ASSERT_TRUE(Navigation::Bake(*first));
  const fs::path file = Navigation::lastBake(*first).cacheFile;
  const CacheFile pristine(file);
  ASSERT_EQ(pristine.header().magic, DT_NAVMESH_MAGIC) << "the layout above is the file's";
  ASSERT_GT(pristine.header().bvNodeCount, 0);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(CacheFile&)> craft;
  } cases[] = {
      {"more polygons than the data holds",
       [](CacheFile& c) {
         auto h = c.header();
         h.polyCount += 1000;
         c.SetHeader(h);
       }},
      {"no links at all",
       [](CacheFile& c) {
         auto h = c.header();
         h.maxLinkCount = 0;
         c.SetHeader(h);
       }},
      {"a polygon corner past the vertices",
       [](CacheFile& c) { c.Put<unsigned short>(c.polys() + offsetof(dtPoly, verts), 0xfff0); }},
      {"a neighbour past the polygons",
       [](CacheFile& c) { c.Put<unsigned short>(c.polys() + offsetof(dtPoly, neis), 0x7ff0); }},
      {"a detail mesh past the detail vertices",
       [](CacheFile& c) {
         c.Put<unsigned int>(c.details() + offsetof(dtPolyDetail, vertBase), 1u << 30);
       }},
      {"a tree leaf past the polygons",
       [](CacheFile& c) { c.Put<int>(c.nodes() + offsetof(dtBVNode, i), 1 << 20); }},
      {"a tree escape past the tree",
       [](CacheFile& c) { c.Put<int>(c.nodes() + offsetof(dtBVNode, i), -(1 << 20)); }},
      {"bounds that are not numbers",
       [nan](CacheFile& c) {
         auto h = c.header();
         h.bmin[0] = nan;
         c.SetHeader(h);
       }},
      {"off-mesh polygons that are not there",
       [](CacheFile& c) {
         auto h = c.header();
         h.offMeshBase = h.polyCount + 3;
         c.SetHeader(h);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheFile crafted = pristine;
    c.craft(crafted);
    crafted.Write(file);
    auto w = MakeWorld();
    ASSERT_TRUE(Navigation::Bake(*w));
    EXPECT_FALSE(Navigation::lastBake(*w).fromCache);
    EXPECT_TRUE(w->log().Contains("is unusable"));
    // The fresh bake replaced the crafted file and serves again.
    auto next = MakeWorld();
    ASSERT_TRUE(Navigation::Bake(*next));
    EXPECT_TRUE(Navigation::lastBake(*next).fromCache);
  }
}

TEST_F(NavigationTest, TheMeshIsBakedWhenASceneLoads) {
  auto content = std::make_shared<Content>();
  content->scenes[1] = [](World& w) {
    BuildYard(w);
    auto& m = w.CreateObject("monster");
    m.transform().SetPosition({-10, 0, -10});
    m.AddComponent<BoxCollider>().size = {2, 2, 2};
    m.AddComponent<NavMeshAgent>();
  };
  WorldOptions o;
  o.echoLog = false;
  o.captureLog = true;
  o.content = content;
  World w(o);
  Physics::Install(w);
  NavigationSettings s;
  s.cacheDir = cache;
  Navigation::Install(w, s);
  w.LoadScene(1);
  w.Step(0.02);
  EXPECT_TRUE(Navigation::HasNavMesh(w));
  EXPECT_TRUE(w.log().Contains("navigation: mesh of"));
  w.Step(0.02);
  // The monster's own box was left out of the bake, so it stands on the mesh.
  auto* agent = w.FindObjectOfType<NavMeshAgent>();
  ASSERT_NE(agent, nullptr);
  EXPECT_TRUE(agent->isOnNavMesh());
}

}  // namespace
}  // namespace sb
