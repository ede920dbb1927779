// The windowed client: a snowbound valley (terrain, firs, rocks, cabins, the broken car, a
// campfire, falling snow) behind the main menu, explorable on foot with keys, mouse or touch.
#include "client.h"

#include "content/content.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "engine/audio/openal.h"
#include "engine/window/window.h"
#include "net/deployment.h"
#include "platform/audio.h"
#include "platform/input.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "service/client/network_client.h"
#include "service/transport/enet.h"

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

// Keeps the snow around the camera and the fire flickering.
class Flicker : public Component {
 public:
  Light* light = nullptr;
  void Update() override {
    if (light) light->intensity = world().random().Range(2.2f, 3.2f);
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

  auto faceted = std::make_shared<Material>("Lit");
  faceted->SetFloat("_Flat", 1);
  Model(w, "Terrain", Shared(procedural::Terrain(kTerrain)), faceted, {})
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
    glow.transform().SetLocalPosition({0, 1.6f, 3.7f});
    auto& wl = glow.AddComponent<Light>();
    wl.color = {1.0f, 0.68f, 0.35f, 1};
    wl.intensity = 1.6f;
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

}  // namespace

std::filesystem::path DefaultDeploymentPath() {
  if (const char* p = std::getenv("SNOWBOUND_DEPLOYMENT"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    return std::filesystem::path(x) / "snowbound" / "deployment.json";
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::filesystem::path(h) / ".config" / "snowbound" / "deployment.json";
  return "snowbound-deployment.json";
}

int RunWindowedClient(const ClientOptions& options, std::ostream& out, std::string& error) {
  WindowOptions wo;
  wo.width = options.width;
  wo.height = options.height;
  wo.touchControls = options.touch;
  wo.mouseAsTouch = options.mouseTouch;
  KeyBindings keys = KeyBindings::Defaults();
  if (!options.keyBindings.empty() && !LoadKeyBindings(options.keyBindings, keys, error)) return 2;
  auto window = ClientWindow::Open(wo, error);
  if (!window) return kNoDisplay;
  window->keyboard().SetBindings(std::move(keys));

  Log bootLog("snowbound");
  auto prefsFile = options.prefsFile.empty() ? Preferences::DefaultPath() : options.prefsFile;
  std::shared_ptr<Preferences> prefs = Preferences::Open(prefsFile, &bootLog);
  ContentOptions co;
  const uint64_t seed = options.seed;
  co.decorateMainScene = [seed](World& w) { BuildValley(w, seed); };
  World world({.name = "snowbound",
               .seed = options.seed,
               .content = GameContent(co),
               .prefs = prefs,
               .headless = false});
  window->Attach(world);
  // The window lets go of the world on every way out, before the world goes.
  struct Detach {
    ClientWindow& window;
    World& world;
    ~Detach() { window.Detach(world); }
  } detach{*window, world};
  world.time().SetTargetFrameRate(100);
  if (!options.mute) {
    std::string why;
    if (!AlAudio::Attach(world, {}, why)) world.log().Error("No sound: " + why);
  }
  Physics::Install(world);
  NetworkClient::Install(world, [] { return net::CreateEnetClient(); });
  DeploymentSettings deployment;
  std::string why;
  const auto deploymentFile =
      options.deploymentFile.empty() ? DefaultDeploymentPath() : options.deploymentFile;
  if (LoadDeploymentSettings(deploymentFile, deployment, why))
    world.AddSystem<Deployment>(std::move(deployment));
  else
    world.log().Error("No deployment settings, the lobby cannot connect: " + why);
  world.LoadScene(0);
  out << "snowbound: " << window->width() << "x" << window->height() << " on " << window->driver()
      << ", " << window->glRenderer() << "\n";

  ClientRunOptions ro;
  ro.maxFrames = options.frames;
  ClientRunStats stats = RunClient(world, *window, ro);
  out << "frames " << stats.frames << ", mean frame " << stats.meanFrameMs << " ms (render and UI "
      << stats.meanRenderMs << " ms)\n";
  if (!options.screenshot.empty()) {
    Screenshot shot = window->Capture();
    if (!GlRenderer::SavePng(shot, options.screenshot, error)) return 1;
    out << "screenshot " << options.screenshot.string() << "\n";
  }
  prefs->Save();
  return 0;
}

}  // namespace sb
