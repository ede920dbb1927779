#include "content/valley.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "platform/audio.h"
#include "platform/render.h"

namespace sb {
namespace {

const procedural::TerrainOptions kTerrain{.cells = 96, .cellSize = 6, .height = 45, .seed = 11};

// Spins the menu camera slowly around the campfire.
class MenuOrbit : public Component {
 public:
  float angle = 200;
  void Update() override {
    angle += world().time().deltaTime() * 3.0f;
    const float r = 22;
    Vec3 p{std::sin(angle * kDeg2Rad) * r, 0, std::cos(angle * kDeg2Rad) * r};
    p.y = procedural::TerrainHeight(kTerrain, p.x, p.z) + 4.5f;
    transform().SetPosition(p);
    transform().LookAt({0, procedural::TerrainHeight(kTerrain, 0, 0) + 1.5f, 0});
  }
};

// Flickers the campfire's light.
class Flicker : public Component {
 public:
  Ref<Light> light;
  void Update() override {
    if (Light* l = light.get()) l->intensity = world().random().Range(2.2f, 3.2f);
  }
};

// Keeps the snow falling around whichever camera shows the valley.
class FollowCamera : public Component {
 public:
  Vec3 offset{0, 8, 0};
  void LateUpdate() override {
    if (Camera* c = Camera::main(world()))
      transform().SetPosition(c->transform().position() + offset);
  }
};

MeshRef Shared(Mesh m) {
  return std::make_shared<const Mesh>(std::move(m));
}

GameObject& Model(World& w, const char* name, MeshRef mesh, MaterialRef mat, Vec3 at, float yaw = 0,
                  Vec3 scale = Vec3::One()) {
  GameObject& o = w.CreateObject(name);
  auto& r = o.AddComponent<MeshRenderer>();
  r.mesh = std::move(mesh);
  r.material = std::move(mat);
  o.transform().SetPosition(at);
  o.transform().SetEulerAngles({0, yaw, 0});
  o.transform().SetLocalScale(scale);
  return o;
}

}  // namespace

void BuildValley(World& w, uint64_t seed) {
  // Dusk: a low warm sun casting long soft shadows, blue shade, a darkening sky.
  RenderSettings& rs = RenderSettings::Of(w);
  rs.fog = true;
  rs.fogStartDistance = 12;
  rs.fogEndDistance = 95;
  rs.fogColor = {0.38f, 0.41f, 0.55f, 1};
  rs.skyColor = {0.14f, 0.18f, 0.36f, 1};
  rs.ambientLight = {0.30f, 0.34f, 0.50f, 1};
  rs.ambientGroundColor = {0.26f, 0.27f, 0.38f, 1};

  auto lit = std::make_shared<Material>("Lit");
  GameObject& sun = w.CreateObject("Sun");
  auto& sl = sun.AddComponent<Light>();
  sl.type = LightType::Directional;
  sl.color = {1.0f, 0.66f, 0.44f, 1};
  sl.intensity = 1.3f;
  sl.shadows = LightShadows::Soft;
  sl.shadowStrength = 0.85f;
  sun.transform().SetEulerAngles({18, 240, 0});

  Model(w, "Terrain", Shared(procedural::Terrain(kTerrain)), lit, {})
      .GetComponent<MeshRenderer>()
      ->castShadows = false;
  Random rng(seed);
  std::vector<MeshRef> trees, rocks;
  for (int i = 0; i < 4; ++i) trees.push_back(Shared(procedural::Tree(7 + i, i + 1)));
  for (int i = 0; i < 3; ++i) rocks.push_back(Shared(procedural::Rock(1 + 0.4f * i, i + 5)));
  const float half = kTerrain.cells * kTerrain.cellSize * 0.5f;
  for (int i = 0; i < 260; ++i) {
    float x = rng.Range(-half * 0.9f, half * 0.9f), z = rng.Range(-half * 0.9f, half * 0.9f);
    if (x * x + z * z < 14 * 14) continue;  // the clearing around the fire
    float y = procedural::TerrainHeight(kTerrain, x, z);
    bool rock = rng.Range(0, 5) == 0;
    auto& list = rock ? rocks : trees;
    Model(w, rock ? "Rock" : "Tree", list[rng.Range(0, int(list.size()))], lit, {x, y - 0.2f, z},
          rng.Range(0.0f, 360.0f));
  }
  const Vec3 cabins[] = {{-18, 0, 12}, {16, 0, 20}, {-6, 0, -24}};
  for (Vec3 c : cabins) {
    c.y = procedural::TerrainHeight(kTerrain, c.x, c.z) - 0.1f;
    GameObject& cabin = Model(w, "Cabin", Shared(procedural::Cabin({6, 3.2f, 5})), lit, c,
                              std::atan2(-c.x, -c.z) * kRad2Deg);
    // The windows' warm light on the snow before the door.
    GameObject& glow = w.CreateObject("WindowLight", &cabin);
    glow.transform().SetLocalPosition({0, 0.9f, 4.7f});
    auto& wl = glow.AddComponent<Light>();
    wl.color = {1.0f, 0.68f, 0.35f, 1};
    wl.intensity = 1.4f;
    wl.range = 6;
  }
  Vec3 car{9, 0, -8};
  car.y = procedural::TerrainHeight(kTerrain, car.x, car.z);
  Model(w, "Car", Shared(procedural::Car({0.55f, 0.1f, 0.08f, 1}, 0.45f)), lit, car, 35);

  // The campfire: logs, a flickering light, flames and smoke.
  const Vec3 fire{0, procedural::TerrainHeight(kTerrain, 0, 0), 0};
  GameObject& camp = Model(w, "Campfire", Shared(procedural::Campfire()), lit, fire);
  GameObject& glow = w.CreateObject("FireLight", &camp);
  glow.transform().SetLocalPosition({0, 0.8f, 0});
  auto& fl = glow.AddComponent<Light>();
  fl.type = LightType::Point;
  fl.color = {1, 0.55f, 0.2f, 1};
  fl.range = 12;
  camp.AddComponent<Flicker>().light = &fl;
  GameObject& flames = w.CreateObject("Flames", &camp);
  flames.transform().SetLocalPosition({0, 0.2f, 0});
  flames.transform().SetLocalEulerAngles({-90, 0, 0});
  auto& fp = flames.AddComponent<ParticleSystem>();
  fp.emissionRate = 60;
  fp.startLifetime = 0.7f;
  fp.startSpeed = 1.6f;
  fp.startSize = 0.35f;
  fp.shapeAngle = 12;
  fp.shapeRadius = 0.25f;
  fp.startColor = {1, 0.55f, 0.15f, 0.9f};
  fp.playOnAwake = true;

  // Snow falls in a box that follows the camera.
  GameObject& snow = w.CreateObject("Snow");
  auto& sp = snow.AddComponent<ParticleSystem>();
  sp.shape = ParticleShape::Box;
  sp.shapeRadius = 18;
  sp.emissionRate = 500;
  sp.maxParticles = 3000;
  sp.startLifetime = 5;
  sp.startSpeed = 1.6f;
  sp.startSize = 0.06f;
  sp.wind = {0.8f, 0, 0.3f};
  sp.playOnAwake = true;

  // The lobby's camera circles the campfire while nobody plays.
  if (GameObject* lobbyCam = w.Find("Lobby Camera")) {
    lobbyCam->AddComponent<MenuOrbit>();
    if (Camera* c = lobbyCam->GetComponent<Camera>()) c->farClipPlane = 600;
  }
  snow.AddComponent<FollowCamera>();

  // Wind all around.
  GameObject& windObj = w.CreateObject("Wind");
  auto& wind = windObj.AddComponent<AudioSource>();
  wind.clip = synth::Wind(8, 3);
  wind.loop = true;
  wind.spatialBlend = 0;
  wind.volume = 0.35f;
  wind.playOnAwake = true;
  GameObject& fireSound = w.CreateObject("FireSound", &camp);
  auto& crackle = fireSound.AddComponent<AudioSource>();
  crackle.clip = synth::Wind(3, 9);
  crackle.loop = true;
  crackle.volume = 0.5f;
  crackle.pitch = 2.2f;
  crackle.minDistance = 2;
  crackle.maxDistance = 25;
  crackle.playOnAwake = true;
}

}  // namespace sb
