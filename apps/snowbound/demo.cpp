// The headless demo: walkers circle a campfire in the snow while the clock runs.
#include "demo.h"

#include <cmath>
#include <iomanip>
#include <ostream>

#include "platform/core.h"

namespace sb {

namespace {

// Keeps a body temperature that falls in the open and rises close to a fire.
class Warmth : public Component {
 public:
  float temperature = 36.6f;
  Transform* fire = nullptr;
  void Update() override {
    float d = fire ? Distance(transform().position(), fire->position()) : 1e9f;
    temperature += (d < 4.0f ? 0.8f : -0.3f) * world().time().deltaTime();
    temperature = std::clamp(temperature, 20.0f, 37.0f);
  }
};

// Walks a circle around its starting point at a random speed.
class Walker : public Component {
 public:
  float radius = 6.0f;
  float speed = 1.0f;
  Vec3 centre;
  float angle = 0;
  void Start() override {
    centre = transform().position();
    speed = world().random().Range(0.5f, 1.5f);
    angle = static_cast<float>(world().random().Range(0, 360)) * kDeg2Rad;
  }
  void FixedUpdate() override {
    angle += speed / radius * world().time().deltaTime();
    transform().SetPosition(centre + Vec3{std::cos(angle), 0, std::sin(angle)} * radius);
  }
};

// Announces the weather from a timed sequence.
class Weather : public Component {
 public:
  Sequence Forecast() {
    co_await WaitSeconds{1.0};
    world().log().Info("the wind picks up");
    co_await WaitSeconds{2.0};
    world().log().Info("snow begins to fall");
  }
  void Start() override { StartSequence(Forecast()); }
};

std::shared_ptr<Content> DemoContent(const std::string& name) {
  auto c = std::make_shared<Content>();
  c->templates["Walker"] = [](World& w) -> GameObject& {
    GameObject& o = w.CreateObject("Walker");
    o.SetTag("Player");
    o.AddComponent<Walker>();
    o.AddComponent<Warmth>();
    return o;
  };
  c->scenes[1] = [name](World& w) {
    GameObject& fire = w.CreateObject("Campfire");
    w.CreateObject("Weather").AddComponent<Weather>();
    for (int i = 0; i < 3; ++i) {
      GameObject* walker = w.Instantiate("Walker", Vec3{static_cast<float>(i) * 3.0f, 0, 0});
      walker->SetName(i == 0 ? name : "Walker " + std::to_string(i + 1));
      walker->GetComponent<Warmth>()->fire = &fire.transform();
    }
  };
  return c;
}

}  // namespace

int RunHeadlessDemo(const DemoOptions& options, std::ostream& out) {
  std::filesystem::path prefsFile =
      options.prefsFile.empty() ? Preferences::DefaultPath() : options.prefsFile;
  Log bootLog("snowbound");
  std::shared_ptr<Preferences> prefs = Preferences::Open(prefsFile, &bootLog);
  std::string name = prefs->GetString("Nickname");
  if (name.empty()) name = "Player";

  World w({.name = "snowbound",
           .seed = options.seed,
           .content = DemoContent(name),
           .prefs = prefs,
           .headless = true});
  w.LoadScene(1);
  out << "snowbound headless demo: " << options.seconds << " s at " << options.frameTime
      << " s a frame, seed " << options.seed << "\n";
  out << std::fixed << std::setprecision(2);
  int frames = static_cast<int>(std::llround(options.seconds / options.frameTime));
  int perSecond = std::max(1, static_cast<int>(std::llround(1.0 / options.frameTime)));
  for (int f = 1; f <= frames; ++f) {
    w.Step(options.frameTime);
    if (f % perSecond != 0 && f != frames) continue;
    out << "t=" << w.time().time() << "s";
    for (GameObject* p : w.FindGameObjectsWithTag("Player")) {
      Vec3 pos = p->transform().position();
      out << "  " << p->name() << " (" << pos.x << ", " << pos.z << ") "
          << p->GetComponent<Warmth>()->temperature << "°";
    }
    out << "\n";
  }
  out << "frames " << w.time().frameCount() << ", fixed steps " << w.time().fixedStepCount()
      << ", objects " << w.objectCount() << "\n";
  return 0;
}

}  // namespace sb
