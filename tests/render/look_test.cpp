// The valley's look at dusk, offscreen at 1280x720: the sun's shadows, lit windows, the fire's
// glow and characters that stand out at 30 m in fog, checked on screenshots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/window/window.h"
#include "picture.h"
#include "platform/render.h"

namespace sb {
namespace {

using test::At;
using test::Luma;
using test::Pixel;
using test::Region;
using test::RegionStats;

// Builds one fixed dusk scene, renders it offscreen and asserts on measured brightness and colour
// instead of comparing with stored pictures. Each rendering test gets a new world from the
// fixture, fills it through DuskValley, aims the camera, takes a screenshot, turns world points
// into pixels with Where and averages the pixels around them. The terrain options below feed both
// the terrain mesh and Ground, so objects, cameras and sampled points agree on the snow's height.
// The last test needs no window: it reads the rigs' meshes directly.
const procedural::TerrainOptions kTerrain{.cells = 48, .cellSize = 6, .height = 40, .seed = 11};

float Ground(float x, float z) {
  return procedural::TerrainHeight(kTerrain, x, z);
}

// A corner of the valley at dusk, dressed as the game dresses it: cabins with lit windows, a
// campfire, the half-buried car, firs and rocks, a low sun casting soft shadows.
struct DuskValley {
  Camera* camera = nullptr;
  Light* sun = nullptr;
  GameObject* cabin = nullptr;  // the one the close-up checks look at
  Vec3 cabinSize{6, 3.2f, 5};
  std::vector<GameObject*> rigs;

  // The y of at is an offset from the snow under its x and z, not a world height: -0.1 sinks a
  // cabin 10 cm into the ground.
  GameObject& Model(World& w, const char* name, Mesh mesh, Vec3 at, float yaw,
                    MaterialRef material) {
    GameObject& o = w.CreateObject(name);
    auto& r = o.AddComponent<MeshRenderer>();
    r.mesh = std::make_shared<const Mesh>(std::move(mesh));
    r.material = std::move(material);
    o.transform().SetPosition({at.x, at.y + Ground(at.x, at.z), at.z});
    o.transform().SetEulerAngles({0, yaw, 0});
    return o;
  }

  explicit DuskValley(World& w) {
    RenderSettings& rs = RenderSettings::Of(w);
    rs.fog = true;
    rs.fogStartDistance = 12;
    rs.fogEndDistance = 95;
    rs.fogColor = {0.38f, 0.41f, 0.55f, 1};
    rs.skyColor = {0.14f, 0.18f, 0.36f, 1};
    rs.ambientLight = {0.30f, 0.34f, 0.50f, 1};
    rs.ambientGroundColor = {0.26f, 0.27f, 0.38f, 1};
    GameObject& sunObj = w.CreateObject("Sun");
    sun = &sunObj.AddComponent<Light>();
    sun->type = LightType::Directional;
    sun->color = {1.0f, 0.66f, 0.44f, 1};
    sun->intensity = 1.3f;
    sun->shadows = LightShadows::Soft;
    sun->shadowStrength = 0.85f;
    sunObj.transform().SetEulerAngles({18, 240, 0});

    auto lit = std::make_shared<Material>("Lit");
    GameObject& terrain = Model(w, "Terrain", procedural::Terrain(kTerrain), {}, 0, lit);
    // Model has lifted the terrain by Ground(0, 0) like any other object. Back at the origin, its
    // vertices match the heights Ground returns.
    terrain.transform().SetPosition({});
    terrain.GetComponent<MeshRenderer>()->castShadows = false;

    const Vec3 cabins[] = {{-12, -0.1f, 10}, {11, -0.1f, 15}, {-4, -0.1f, -16}};
    for (Vec3 c : cabins) {
      // The yaw turns the cabin's +z side, where its windows are, towards the campfire at the
      // origin: for {-12, 10} it is atan2(12, -10), about 130 degrees.
      GameObject& o = Model(w, "Cabin", procedural::Cabin(cabinSize), c,
                            std::atan2(-c.x, -c.z) * kRad2Deg, lit);
      if (!cabin) cabin = &o;
      GameObject& glow = w.CreateObject("WindowLight", &o);
      // Local to the cabin, so it turns along with it: 2.5 + 2.2 = 4.7 m from the middle, which is
      // 2.2 m outside the front wall.
      glow.transform().SetLocalPosition({0, 0.9f, cabinSize.z * 0.5f + 2.2f});
      auto& l = glow.AddComponent<Light>();
      l.color = {1.0f, 0.68f, 0.35f, 1};
      l.intensity = 1.4f;
      l.range = 6;
    }
    Model(w, "Car", procedural::Car({0.55f, 0.1f, 0.08f, 1}, 0.45f), {7, 0, -5}, 35, lit);
    GameObject& fire = Model(w, "Campfire", procedural::Campfire(), {0, 0, 0}, 0, lit);
    GameObject& fireLight = w.CreateObject("FireLight", &fire);
    fireLight.transform().SetLocalPosition({0, 0.8f, 0});
    auto& fl = fireLight.AddComponent<Light>();
    fl.color = {1, 0.55f, 0.2f, 1};
    fl.intensity = 2.7f;
    fl.range = 12;
    // The fixed seed makes the scattering repeatable. Adding, removing or reordering a draw below
    // moves the firs and rocks that follow, and can put one in front of a sampled spot.
    Random rng(5);
    for (int i = 0; i < 90; ++i) {
      const float x = rng.Range(-90.0f, 90.0f), z = rng.Range(-90.0f, 110.0f);
      // Skipped places are not drawn again, so fewer than 90 objects may stand. The 24 m radius
      // keeps firs and rocks off the fire, the car and the cabins, the farthest of which is
      // centred about 18.6 m out.
      if (x * x + z * z < 24 * 24) continue;  // the clearing
      const bool rock = rng.Range(0, 6) == 0;
      if (rock)
        Model(w, "Rock", procedural::Rock(1 + 0.4f * float(i % 3), uint64_t(i)), {x, -0.2f, z},
              rng.Range(0.0f, 360.0f), lit);
      else
        Model(w, "Tree", procedural::Tree(7 + float(i % 4), uint64_t(i)), {x, -0.2f, z},
              rng.Range(0.0f, 360.0f), lit);
    }
    GameObject& cam = w.CreateObject("Main Camera");
    cam.SetTag("MainCamera");
    camera = &cam.AddComponent<Camera>();
    camera->farClipPlane = 400;
  }

  // The players and the monsters in a row 30 m ahead of a camera on the valley's far side.
  void AddRigs(World& w) {
    const std::pair<procedural::RigKind, Color> kinds[] = {
        {procedural::RigKind::Avatar, {0.15f, 0.35f, 0.85f, 1}},
        {procedural::RigKind::Avatar, {0.85f, 0.25f, 0.15f, 1}},
        {procedural::RigKind::SxiEyes, {0.3f, 0.32f, 0.28f, 1}},
        {procedural::RigKind::Scarecrow, {0.32f, 0.22f, 0.3f, 1}},
        {procedural::RigKind::SmallMutant, {0.45f, 0.5f, 0.36f, 1}},
        {procedural::RigKind::RinoMonster, {0.4f, 0.35f, 0.3f, 1}},
        {procedural::RigKind::Vladimir, {0.12f, 0.1f, 0.14f, 1}},
    };
    int i = 0;
    for (const auto& [kind, color] : kinds) {
      GameObject& root = w.CreateObject("Rig");
      const float x = 40 + (float(i++) - 3) * 3.2f, z = -25 + 30;
      root.transform().SetPosition({x, Ground(x, z), z});
      root.transform().SetEulerAngles({0, 180, 0});
      procedural::BuildRig(w, root, kind, color);
      rigs.push_back(&root);
    }
  }

  // Both y values count from the snow under their own point, so an eye height of 1.7 holds on any
  // slope.
  void Look(Vec3 from, Vec3 at) {
    camera->transform().SetPosition({from.x, from.y + Ground(from.x, from.z), from.z});
    camera->transform().LookAt({at.x, at.y + Ground(at.x, at.z), at.z});
  }
};

class Look : public test::OffscreenSuite {
 protected:
  static void SetUpTestSuite() { Open(1280, 720); }
  void SetUp() override {
    OffscreenSuite::SetUp();
    if (IsSkipped()) return;
    world_ = std::make_unique<World>(WorldOptions{.name = "look", .echoLog = false});
    window_->Attach(*world_);
  }
  void TearDown() override {
    if (window_ && world_) window_->Detach(*world_);
  }
  Screenshot Frame() {
    world_->Step(0.02);
    return window_->Capture();
  }
  Screenshot Shot(const std::string& name) {
    Screenshot s = Frame();
    test::SaveShot(s, name);
    return s;
  }
  // Where a world point shows on a screenshot, in pixels from the top left.
  std::pair<int, int> Where(const Camera& cam, Vec3 p) const {
    const Vec3 v = cam.WorldToViewportPoint(p, 1280.0f / 720.0f);
    return {int(v.x * 1280), int((1 - v.y) * 720)};
  }
  static RegionStats Around(const Screenshot& s, std::pair<int, int> at, int r) {
    return Region(s, at.first - r, at.second - r, at.first + r + 1, at.second + r + 1);
  }

  std::unique_ptr<World> world_;
};

TEST_F(Look, TheValleyAtDusk) {
  DuskValley v(*world_);
  v.Look({-3, 2.2f, 22}, {0, 1, 0});
  Screenshot s = Shot("valley_dusk.png");
  // The fire glows warm on the snow around it.
  const auto fire = Around(s, Where(*v.camera, {0, Ground(0, 0) + 0.1f, 0.9f}), 12);
  EXPECT_GT(fire.r, fire.b + 30) << "the fire's glow";
  // The sky darkens from the horizon up.
  const RegionStats top = Region(s, 0, 0, s.width, 20);
  // The horizon is taken as DuskValley's fog colour, repeated here. It comes to {96, 104, 140}, a
  // luma of about 105.7, so the top 20 rows must average below about 95.7.
  EXPECT_LT(top.mean, Luma({int(0.38f * 255), int(0.41f * 255), int(0.55f * 255)}) - 10);
}

TEST_F(Look, ACabinShadowsTheSnowOnItsLeeSide) {
  DuskValley v(*world_);
  const Vec3 c = v.cabin->transform().position();
  Vec3 away = v.sun->transform().forward();
  // Only the light's direction along the ground matters. Without normalising again, the 18 degree
  // pitch would shorten the vector to 0.95 and pull both sample points towards the cabin.
  away.y = 0;
  away = away.Normalized();
  // Horizontal and square to the light, so the camera looks across the shadow and sees both the
  // lee and the sunny spot.
  const Vec3 side = Cross(away, Vec3::Up());
  // The 6 by 5 footprint reaches 3.9 m at its corners, so 5.5 m clears the walls at any yaw. On
  // level ground an 18 degree sun stretches 3.2 m of height into a shadow of nearly 10 m.
  const float reach = 5.5f;  // from the cabin's middle past its walls, within its shadow
  const Vec3 lee = c + away * reach, sunny = c - away * reach;
  v.Look(c + side * 22 + Vec3{0, 7, 0} - away * 2, c);
  // Takes the height from the terrain at each point, since the cabin's own y is wrong a few metres
  // away on a slope.
  auto ground = [&](Vec3 p) { return Vec3{p.x, Ground(p.x, p.z) + 0.05f, p.z}; };
  Screenshot shadowed = Shot("cabin_shadow.png");
  // The camera stays put, so the same pixel positions serve both pictures.
  v.sun->shadows = LightShadows::None;
  Screenshot plain = Shot("cabin_no_shadow.png");
  const auto leeAt = Where(*v.camera, ground(lee)), sunnyAt = Where(*v.camera, ground(sunny));
  const double leeOn = Around(shadowed, leeAt, 6).mean, leeOff = Around(plain, leeAt, 6).mean;
  const double sunnyOn = Around(shadowed, sunnyAt, 6).mean;
  // Comparing the same spot with and without shadows rules out the slope and the lamps as the
  // cause.
  EXPECT_LT(leeOn, leeOff - 25) << "the shadow darkens the snow behind the cabin";
  EXPECT_LT(leeOn, sunnyOn - 25) << "the lee side is darker than the sunny side";
  // Shadows in the shadow's colour: bluer than the sunlit snow (the sun is warm).
  const RegionStats l = Around(shadowed, leeAt, 6), s = Around(shadowed, sunnyAt, 6);
  EXPECT_GT(l.b - l.r, s.b - s.r + 10);
  // Switched off in the quality settings, the shadows go.
  v.sun->shadows = LightShadows::Soft;
  // The sun asks for soft shadows again, so only the quality setting can remove them.
  RenderSettings::Of(*world_).quality.shadows = ShadowQuality::Disable;
  EXPECT_NEAR(Around(Frame(), leeAt, 6).mean, leeOff, 3);
  // Describes the frame rendered on the line above, so the order of the two checks matters.
  EXPECT_EQ(window_->renderer().stats().shadowCasters, 0);
}

TEST_F(Look, CabinWindowsGlowWarm) {
  DuskValley v(*world_);
  const Transform& t = v.cabin->transform();
  const Vec3 front = t.TransformPoint({0, 1.7f, 14});
  v.camera->transform().SetPosition(front);
  v.camera->transform().LookAt(t.TransformPoint({0, 1.8f, 0}));
  Screenshot s = Shot("cabin_windows.png");
  for (float x : {-1.8f, 1.8f}) {
    // Points are in the cabin's own space, with the front wall at z = 2.5. The wall sample lands
    // at x = 2.61, inside the half width of 3.
    const Vec3 half = v.cabinSize * 0.5f;
    // A pane beside the window's cross, and the wall beyond the window.
    const Vec3 pane{x + 0.2f, 2.03f, half.z + 0.12f}, board{x * 1.45f, 1.86f, half.z + 0.05f};
    const auto glass = Around(s, Where(*v.camera, t.TransformPoint(pane)), 3);
    const auto wall = Around(s, Where(*v.camera, t.TransformPoint(board)), 3);
    EXPECT_GT(glass.r, glass.b + 70) << "warm glass at " << x;
    EXPECT_GT(glass.mean, wall.mean + 60) << "the glass outshines the wall at " << x;
  }
}

TEST_F(Look, CharactersStandOutAtThirtyMetresInFog) {
  DuskValley v(*world_);
  v.AddRigs(*world_);
  v.Look({40, 1.7f, -25}, {40, 1.2f, 5});
  Screenshot with = Shot("rigs_30m.png");
  // Rendering the same view without the rigs gives a background to compare with, so fog, firs and
  // snow cancel out.
  for (GameObject* r : v.rigs) r->SetActive(false);
  Screenshot without = Frame();
  for (GameObject* r : v.rigs) {
    const Vec3 foot = r->transform().position();
    const auto top = Where(*v.camera, foot + Vec3{0, 1.6f, 0});
    const auto bottom = Where(*v.camera, foot);
    int changed = 0;
    for (int y = top.second; y <= bottom.second; ++y)
      for (int x = bottom.first - 8; x <= bottom.first + 8; ++x) {
        const Pixel a = At(with, x, y), b = At(without, x, y);
        // Counts lighter and darker pixels alike, since a rig may stand out either way.
        if (std::abs(Luma(a) - Luma(b)) > 35) ++changed;
      }
    // All rigs share one name, so the pixel column tells which one failed.
    EXPECT_GT(changed, 60) << r->name() << " at x " << bottom.first;
  }
}

// Every character kind has the joints one animation set turns, draws every part, and has a
// build of its own: how tall and how wide it stands, and monsters' glowing eyes.
TEST(Rigs, EveryKindHasTheHumanoidJointsAndAShapeOfItsOwn) {
  World w(WorldOptions{.name = "rigs", .echoLog = false});
  struct Case {
    procedural::RigKind kind;
    float minHeight, maxHeight;
    bool glows;
  } cases[] = {
      {procedural::RigKind::Avatar, 1.6f, 2.15f, false},
      {procedural::RigKind::SxiEyes, 2.0f, 2.7f, true},
      {procedural::RigKind::Scarecrow, 1.6f, 2.2f, true},
      {procedural::RigKind::SmallMutant, 1.0f, 1.45f, true},
      {procedural::RigKind::RinoMonster, 1.7f, 2.4f, true},
      {procedural::RigKind::Vladimir, 2.6f, 3.4f, true},
  };
  const char* joints[] = {"Hips",
                          "Hips/Spine",
                          "Hips/Spine/Head",
                          "Hips/Spine/LeftUpperArm",
                          "Hips/Spine/LeftUpperArm/LeftLowerArm",
                          "Hips/Spine/RightUpperArm",
                          "Hips/Spine/RightUpperArm/RightLowerArm",
                          "Hips/LeftUpperLeg",
                          "Hips/LeftUpperLeg/LeftLowerLeg",
                          "Hips/RightUpperLeg",
                          "Hips/RightUpperLeg/RightLowerLeg"};
  float widest = 0, avatarWidth = 0;
  for (const Case& c : cases) {
    GameObject& root = w.CreateObject("Rig");
    procedural::BuildRig(w, root, c.kind, {0.4f, 0.4f, 0.4f, 1});
    for (std::string j : joints) {
      Transform* t = root.transform().Find(j);
      ASSERT_NE(t, nullptr) << j;
      EXPECT_NE(t->Find(j.substr(j.rfind('/') + 1) + "Mesh"), nullptr) << j;
    }
    float top = -1e9f, bottom = 1e9f, left = 1e9f, right = -1e9f;
    bool glows = false;
    for (MeshRenderer* r : root.GetComponentsInChildren<MeshRenderer>()) {
      ASSERT_TRUE(r->mesh && !r->mesh->positions.empty());
      for (Vec3 p : r->mesh->positions) {
        const Vec3 q = r->transform().TransformPoint(p);
        top = std::max(top, q.y), bottom = std::min(bottom, q.y);
        left = std::min(left, q.x), right = std::max(right, q.x);
      }
      for (float e : r->mesh->emission) glows = glows || e > 0;
    }
    EXPECT_NEAR(bottom, 0, 0.06f) << int(c.kind) << ": stands on the ground";
    EXPECT_GT(top - bottom, c.minHeight) << int(c.kind);
    EXPECT_LT(top - bottom, c.maxHeight) << int(c.kind);
    EXPECT_EQ(glows, c.glows) << int(c.kind);
    if (c.kind == procedural::RigKind::Avatar) avatarWidth = right - left;
    if (c.kind == procedural::RigKind::RinoMonster) widest = right - left;
  }
  EXPECT_GT(widest, avatarWidth * 1.5f) << "the charger is broad";
}

}  // namespace
}  // namespace sb
