// The menu camera's orbit around the campfire in the shipped valley, sampled all the way round:
// it keeps clear of every collider but the ground, sees the fire with nothing in between, and
// nothing near fills its picture.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include "content/content.h"
#include "content/valley.h"
#include "platform/physics.h"
#include "platform/render.h"

namespace sb {
namespace {

bool IsGround(const Collider* c) {
  return c && c->gameObject().GetComponent<Ground>() != nullptr;
}

struct MenuCamera : ::testing::Test {
  std::unique_ptr<World> world;
  GameObject* camera = nullptr;
  MenuOrbit* orbit = nullptr;
  void SetUp() override {
    world = std::make_unique<World>(
        WorldOptions{.name = "menu", .seed = 1, .content = GameContent(), .headless = true});
    world->log().SetCapture(true);
    Physics::Install(*world);
    world->LoadScene(1);
    world->Step(0.02);
    world->Step(0.02);
    camera = world->Find("Lobby Camera");
    ASSERT_NE(camera, nullptr);
    orbit = camera->GetComponent<MenuOrbit>();
    ASSERT_NE(orbit, nullptr);
    orbit->FitRadius();  // as a drawn world does at its first frame
  }
  // The camera where the orbit puts it at `angle`.
  Transform& At(float angle) {
    orbit->angle = angle;
    world->Step(0.02);
    Physics::SyncTransforms(*world);
    return camera->transform();
  }
  // The share of the picture (a grid of rays over the view) that something other than the
  // ground covers within `near` metres.
  float NearShare(const Transform& cam, float near) {
    const Camera* c = camera->GetComponent<Camera>();
    const float tanY = std::tan(c->fieldOfView * 0.5f * kDeg2Rad), tanX = tanY * 16 / 9;
    int covered = 0, rays = 0;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 16; ++x, ++rays) {
        const float sx = ((x + 0.5f) / 16 * 2 - 1) * tanX, sy = (1 - (y + 0.5f) / 9 * 2) * tanY;
        const Vec3 dir = (cam.forward() + cam.right() * sx + cam.up() * sy).Normalized();
        for (const RaycastHit& h : Physics::RaycastAll(*world, cam.position(), dir, near))
          if (!IsGround(h.collider)) {
            ++covered;
            break;
          }
      }
    return float(covered) / float(rays);
  }
};

TEST_F(MenuCamera, ItsOrbitKeepsClearOfTheValleyAndSeesTheFire) {
  const Vec3 fire = world->Find("Campfire")->transform().position();
  const Vec3 look = fire + Vec3{0, orbit->lookHeight, 0};
  ASSERT_GT(orbit->clearance, 1.0f);
  EXPECT_GE(orbit->radius, orbit->minRadius);
  std::cout << "the menu camera circles at " << orbit->radius << " m\n";
  for (int a = 0; a < 360; a += 3) {
    SCOPED_TRACE("at " + std::to_string(a) + " degrees");
    Transform& cam = At(float(a));
    const Vec3 p = cam.position();
    // Nothing within its clearance but the ground.
    for (Collider* c : Physics::OverlapSphere(*world, p, orbit->clearance * 0.95f))
      EXPECT_TRUE(IsGround(c)) << "the camera at " << p.x << ", " << p.y << ", " << p.z
                               << " is inside the clearance of " << c->gameObject().name();
    // The fire in sight: nothing on the way from the camera to the point it looks at.
    const Vec3 toLook = look - p;
    RaycastHit hit;
    if (Physics::Raycast(*world, p, toLook.Normalized(), &hit, toLook.Length() - 1.2f))
      ADD_FAILURE() << hit.collider->gameObject().name()
                    << " stands between the camera and the fire";
    // Nothing near fills the picture.
    const float share = NearShare(cam, 5);
    EXPECT_LT(share, 0.05f) << "something within 5 m covers " << share * 100 << " % of the view";
  }
  EXPECT_EQ(world->log().ErrorCount(), 0u);
}

}  // namespace
}  // namespace sb
