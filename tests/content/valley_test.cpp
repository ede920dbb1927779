// The shipped valley as the game loads it, headless, with nothing added: what stands on what,
// what a shot can hit, where agents can walk, and the menu's camera, fire and snow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "content/content.h"
#include "content/valley.h"
#include "net/messages.h"
#include "platform/navigation.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "player/use_objects.h"

namespace sb {
namespace {

const std::set<std::string> kSurfaceTags{"Dirt", "Wood", "Metal", "Stone"};

// A bake cache of this test's own, so runs neither share nor leave one behind.
std::filesystem::path CacheDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("snowbound-valley-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::unique_ptr<World> LoadValley() {
  auto w = std::make_unique<World>(
      WorldOptions{.name = "valley", .seed = 1, .content = GameContent(), .headless = true});
  w->log().SetCapture(true);
  Physics::Install(*w);
  NavigationSettings ns;
  ns.cacheDir = CacheDir();
  Navigation::Install(*w, ns);
  w->LoadScene(1);
  w->Step(0.02);
  w->Step(0.02);
  Physics::SyncTransforms(*w);
  return w;
}

struct Valley : ::testing::Test {
  static inline std::unique_ptr<World> world;
  static void SetUpTestSuite() { world = LoadValley(); }
  static void TearDownTestSuite() {
    world.reset();
    std::filesystem::remove_all(CacheDir());
  }
  World& w() { return *world; }
  Vec3 At(const char* name) {
    GameObject* o = w().Find(name);
    EXPECT_NE(o, nullptr) << name;
    return o ? o->transform().position() : Vec3{};
  }
  // The ground's height under a point, as a ray straight down finds it.
  float Floor(Vec3 p) {
    RaycastHit hit;
    EXPECT_TRUE(Physics::Raycast(w(), p + Vec3{0, 3, 0}, {0, -1, 0}, &hit, 20))
        << p.x << "," << p.z;
    return hit.point.y;
  }
};

TEST_F(Valley, LoadsWithoutAnErrorAndBakesItsNavigationMesh) {
  for (const LogLine& l : w().log().lines()) EXPECT_NE(l.level, LogLevel::Error) << l.text;
  EXPECT_TRUE(Navigation::HasNavMesh(w()));
  NavMeshBakeReport bake = Navigation::lastBake(w());
  EXPECT_TRUE(bake.built);
  EXPECT_GT(bake.polygons, 100);
}

TEST_F(Valley, HoldsTheObjectsTheGameLooksUpByName) {
  for (const char* name : {"GameStartPoint",
                           "flaregun",
                           "Text",
                           "EnemyFind/ExCanvas/ExclamationText",
                           "Terrain",
                           "Campfire/FireLight",
                           "Campfire/FireZone",
                           "Cabin",
                           "LockedCabin/Door",
                           "LockedCabin/DoorTrigger",
                           "LockedCabin/GasolineHint",
                           "Shed",
                           "Car/CarTrigger",
                           "EscapePlace",
                           "Gora",
                           "FlarePoint/FlareZone",
                           "Sun",
                           "Snow",
                           "Wind",
                           "MonsterSpawns/SmallMutant",
                           "MonsterSpawns/RinoMonster",
                           "MonsterSpawns/SxiEyes",
                           "MonsterSpawns/Vladimir",
                           "MonsterSpawns/Scarecrow",
                           "Waypoints/Waypoint0"})
    EXPECT_NE(w().Find(name), nullptr) << name;
  // The car's three wheel slots wait, hidden, for the wheels brought to it.
  Transform* wheels = w().Find("Car/Wheels") ? &w().Find("Car/Wheels")->transform() : nullptr;
  ASSERT_NE(wheels, nullptr);
  ASSERT_EQ(wheels->childCount(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(wheels->GetChild(i).gameObject().activeSelf());
  // The exclamation and the debug text show nothing until something happens.
  EXPECT_FALSE(w().Find("EnemyFind/ExCanvas/ExclamationText")->GetComponent<Text>()->enabled());
  EXPECT_EQ(w().Find("Text")->GetComponent<Text>()->text, "");
}

// The room server refuses positions outside kValleyExtent: the ground and everything the
// valley puts on it lie inside.
TEST_F(Valley, TheGroundAndWhatStandsOnItLieInsideTheValleysExtent) {
  auto inside = [](Vec3 p) {
    const ValleyExtent& e = kValleyExtent;
    return p.x >= e.min.x && p.x <= e.max.x && p.y >= e.min.y && p.y <= e.max.y && p.z >= e.min.z &&
           p.z <= e.max.z;
  };
  Mesh ground = procedural::Terrain(kValleyTerrain);
  ASSERT_FALSE(ground.positions.empty());
  float top = -1e9f;
  for (Vec3 v : ground.positions) {
    EXPECT_TRUE(inside(v)) << v.x << " " << v.y << " " << v.z;
    top = std::max(top, v.y);
  }
  // The extent is the ground's with a margin, not a box around anything at all (the mountain
  // may stand where the ground is low, so its height is margin too).
  EXPECT_LT(kValleyExtent.max.y - top, 30.0f + kValleyTerrain.peakHeight);
  std::size_t items = 0;
  for (Item* item : w().FindObjectsOfType<Item>()) {
    ++items;
    EXPECT_TRUE(inside(item->transform().position())) << item->gameObject().name();
  }
  EXPECT_GT(items, 10u);
  for (GameObject* o : w().Roots()) {
    if (o->name() == "Lobby Camera" || o->name() == "Snow") continue;  // they follow the view
    if (o->transform().position() == msg::kParking) continue;  // parked until a match needs it
    EXPECT_TRUE(inside(o->transform().position())) << o->name();
  }
}

TEST_F(Valley, HasEveryKindOfItemAndAllThatAnEndingNeeds) {
  std::multiset<int> kinds;
  for (Item* item : w().FindObjectsOfType<Item>()) kinds.insert(item->id);
  for (int kind : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11})
    EXPECT_GE(kinds.count(kind), 1u) << "kind " << kind;
  EXPECT_EQ(kinds.count(5), 3u) << "three wheels";
  EXPECT_EQ(kinds.count(6), 1u) << "one key";
  EXPECT_EQ(kinds.count(10), 1u) << "one gasoline";
  // The key, the wheels and the gasoline are not lying at the start: a team has to look.
  const Vec3 start = At("GameStartPoint");
  for (Item* item : w().FindObjectsOfType<Item>()) {
    if (item->id != 5 && item->id != 6 && item->id != 10) continue;
    EXPECT_GT(Distance(item->transform().position(), start), 15) << item->gameObject().name();
  }
}

TEST_F(Valley, ItemsLieOnSurfaces) {
  for (Item* item : w().FindObjectsOfType<Item>()) {
    const std::string name = item->gameObject().name();
    SCOPED_TRACE(name);
    auto* box = item->GetComponent<BoxCollider>();
    ASSERT_NE(box, nullptr);
    const Vec3 c = item->transform().position();
    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast(w(), c, {0, -1, 0}, &hit, 5));
    EXPECT_NEAR(hit.distance, box->size.y * 0.5f, 0.05f) << "resting on the surface below";
    EXPECT_EQ(kSurfaceTags.count(hit.collider->gameObject().tag()), 1u)
        << hit.collider->gameObject().name() << " '" << hit.collider->gameObject().tag() << "'";
    EXPECT_TRUE(item->GetComponent<Rigidbody>()->isKinematic);
  }
}

TEST_F(Valley, EverySurfaceAShotFromAroundTheStartCanHitCarriesASurfaceTag) {
  // Eyes on a ring around the start point, each shooting a fan of rays as far as a gun
  // reaches: level, up, down, and into the ground at the player's feet.
  const Vec3 start = At("GameStartPoint");
  struct Eye {
    float dx, dz;
  } eyes[] = {{0, 0}, {6, 0}, {-6, 0}, {0, 6}, {0, -6}, {12, 12}, {-12, 12}, {12, -12}, {-12, -12}};
  struct Aim {
    float pitch;  // degrees below the horizon
    int yaws;     // directions around
  } aims[] = {{0, 24}, {-15, 16}, {10, 24}, {35, 16}, {80, 4}};
  int rays = 0, hits = 0;
  std::set<std::string> kinds;
  for (Eye e : eyes) {
    Vec3 at{start.x + e.dx, 0, start.z + e.dz};
    at.y = Floor(at) + 1.6f;
    for (Aim a : aims)
      for (int k = 0; k < a.yaws; ++k) {
        const float yaw = 360.0f * k / a.yaws * kDeg2Rad, pitch = a.pitch * kDeg2Rad;
        Vec3 dir{std::sin(yaw) * std::cos(pitch), -std::sin(pitch),
                 std::cos(yaw) * std::cos(pitch)};
        RaycastHit hit;
        ++rays;
        if (!Physics::Raycast(w(), at, dir, &hit, 25)) continue;
        ++hits;
        const GameObject& o = hit.collider->gameObject();
        if (o.tag() == "Item") continue;  // items are things, not surfaces
        kinds.insert(o.tag());
        EXPECT_EQ(kSurfaceTags.count(o.tag()), 1u)
            << o.name() << " at " << hit.point.x << ", " << hit.point.y << ", " << hit.point.z;
      }
  }
  EXPECT_GT(hits, rays / 3);
  // Around the camp a shot finds the snowy ground, the firs, the rocks and the fire's stones.
  for (const char* tag : {"Dirt", "Wood", "Stone"}) EXPECT_EQ(kinds.count(tag), 1u) << tag;
}

TEST_F(Valley, BuildingsAndPropsStandOnTheGround) {
  struct Case {
    const char* name;
    float above;  // the object's origin above the ground under it
  } cases[] = {{"Campfire", 0}, {"Cabin", 0.05f}, {"LockedCabin", 0.05f},
               {"Shed", 0.05f}, {"Car", 0},       {"FlarePoint", 0}};
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 p = At(c.name);
    float ground = 0;
    ASSERT_TRUE(w().Find("Terrain")->GetComponent<Ground>()->HeightAt(p.x, p.z, ground));
    EXPECT_NEAR(p.y, ground + c.above, 1e-3f);
  }
  // A cabin's floor is a step up from the snow in front of its door.
  for (const char* cabin : {"Cabin", "LockedCabin", "Shed"}) {
    Transform& t = w().Find(cabin)->transform();
    float inside = Floor(t.TransformPoint({0, 0, 0}));
    float outside = Floor(t.TransformPoint({0, 0, 4}));
    EXPECT_NEAR(inside, t.position().y + 0.15f, 0.01f) << cabin;
    EXPECT_LT(inside - outside, 0.3f) << cabin << ": a step the player can take";
  }
}

TEST_F(Valley, AgentsReachEveryRoamingPlaceFromTheStart) {
  const Vec3 start = At("GameStartPoint");
  NavMeshHit from;
  ASSERT_TRUE(Navigation::SamplePosition(w(), start, &from, 2));
  std::vector<Vec3> goals;
  for (const char* group : {"Waypoints", "MonsterSpawns"})
    for (std::size_t i = 0; i < w().Find(group)->transform().childCount(); ++i)
      goals.push_back(w().Find(group)->transform().GetChild(i).position());
  // Roaming spots are drawn anywhere within 100 m of the middle.
  for (float x : {-100.0f, -50.0f, 0.0f, 50.0f, 100.0f})
    for (float z : {-100.0f, -50.0f, 50.0f, 100.0f}) {
      float y = 0;
      ASSERT_TRUE(w().Find("Terrain")->GetComponent<Ground>()->HeightAt(x, z, y));
      goals.push_back({x, y, z});
    }
  for (Vec3 g : goals) {
    SCOPED_TRACE(testing::Message() << g.x << ", " << g.z);
    // A spot under a fir counts as the mesh's nearest point to it, as an agent's goal does.
    NavMeshHit on;
    ASSERT_TRUE(Navigation::SamplePosition(w(), g, &on, 6));
    std::vector<Vec3> corners;
    EXPECT_TRUE(Navigation::CalculatePath(w(), from.position, on.position, &corners));
  }
}

TEST_F(Valley, IsSizedForItsWeatherSoundsAndHunts) {
  // The ground reaches past where ambient sounds play (500 m each way) ...
  float y = 0;
  Ground& ground = *w().Find("Terrain")->GetComponent<Ground>();
  for (float x : {-499.0f, 499.0f})
    for (float z : {-499.0f, 499.0f}) EXPECT_TRUE(ground.HeightAt(x, z, y)) << x << ", " << z;
  // ... calm weather's fog closes in at 5 to 20 m ...
  RenderSettings& rs = RenderSettings::Of(w());
  EXPECT_EQ(rs.fogStartDistance, 5);
  EXPECT_EQ(rs.fogEndDistance, 20);
  // ... and the mountain's top with the flare point stands far above the valley floor, inside
  // the mountain's cold zone, which leaves the camp outside.
  const Vec3 flare = At("FlarePoint"), start = At("GameStartPoint");
  EXPECT_GT(flare.y - start.y, 50);
  auto* gora = w().Find("Gora")->GetComponent<Collider>();
  ASSERT_NE(gora, nullptr);
  EXPECT_TRUE(gora->isTrigger);
  auto inside = [&](Vec3 p) {
    Collider::Bounds b = gora->bounds();
    return p.x > b.min.x && p.x < b.max.x && p.y > b.min.y && p.y < b.max.y && p.z > b.min.z &&
           p.z < b.max.z;
  };
  EXPECT_TRUE(inside(flare + Vec3{0, 1, 0}));
  EXPECT_FALSE(inside(start));
}

TEST_F(Valley, TheMenuCameraCirclesTheFireWhichFlickersUnderTheFollowingSnow) {
  auto fresh = LoadValley();
  World& v = *fresh;
  Transform& cam = v.Find("Lobby Camera")->transform();
  Transform& snow = v.Find("Snow")->transform();
  Light* fire = v.Find("Campfire/FireLight")->GetComponent<Light>();
  ASSERT_NE(fire, nullptr);
  const Flicker& flicker = *v.Find("Campfire")->GetComponent<Flicker>();
  ASSERT_LT(flicker.minIntensity, flicker.maxIntensity);
  const Vec3 campfire = v.Find("Campfire")->transform().position();
  Vec3 before = cam.position();
  std::vector<float> intensities;
  for (int f = 0; f < 100; ++f) {
    v.Step(0.02);
    intensities.push_back(fire->intensity);
    EXPECT_GE(fire->intensity, flicker.minIntensity);
    EXPECT_LE(fire->intensity, flicker.maxIntensity);
  }
  Vec3 after = cam.position();
  EXPECT_GT(Distance(before, after), 0.1f);
  const MenuOrbit& orbit = *cam.gameObject().GetComponent<MenuOrbit>();
  EXPECT_NEAR(std::hypot(after.x - campfire.x, after.z - campfire.z), orbit.radius, 0.01f);
  EXPECT_GE(orbit.radius, orbit.minRadius);
  EXPECT_GT(after.y, campfire.y);
  // Close enough to see the fire through calm weather's fog.
  EXPECT_LT(Distance(after, campfire), RenderSettings::Of(v).fogEndDistance);
  Vec3 toFire = campfire + Vec3{0, 1, 0} - after;
  EXPECT_GT(Dot(cam.forward(), toFire * (1 / toFire.Length())), 0.99f);
  EXPECT_NE(intensities.front(), intensities.back());
  EXPECT_EQ(Distance(snow.position(), Camera::main(v)->transform().position() + Vec3{0, 8, 0}), 0);
}

}  // namespace
}  // namespace sb
