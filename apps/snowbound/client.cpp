// The windowed client: a snowbound valley (terrain, firs, rocks, cabins, the broken car, a
// campfire, falling snow) behind the main menu, explorable on foot with keys, mouse or touch.
#include "client.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "engine/audio/openal.h"
#include "engine/window/window.h"
#include "platform/audio.h"
#include "platform/input.h"
#include "platform/render.h"
#include "platform/ui.h"

namespace sb {
namespace {

const procedural::TerrainOptions kTerrain{.cells = 96, .cellSize = 6, .height = 45, .seed = 11};

// Walks the camera over the snow with the named axes; Escape goes back to the menu.
class ValleyWalker : public Component {
 public:
  GameObject* menu = nullptr;
  GameObject* playingControls = nullptr;
  AudioSource* steps = nullptr;
  std::vector<AudioClipRef> footsteps;
  float yaw = 0, pitch = 8;
  float stepTimer = 0;

  void OnEnable() override { Input::Of(world()).SetCursorLock(true, false); }
  void OnDisable() override { Input::Of(world()).SetCursorLock(false, true); }

  void Update() override {
    Input& in = Input::Of(world());
    const float dt = world().time().deltaTime();
    yaw += in.GetAxis("Mouse X") * 2.0f;
    pitch = std::clamp(pitch - in.GetAxis("Mouse Y") * 2.0f, -80.0f, 80.0f);
    transform().SetEulerAngles({pitch, yaw, 0});
    Vec3 fwd = Quat::Euler(0, yaw, 0) * Vec3::Forward();
    Vec3 right = Quat::Euler(0, yaw, 0) * Vec3::Right();
    Vec3 move = fwd * in.GetAxis("Vertical") + right * in.GetAxis("Horizontal");
    if (move.SqrLength() > 1) move = move.Normalized();
    const float speed = in.GetButton("Sprint") ? 6.0f : 3.0f;
    Vec3 p = transform().position() + move * speed * dt;
    const float half = kTerrain.cells * kTerrain.cellSize * 0.45f;
    p.x = std::clamp(p.x, -half, half);
    p.z = std::clamp(p.z, -half, half);
    p.y = procedural::TerrainHeight(kTerrain, p.x, p.z) + 1.7f;
    transform().SetPosition(p);
    if (move.SqrLength() > 0.01f && steps && !footsteps.empty()) {
      stepTimer -= dt * speed / 3.0f;
      if (stepTimer <= 0) {
        stepTimer = 0.5f;
        steps->PlayOneShot(footsteps[world().random().Range(0, int(footsteps.size()))], 0.8f);
      }
    }
    if (in.GetKeyUp(KeyCode::Escape) && menu) {
      menu->SetActive(true);
      if (playingControls) playingControls->SetActive(false);
      SetEnabled(false);
    }
  }
};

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

template <class T>
T& Element(World& w, const char* name, GameObject* parent, Rect rect) {
  GameObject& o = w.CreateObject(name, parent);
  T& e = o.AddComponent<T>();
  e.rect = rect;
  return e;
}

Text& Label(World& w, const char* name, GameObject* parent, Rect rect, std::string text, float size,
            TextAlign align = TextAlign::Left) {
  Text& t = Element<Text>(w, name, parent, rect);
  t.text = std::move(text);
  t.fontSize = size;
  t.alignment = align;
  return t;
}

Button& MenuButton(World& w, const char* name, GameObject* parent, Rect rect, std::string text) {
  Button& b = Element<Button>(w, name, parent, rect);
  b.color = Color(0.22f, 0.45f, 0.78f, 1);
  Label(w, "Text", &b.gameObject(), {}, std::move(text), 30, TextAlign::Center);
  return b;
}

void BuildValley(World& w, const ClientOptions& options, ClientWindow* window) {
  RenderSettings& rs = RenderSettings::Of(w);
  rs.fog = true;
  rs.fogStartDistance = 10;
  rs.fogEndDistance = 90;
  rs.fogColor = {0.76f, 0.8f, 0.87f, 1};
  rs.ambientLight = {0.42f, 0.45f, 0.52f, 1};

  auto lit = std::make_shared<Material>("Lit");
  GameObject& sun = w.CreateObject("Sun");
  auto& sl = sun.AddComponent<Light>();
  sl.type = LightType::Directional;
  sl.color = {1, 0.96f, 0.9f, 1};
  sl.intensity = 0.85f;
  sun.transform().SetEulerAngles({40, 60, 0});

  Model(w, "Terrain", Shared(procedural::Terrain(kTerrain)), lit, {});
  Random rng(options.seed);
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
    Model(w, "Cabin", Shared(procedural::Cabin({6, 3.2f, 5})), lit, c,
          std::atan2(-c.x, -c.z) * kRad2Deg);
  }
  Vec3 car{9, 0, -8};
  car.y = procedural::TerrainHeight(kTerrain, car.x, car.z);
  Model(w, "Car", Shared(procedural::Car({0.55f, 0.1f, 0.08f, 1})), lit, car, 35);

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

  // Cameras: the menu's orbit and the walker's eyes.
  GameObject& menuCam = w.CreateObject("Menu Camera");
  menuCam.SetTag("MainCamera");
  auto& mc = menuCam.AddComponent<Camera>();
  mc.farClipPlane = 600;
  menuCam.AddComponent<MenuOrbit>();
  GameObject& walkerObj = w.CreateObject("Player Camera");
  walkerObj.SetTag("MainCamera");
  auto& pc = walkerObj.AddComponent<Camera>();
  pc.farClipPlane = 600;
  pc.depth = 1;
  walkerObj.transform().SetPosition({0, fire.y + 1.7f, -8});
  auto& walker = walkerObj.AddComponent<ValleyWalker>();
  walker.steps = &walkerObj.AddComponent<AudioSource>();
  walker.steps->spatialBlend = 0;
  for (int i = 0; i < 4; ++i) walker.footsteps.push_back(synth::Footstep(i + 1));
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

  // The main menu.
  GameObject& canvasObj = w.CreateObject("MenuCanvas");
  canvasObj.AddComponent<Canvas>();
  const bool hasIntro = !options.introUrl.empty();
  Panel& panel =
      Element<Panel>(w, "MainPanel", &canvasObj, {400, 130, 480, hasIntro ? 470.0f : 410.0f});
  GameObject* p = &panel.gameObject();
  Label(w, "Title", p, {0, 24, 480, 70}, "SNOWBOUND", 56, TextAlign::Center);
  Label(w, "Subtitle", p, {0, 92, 480, 30}, "survive the valley together", 22, TextAlign::Center)
      .color = {0.75f, 0.8f, 0.9f, 1};
  Label(w, "NameLabel", p, {40, 140, 400, 30}, "Name", 22);
  auto& name = Element<InputField>(w, "PlayerNameInput", p, {40, 172, 400, 44});
  name.characterLimit = 24;
  std::string stored = w.prefs().GetString("Nickname");
  name.SetText(stored.empty() ? "Player " + std::to_string(w.random().Range(1000, 10000)) : stored);
  Button& explore = MenuButton(w, "ExploreButton", p, {90, 250, 300, 60}, "Explore the valley");
  Button* intro = nullptr;
  if (!options.introUrl.empty())
    intro = &MenuButton(w, "IntroButton", p, {90, 322, 300, 52}, "Watch the intro");
  Button& quit = MenuButton(w, "QuitButton", p, {90, intro ? 386.0f : 322.0f, 300, 52}, "Quit");
  quit.color = {0.45f, 0.2f, 0.2f, 1};
  Label(w, "Help", &canvasObj, {0, 660, 1280, 40},
        "WASD move - mouse look - Shift sprint - Esc back to the menu", 20, TextAlign::Center)
      .color = {0.15f, 0.2f, 0.3f, 0.9f};

  GameObject* menuObj = &canvasObj;
  auto& click = canvasObj.AddComponent<AudioSource>();
  click.clip = synth::Chime();
  click.spatialBlend = 0;
  click.volume = 0.5f;
  // The on-screen controls belong to walking, not to the menu.
  GameObject& playing = w.CreateObject("PlayingControls");
  playing.AddComponent<OnScreenControls>();
  playing.SetActive(options.explore);
  walker.playingControls = &playing;
  walker.menu = menuObj;
  walker.SetEnabled(false);
  explore.onClick.AddListener([menuObj, &walker, &click, &playing] {
    click.Play();
    menuObj->SetActive(false);
    playing.SetActive(true);
    walker.SetEnabled(true);
  });
  walker.SetEnabled(options.explore);
  pc.SetEnabled(options.explore);
  if (options.explore) menuObj->SetActive(false);
  if (intro) {
    std::string url = options.introUrl;
    intro->onClick.AddListener([&w, url] { Browser::Of(w).OpenURL(url); });
  }
  name.onEndEdit.AddListener([&w](const std::string& t) {
    if (!t.empty()) w.prefs().SetString("Nickname", t);
  });
  quit.onClick.AddListener([window] {
    if (window) window->RequestClose();
  });
  // While exploring, the walker's camera is in front; in the menu the orbit camera.
  class CameraSwitch : public Component {
   public:
    Camera* player = nullptr;
    ValleyWalker* walker = nullptr;
    void LateUpdate() override { player->SetEnabled(walker->enabled()); }
  };
  auto& cs = canvasObj.AddComponent<CameraSwitch>();
  cs.player = &pc;
  cs.walker = &walker;
}

}  // namespace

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
  World world({.name = "snowbound", .seed = options.seed, .prefs = prefs, .headless = false});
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
  world.Build([&] { BuildValley(world, options, window.get()); });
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
