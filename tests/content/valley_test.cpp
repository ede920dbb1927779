// The valley around the main menu, built by the game's own content in a headless world.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "content/content.h"
#include "content/valley.h"
#include "platform/render.h"

namespace sb {
namespace {

std::unique_ptr<World> ValleyWorld(uint64_t seed) {
  ContentOptions co;
  co.decorateMainScene = [seed](World& w) { BuildValley(w, seed); };
  auto w = std::make_unique<World>(
      WorldOptions{.name = "valley", .seed = 1, .content = GameContent(co), .headless = true});
  w->LoadScene(1);
  w->Step(0.02);
  return w;
}

std::vector<Vec3> Placed(const World& w) {
  std::vector<Vec3> at;
  for (MeshRenderer* r : w.FindObjectsOfType<MeshRenderer>()) {
    const std::string& name = r->gameObject().name();
    if (name == "Tree" || name == "Rock") at.push_back(r->transform().position());
  }
  return at;
}

TEST(Valley, BuildsAroundTheMainSceneAndTheSeedPlacesItsTreesAndRocks) {
  auto w = ValleyWorld(7);
  for (const char* name : {"Sun", "Terrain", "Campfire", "Campfire/FireLight", "Car", "Cabin",
                           "Snow", "Wind", "Lobby Camera"})
    EXPECT_NE(w->Find(name), nullptr) << name;
  std::vector<Vec3> placed = Placed(*w);
  EXPECT_GT(placed.size(), 200u);
  for (Vec3 p : placed) EXPECT_GE(p.x * p.x + p.z * p.z, 14.0f * 14.0f) << "in the clearing";

  std::vector<Vec3> again = Placed(*ValleyWorld(7));
  ASSERT_EQ(again.size(), placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) EXPECT_EQ(Distance(again[i], placed[i]), 0);
  std::vector<Vec3> other = Placed(*ValleyWorld(8));
  EXPECT_FALSE(other.size() == placed.size() && Distance(other[0], placed[0]) == 0);
}

TEST(Valley, TheMenuCameraCirclesTheFireWhichFlickersUnderTheFollowingSnow) {
  auto w = ValleyWorld(1);
  Transform& cam = w->Find("Lobby Camera")->transform();
  Transform& snow = w->Find("Snow")->transform();
  Light* fire = w->Find("Campfire/FireLight")->GetComponent<Light>();
  ASSERT_NE(fire, nullptr);
  const Vec3 campfire = w->Find("Campfire")->transform().position();
  Vec3 before = cam.position();
  std::vector<float> intensities;
  for (int f = 0; f < 100; ++f) {
    w->Step(0.02);
    intensities.push_back(fire->intensity);
    EXPECT_GE(fire->intensity, 2.2f);
    EXPECT_LE(fire->intensity, 3.2f);
  }
  Vec3 after = cam.position();
  EXPECT_GT(Distance(before, after), 0.1f);
  EXPECT_NEAR(std::hypot(after.x - campfire.x, after.z - campfire.z), 22, 0.01f);
  EXPECT_GT(after.y, campfire.y);
  Vec3 toFire = campfire - after;
  EXPECT_GT(Dot(cam.forward(), toFire * (1 / Distance(campfire, after))), 0.95f);
  EXPECT_NE(intensities.front(), intensities.back());
  EXPECT_EQ(Distance(snow.position(), Camera::main(*w)->transform().position() + Vec3{0, 8, 0}), 0);
}

}  // namespace
}  // namespace sb
