// UI elements as headless state: values, clicks, fades, overlay labels, the browser request;
// and the render-side state every world keeps (particles, main camera, image passes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/window/window.h"
#include "platform/audio.h"
#include "platform/data.h"
#include "platform/render.h"
#include "platform/ui.h"

namespace sb {
namespace {

// Drives UI, video, particle, camera and scene-loading code without a display and checks the state
// it leaves behind. Where a test needs world time to pass, it builds a Rig and steps its World by
// a fixed amount per frame, so expected values follow from frames times step. Outside effects are
// replaced: the browser by a callback or a script on PATH, the video decoder by ScriptedClip,
// whose state the test changes by hand between frames.
struct Rig {
  World world{WorldOptions{.name = "ui", .echoLog = false, .captureLog = true}};
  // Each call creates a new object, so two components made this way never share one. The reference
  // points into the world and must not outlive the Rig.
  template <class T>
  T& Make(const char* name = "element") {
    return world.CreateObject(name).AddComponent<T>();
  }
  // At the default step, 50 frames make one second of unscaled time.
  void Frames(int n, double dt = 0.02) {
    for (int i = 0; i < n; ++i) world.Step(dt);
  }
};

TEST(Controls, SlidersClampRoundAndNotifyOnlyOnChange) {
  Rig r;
  auto& s = r.Make<Slider>();
  s.minValue = 1;
  s.maxValue = 10;
  std::vector<float> seen;
  s.onValueChanged.AddListener([&](float v) { seen.push_back(v); });
  s.SetValue(0);  // clamped up to 1
  s.SetValue(4.5f);
  s.SetValue(4.5f);  // unchanged: no call
  // Clamped to the maximum, so listeners hear 10 and not 99.
  s.SetValue(99);
  s.wholeNumbers = true;
  // Rounds to the nearest whole number, giving 3.
  s.SetValue(2.7f);
  // Not a number ends as the minimum, the final 1 in the list. Comparisons with NaN are false, so
  // a clamp that relies on them alone could let it through.
  s.SetValue(std::nanf(""));
  EXPECT_EQ(seen, (std::vector<float>{1, 4.5f, 10, 3, 1}));
  s.SetValueWithoutNotify(7);
  EXPECT_EQ(s.value(), 7);
  EXPECT_EQ(seen.size(), 5u);
  // The value 7 lies 6 above the minimum in a range of 9.
  EXPECT_FLOAT_EQ(s.normalizedValue(), 6.0f / 9.0f);
}

TEST(Controls, ControlsOfAHiddenPanelHoldTheirSceneValueAndKeepOneSetBeforeTheyWake) {
  Rig r;
  GameObject& panel = r.world.CreateObject("SettingsPanel");
  // Hidden before the controls are added, so they do not wake until the panel is shown. Until then
  // their values have to be readable and settable all the same.
  panel.SetActive(false);
  auto& slider = r.world.CreateObject("lightQuality", &panel).AddComponent<Slider>();
  slider.maxValue = 8;
  slider.startValue = 3;
  auto& on = r.world.CreateObject("antiAliasing", &panel).AddComponent<Toggle>();
  on.startOn = true;
  auto& off = r.world.CreateObject("softParticle", &panel).AddComponent<Toggle>();
  EXPECT_EQ(slider.value(), 3) << "the scene value, before it wakes";
  EXPECT_TRUE(on.isOn());
  off.SetIsOn(true);  // restored while hidden
  slider.SetValueWithoutNotify(6);
  // Waking applies the scene's start values only where nothing was set before: the slider must
  // keep 6 and not fall back to 3, and the second toggle must stay on.
  panel.SetActive(true);
  r.Frames(1);
  EXPECT_EQ(slider.value(), 6);
  EXPECT_TRUE(on.isOn());
  EXPECT_TRUE(off.isOn());
}

TEST(Controls, TogglesDropdownsAndInputFieldsKeepTheirValues) {
  Rig r;
  auto& t = r.Make<Toggle>();
  int flips = 0;
  t.onValueChanged.AddListener([&](bool) { ++flips; });
  t.SetIsOn(true);
  t.SetIsOn(true);
  t.SetIsOn(false);
  EXPECT_EQ(flips, 2);

  auto& d = r.Make<Dropdown>();
  d.options = {"us", "eu", "ru", "ru 2"};
  std::vector<int> picks;
  d.onValueChanged.AddListener([&](int v) { picks.push_back(v); });
  d.SetValue(3);
  d.SetValue(9);  // beyond the list: the last entry
  d.SetValue(-2);
  // With four options, 9 is clamped to index 3, which is already chosen and so makes no call; -2
  // is clamped to 0. Three sets therefore give two notifications.
  EXPECT_EQ(picks, (std::vector<int>{3, 0}));

  auto& f = r.Make<InputField>();
  f.characterLimit = 5;
  std::string last;
  f.onValueChanged.AddListener([&](const std::string& s) { last = s; });
  f.SetText("Snowbound");
  EXPECT_EQ(f.text(), "Snowb");
  f.SetText("Åsa Öberg");  // the limit counts characters, and never splits one
  // Five characters but seven bytes, since Å and Ö take two each. A limit that counted bytes would
  // stop earlier.
  EXPECT_EQ(f.text(), "Åsa Ö");
  EXPECT_EQ(last, "Åsa Ö");
  // Zero lifts the field's own limit, but kMaxLength still caps the text.
  f.characterLimit = 0;
  f.SetText(std::string(5000, 'x'));
  EXPECT_EQ(f.text().size(), InputField::kMaxLength);
  std::string ended;
  f.onEndEdit.AddListener([&](const std::string& s) { ended = s; });
  f.SetText("Anna");
  f.EndEdit();
  EXPECT_EQ(ended, "Anna");
}

TEST(Controls, ButtonsFireOnlyWhenClickable) {
  Rig r;
  GameObject& panel = r.world.CreateObject("Panel");
  GameObject& bo = r.world.CreateObject("Button", &panel);
  auto& b = bo.AddComponent<Button>();
  GameObject& lo = r.world.CreateObject("Text", &bo);
  auto& label = lo.AddComponent<Text>();
  label.text = "Ready?";
  // The label is found on a child object, not on the button's own.
  EXPECT_EQ(b.label(), &label);
  int clicks = 0;
  b.onClick.AddListener([&] { ++clicks; });
  b.onClick.AddListener([&] { clicks += 10; });
  EXPECT_TRUE(b.Click());
  // One press runs both listeners once, 1 + 10. The total stays at 11 through the refused clicks
  // below.
  EXPECT_EQ(clicks, 11);
  b.interactable = false;
  EXPECT_FALSE(b.Click());
  b.interactable = true;
  panel.SetActive(false);  // a hidden panel's buttons cannot be pressed
  EXPECT_FALSE(b.Click());
  panel.SetActive(true);
  b.SetEnabled(false);
  EXPECT_FALSE(b.Click());
  EXPECT_EQ(clicks, 11);
  // A listener may clear the listeners while they run.
  b.SetEnabled(true);
  b.onClick.RemoveAllListeners();
  b.onClick.AddListener([&] {
    ++clicks;
    b.onClick.RemoveAllListeners();
  });
  // The first click raises the count to 12 and empties the list, so the second adds nothing.
  // Running the listeners must therefore survive the removal of the very one being run.
  b.Click();
  b.Click();
  EXPECT_EQ(clicks, 12);
}

TEST(Fades, OpacityFadesRunInRealOrGameTime) {
  Rig r;
  auto& text = r.Make<Text>();
  text.SetFadeAlpha(0);
  r.world.time().SetTimeScale(0.5f);
  text.CrossFadeAlpha(1, 0.5f, true);  // real time: 0.5 s whatever the scale
  // Ten frames of 0.025 s are 0.25 s, half of the fade, whatever the scale of 0.5 says.
  r.Frames(10, 0.025);
  EXPECT_NEAR(text.fadeAlpha(), 0.5f, 1e-4);
  r.Frames(10, 0.025);
  EXPECT_FLOAT_EQ(text.fadeAlpha(), 1);
  EXPECT_FLOAT_EQ(text.drawnColor().a, 1);
  text.CrossFadeAlpha(0, 0.5f, false);  // game time runs at half speed
  // Twenty frames are 0.5 s of real time but only 0.25 s of game time, again half of the fade.
  r.Frames(20, 0.025);
  EXPECT_NEAR(text.fadeAlpha(), 0.5f, 1e-4);
  // A new fade replaces the running one from where it stands.
  text.CrossFadeAlpha(1, 0.25f, true);
  // Five frames are 0.125 s, half of the new fade. Starting from 0.5, that gives 0.75; had it
  // started again from 0 it would give 0.5.
  r.Frames(5, 0.025);
  EXPECT_NEAR(text.fadeAlpha(), 0.75f, 1e-4);
  // A duration of zero takes effect in the call itself, with no frame in between.
  text.CrossFadeAlpha(0.2f, 0, true);
  EXPECT_FLOAT_EQ(text.fadeAlpha(), 0.2f);
  // Colour and opacity multiply; a colour fade reaches its target.
  auto& img = r.Make<Image>();
  img.color = Color(0, 0, 0, 0.5f);
  img.SetFadeAlpha(0.5f);
  EXPECT_FLOAT_EQ(img.drawnColor().a, 0.25f);
  r.world.time().SetTimeScale(1);
  img.CrossFadeColor(Color::Red(), 0.1f, false, true);
  // Six frames make 0.12 s, more than the fade's 0.1 s, so the colour must equal the target
  // exactly and not merely come close.
  r.Frames(6);
  EXPECT_EQ(img.color, Color::Red());
}

// Draws its label again on each OnGUI call, so what labels() shows depends on the latest frame and
// not on a label object that someone has to remove.
class LabelMaker : public Component {
 public:
  std::string text = "Pick up";
  bool draw = true;
  void OnGUI() override {
    if (draw) Gui::Of(world()).Label({600, 340, 200, 40}, text);
  }
};

TEST(Overlay, LabelsShowWhatTheLastOverlayDrew) {
  Rig r;
  auto& m = r.Make<LabelMaker>();
  r.Frames(1);
  ASSERT_EQ(Gui::Of(r.world).labels().size(), 1u);
  EXPECT_EQ(Gui::Of(r.world).labels()[0].text, "Pick up");
  r.Frames(3);
  EXPECT_EQ(Gui::Of(r.world).labels().size(), 1u) << "not piled up over frames";
  // Nothing deletes the label: it goes because the next frame no longer draws it.
  m.draw = false;
  r.Frames(1);
  EXPECT_TRUE(Gui::Of(r.world).labels().empty());
}

TEST(Browser, OnlyWebAddressesAreOpened) {
  Rig r;
  Browser& b = Browser::Of(r.world);
  std::vector<std::string> launched;
  // Replaces the real launch, so no browser starts and the addresses that got through can be
  // compared.
  b.launcher = [&](const std::string& url, std::string&) {
    launched.push_back(url);
    return true;
  };
  // Besides other schemes, the list has an address without a host, ones with a space or a line
  // break, one that reads as a command option, and an empty one. Each must be refused before the
  // launcher is called and leave one log line, hence the count of 8 below.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "-h", "http://",
                          "ftp://x.org", "https://a b.org", "http://x.org/\n--help", ""})
    EXPECT_FALSE(b.OpenURL(bad)) << bad;
  EXPECT_TRUE(b.OpenURL("https://example.org/intro?v=1&t=2"));
  // The scheme is matched without regard to case, and the address is handed on as written.
  EXPECT_TRUE(b.OpenURL("HTTP://example.org/"));
  EXPECT_EQ(launched,
            (std::vector<std::string>{"https://example.org/intro?v=1&t=2", "HTTP://example.org/"}));
  EXPECT_EQ(r.world.log().Count("only http and https addresses are opened"), 8u);
  // A launcher that fails makes OpenURL return false, and its error text must reach the log.
  b.launcher = [](const std::string&, std::string& error) {
    error = "no browser";
    return false;
  };
  EXPECT_FALSE(b.OpenURL("https://example.org/"));
  EXPECT_TRUE(r.world.log().Contains("no browser"));
}

TEST(Browser, TheAddressReachesXdgOpenAsOneArgumentWithoutAShell) {
  // A stand-in xdg-open on PATH records the arguments it was given.
  auto dir = std::filesystem::temp_directory_path() / ("sb-xdg-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "args";
  {
    std::ofstream s(dir / "xdg-open");
    // Writes the number of arguments, a bar and the first argument. An address passed whole gives
    // "1|" and the address; one split into words would give a higher count.
    s << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" << log.string() << "'\n";
  }
  // The file needs its execute permission to be run as a program through PATH.
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  // Copied into a string because the pointer from getenv may no longer be valid after setenv.
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
  // Full of characters a shell would act on. If one read this text, it would cut the address at
  // the semicolon and run touch, leaving the file "pwned" that is looked for below.
  const std::string url = "https://example.org/a;touch${IFS}pwned&b=$(id)";
  std::string error;
  std::vector<int> children;
  ASSERT_TRUE(LaunchBrowser(url, error, &children)) << error;
  setenv("PATH", oldPath.c_str(), 1);
  std::string got;
  // The launch does not wait for the script, so its output is polled for up to 2 seconds, 200
  // tries of 10 ms.
  for (int i = 0; i < 200 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    std::getline(in, got);
  }
  EXPECT_EQ(got, "1|" + url);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
  // LaunchBrowser checks the scheme itself, without relying on OpenURL to have done so.
  EXPECT_FALSE(LaunchBrowser("file:///etc/passwd", error, nullptr));
  std::filesystem::remove_all(dir);
}

// A decoder that answers from a script, so the player's side is seen frame by frame.
struct ScriptedClip : VideoStream {
  // Stays Opening until a test changes it, so the test decides in which frame the clip becomes
  // ready or fails.
  Status state = Status::Opening;
  double clipLength = 1.0;
  AudioClipRef clip = synth::Tone(440, 1.0, 0.5f);
  int pictures = 0;  // handed out so far
  Status status() const override { return state; }
  std::string error() const override { return "scripted failure"; }
  AudioClipRef sound() const override { return clip; }
  double length() const override { return clipLength; }
  bool TakeFrame(double time, Texture& frame) override {
    // Picture 1 is due at time 0 and picture 5 at 0.48 s. If several fell due since the last call,
    // only the latest is given and the others are skipped.
    const int due = int(time * 10) + 1;  // ten pictures a second
    if (due <= pictures || time >= clipLength) return false;
    pictures = due;
    frame.width = frame.height = 2;
    // Two by two pixels of four bytes each; the picture's number is used as the fill.
    frame.rgba.assign(16, uint8_t(due));
    return true;
  }
  bool Finished(double time) const override { return time >= clipLength; }
};
struct ScriptedDecoder : VideoDecoder {
  // Not owned: the stream belongs to whoever called Open, so this is valid only while the player
  // keeps that stream. A failed Open leaves it unchanged.
  ScriptedClip* last = nullptr;
  std::unique_ptr<VideoStream> Open(const std::string& url, std::string& error) override {
    if (url == "missing") {
      error = "there is no clip missing";
      return nullptr;
    }
    auto s = std::make_unique<ScriptedClip>();
    last = s.get();
    return s;
  }
};

TEST(Video, APlayerWaitsForItsClipThenRunsInRealTimeWithItsSoundAndEndsOnce) {
  Rig r;
  auto& decoder = r.world.AddSystem<ScriptedDecoder>();
  auto& v = r.Make<VideoPlayer>("Intro");
  auto& sound = v.gameObject().AddComponent<AudioSource>();
  v.audioSource = &sound;
  // Two listeners add to this, so each end counts 2 and the totals below run 2, 4, 6.
  int ends = 0;
  v.loopPointReached.AddListener([&](VideoPlayer& p) {
    EXPECT_EQ(&p, &v);
    ++ends;
  });
  v.loopPointReached.AddListener([&](VideoPlayer&) { ++ends; });  // registered twice: called twice
  r.world.time().SetTimeScale(0.1f);
  v.url = "intro.webm";
  v.Play();
  r.Frames(5);
  EXPECT_TRUE(v.isPlaying());
  EXPECT_FALSE(v.isPrepared()) << "still opening";
  EXPECT_EQ(v.time(), 0);
  EXPECT_FALSE(sound.isPlaying());
  decoder.last->state = VideoStream::Status::Ready;
  // The first frame after the clip is ready shows the picture for time 0; the clock advances from
  // the frame after it.
  r.Frames(1);
  EXPECT_TRUE(v.isPrepared());
  EXPECT_TRUE(sound.isPlaying()) << "the sound starts with the first picture";
  EXPECT_EQ(sound.clip, decoder.last->clip);
  EXPECT_EQ(v.texture()->width, 2);
  const uint64_t first = v.texture()->version;
  // 24 frames of 0.02 s give 0.48 s; at the time scale of 0.1 they would give 0.048. Pictures 2 to
  // 5 fall due on the way, which is why the texture's version rises by 4.
  r.Frames(24, 0.02);  // real time: the time scale does not slow a video
  EXPECT_NEAR(v.time(), 0.48, 1e-6);
  EXPECT_EQ(v.texture()->version, first + 4);
  EXPECT_EQ(ends, 0);
  // Brings the total to 51 frames, or 1.02 s, just past the clip's length of 1 s.
  r.Frames(27, 0.02);  // past the clip's second
  EXPECT_FALSE(v.isPlaying());
  EXPECT_FALSE(sound.isPlaying());
  EXPECT_EQ(ends, 2);
  r.Frames(10);
  EXPECT_EQ(ends, 2);
  v.Play();
  v.Stop();
  r.Frames(40);
  EXPECT_EQ(ends, 2) << "a stopped video does not end";
  // A clip that cannot open, or fails later, ends on the next frame with one error line.
  v.url = "missing";
  v.Play();
  EXPECT_EQ(ends, 2) << "never inside Play";
  r.Frames(1);
  EXPECT_EQ(ends, 4);
  v.url = "intro.webm";
  v.Play();
  // Relies on Play having opened the stream already, so that last points at the new clip and not
  // at the earlier one.
  decoder.last->state = VideoStream::Status::Failed;
  r.Frames(1);
  EXPECT_EQ(ends, 6);
  // One error for the clip that could not be opened and one for the clip that failed while
  // opening.
  EXPECT_EQ(r.world.log().ErrorCount(), 2u);
  EXPECT_TRUE(r.world.log().Contains("video 'intro.webm': scripted failure"));
}

TEST(Particles, PlayStopAndOneShotsRunOnEveryWorld) {
  Rig r;
  auto& ps = r.Make<ParticleSystem>("Snow");
  ps.emissionRate = 100;
  ps.startLifetime = 1;
  ps.maxParticles = 50;
  EXPECT_FALSE(ps.isPlaying());
  ps.Play();
  r.Frames(10);  // 0.2 s at 100 per second
  EXPECT_TRUE(ps.isPlaying());
  EXPECT_EQ(ps.particleCount(), 20);
  r.Frames(40);
  EXPECT_EQ(ps.particleCount(), 50) << "capped";
  ps.Stop();
  EXPECT_FALSE(ps.isPlaying());
  EXPECT_TRUE(ps.IsAlive()) << "particles already out live on";
  r.Frames(55);
  EXPECT_EQ(ps.particleCount(), 0);
  // A burst that does not loop plays once and then stops by itself.
  auto& flash = r.Make<ParticleSystem>("Muzzle");
  flash.looping = false;
  flash.duration = 0.1f;
  flash.emissionRate = 0;
  flash.burstCount = 12;
  flash.startLifetime = 0.2f;
  flash.Play();
  EXPECT_EQ(flash.particleCount(), 12);
  r.Frames(20);
  EXPECT_FALSE(flash.isPlaying());
  EXPECT_EQ(flash.particleCount(), 0);
  // Stop with clearing empties at once; gravity pulls particles down.
  auto& smoke = r.Make<ParticleSystem>("Smoke");
  smoke.startSpeed = 0;
  smoke.gravityModifier = 1;
  smoke.Emit(3);
  r.Frames(5);
  EXPECT_LT(smoke.particles()[0].position.y, -0.01f);
  smoke.Stop(true);
  EXPECT_EQ(smoke.particleCount(), 0);
  // Stopped with nothing alive, a system rests; emitted into or played, it runs again.
  r.Frames(10);
  smoke.Emit(2);
  r.Frames(5);
  ASSERT_EQ(smoke.particleCount(), 2);
  EXPECT_NEAR(smoke.particles()[0].velocity.y, -9.81f * 0.1f, 1e-3f)
      << "emitted into after a rest: five frames of gravity";
  ps.Play();
  r.Frames(10);
  EXPECT_EQ(ps.particleCount(), 20) << "played again after a rest";
}

TEST(Cameras, TheMainCameraIsTheTaggedOneWithTheHighestDepth) {
  Rig r;
  EXPECT_EQ(Camera::main(r.world), nullptr);
  auto& plain = r.Make<Camera>("Lobby Cam");
  // With no tagged camera in the world, an untagged one serves as the main camera.
  EXPECT_EQ(Camera::main(r.world), &plain);
  GameObject& a = r.world.CreateObject("A");
  a.SetTag("MainCamera");
  auto& ca = a.AddComponent<Camera>();
  GameObject& b = r.world.CreateObject("B");
  b.SetTag("MainCamera");
  auto& cb = b.AddComponent<Camera>();
  cb.depth = 2;
  EXPECT_EQ(Camera::main(r.world), &cb);
  // A camera on an inactive object does not count, so the choice falls to the other tagged camera
  // and not to the untagged one.
  b.SetActive(false);
  EXPECT_EQ(Camera::main(r.world), &ca);
}

TEST(ImagePasses, HeadlessBlitsRecordThePassInputs) {
  Material m("Hidden/Frost");
  m.SetFloat("_BlendAmount", 0.25f);
  RenderImage src{1280, 720}, dst{1280, 720};
  // No pixels are compared: the target records what the pass was given. It holds pointers to the
  // source and the material, so both must still exist when they are read.
  Graphics::Blit(src, dst, &m);
  EXPECT_EQ(dst.blitSource, &src);
  EXPECT_EQ(dst.blitMaterial, &m);
  EXPECT_FLOAT_EQ(dst.blitFloats.at("_BlendAmount"), 0.25f);
  // The property was never set, so the fallback passed in comes back.
  EXPECT_EQ(m.GetFloat("_Distortion", 0.1f), 0.1f);
  m.SetColor("_TintColor", Color(1, 1, 1, 0.05f));
  EXPECT_FLOAT_EQ(m.GetColor("_TintColor").a, 0.05f);
}

TEST(Procedural, ModelsAreWellFormed) {
  procedural::TerrainOptions t;
  t.cells = 16;
  struct Case {
    const char* name;
    Mesh mesh;
  } cases[] = {{"terrain", procedural::Terrain(t)},     {"tree", procedural::Tree(6, 2)},
               {"rock", procedural::Rock(1, 3)},        {"car", procedural::Car(Color::Red())},
               {"cabin", procedural::Cabin({5, 3, 4})}, {"fire", procedural::Campfire()}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.mesh.positions.empty());
    // Normals are matched to positions by index, so the two lists must be equally long. Indices
    // come in threes, one triangle each, and must stay below the number of positions.
    EXPECT_EQ(c.mesh.normals.size(), c.mesh.positions.size());
    EXPECT_EQ(c.mesh.indices.size() % 3, 0u);
    for (uint32_t i : c.mesh.indices) ASSERT_LT(i, c.mesh.positions.size());
    for (Vec3 n : c.mesh.normals) ASSERT_NEAR(n.Length(), 1, 1e-3);
  }
  // The terrain's normals point up, and its middle is the low valley floor.
  Mesh terrain = procedural::Terrain(t);
  for (Vec3 n : terrain.normals) ASSERT_GT(n.y, 0);
  // Compares the centre with a point far out on both axes, so the test fixes the shape of the
  // valley and not its exact heights.
  EXPECT_LT(procedural::TerrainHeight(t, 0, 0), procedural::TerrainHeight(t, 60, 60));
  // A rig has the named joints an animation turns.
  Rig r;
  GameObject& root = r.world.CreateObject("Avatar");
  procedural::BuildRig(r.world, root, procedural::RigKind::Avatar, Color::Blue());
  for (const char* joint :
       {"Hips", "Hips/Spine/Head", "Hips/Spine/LeftUpperArm/LeftLowerArm", "Hips/RightUpperLeg"})
    EXPECT_NE(root.transform().Find(joint), nullptr) << joint;
  EXPECT_EQ(root.GetComponentsInChildren<MeshRenderer>().size(), 11u);
}

TEST(SceneData, UiRenderAndSoundComponentsLoadWithTheirSettings) {
  TypeRegistry types;
  // The document names its component types by text, so these groups have to be registered before
  // BuildFromData looks them up.
  RegisterUiTypes(types);
  RegisterRenderTypes(types);
  RegisterAudioTypes(types);
  Assets assets;
  // The name has to match the "clip" value of the AudioSource in the document; the "roar" case
  // below shows what a name without an asset gives.
  assets.Add<AudioClip>("chime", synth::Chime());
  const char* text = R"({"objects": [
    {"name": "Canvas", "components": [{"type": "Canvas", "sortingOrder": 2}],
     "children": [
       {"name": "LoginPanel", "components": [{"type": "Panel", "rect": [390, 160, 500, 400],
                                               "color": [0.1, 0.1, 0.2, 0.9]}],
        "children": [
          {"name": "regions", "components": [{"type": "Dropdown", "options": ["us", "eu", "ru", "ru"],
                                               "value": 3, "rect": [40, 190, 420, 50]}]},
          {"name": "maxPlayersSlider", "components": [{"type": "Slider", "minValue": 2, "maxValue": 8,
                                                        "wholeNumbers": true, "value": 4}]},
          {"name": "PlayerNameInput", "components": [{"type": "InputField", "characterLimit": 12,
                                                       "text": "Anna"}]},
          {"name": "Ready", "components": [{"type": "Toggle", "isOn": true, "interactable": false}]},
          {"name": "Text", "components": [{"type": "Text", "text": "Ready?", "alignment": 1}]}]}]},
    {"name": "Fire", "components": [{"type": "Light", "lightType": 1, "range": 8, "color": [1, 0.5, 0.2]},
                                    {"type": "AudioSource", "clip": "chime", "loop": true}]}]})";
  Data doc;
  std::string error;
  ASSERT_TRUE(ParseData(text, doc, error)) << error;
  World w(WorldOptions{.name = "data", .echoLog = false, .captureLog = true});
  LoadError le;
  auto roots = BuildFromData(w, doc, types, assets, le);
  // Only the top-level objects are returned, Canvas and Fire; nested ones are looked up by name in
  // the world.
  ASSERT_EQ(roots.size(), 2u) << le.Text();
  EXPECT_EQ(w.Find("Canvas")->GetComponent<Canvas>()->sortingOrder, 2);
  auto* panel = w.Find("LoginPanel")->GetComponent<Panel>();
  EXPECT_FLOAT_EQ(panel->rect.width, 500);
  EXPECT_FLOAT_EQ(panel->color.a, 0.9f);
  auto* regions = w.Find("regions")->GetComponent<Dropdown>();
  // The repeated "ru" is kept as an entry of its own. Without it the list would have three entries
  // and index 3 would lie outside it.
  EXPECT_EQ(regions->options.size(), 4u);
  EXPECT_EQ(regions->value(), 3);
  EXPECT_EQ(w.Find("maxPlayersSlider")->GetComponent<Slider>()->value(), 4);
  EXPECT_EQ(w.Find("PlayerNameInput")->GetComponent<InputField>()->text(), "Anna");
  auto* ready = w.Find("Ready")->GetComponent<Toggle>();
  EXPECT_TRUE(ready->isOn());
  EXPECT_FALSE(ready->interactable);
  // The document gives enums as numbers: alignment 1 is Center here, and lightType 1 is Point
  // below.
  EXPECT_EQ(w.Find("Text")->GetComponent<Text>()->alignment, TextAlign::Center);
  auto* fire = w.Find("Fire");
  EXPECT_EQ(fire->GetComponent<Light>()->type, LightType::Point);
  // The document gives this colour three numbers; the missing alpha becomes 1, opaque.
  EXPECT_FLOAT_EQ(fire->GetComponent<Light>()->color.a, 1);
  EXPECT_EQ(fire->GetComponent<AudioSource>()->clip->name, "chime");

  // Bad values name the place and build nothing.
  struct Bad {
    const char* doc;
    // Only a part of the message is compared, so the rest of its wording may change.
    const char* fragment;
  } bad[] = {
      {R"({"name": "P", "components": [{"type": "Panel", "rect": [1, 2, 3]}]})", "expected a rect"},
      {R"({"name": "P", "components": [{"type": "Panel", "rect": [1, 2, -3, 4]}]})",
       "not negative"},
      {R"({"name": "P", "components": [{"type": "Text", "color": [2, 0, 0]}]})", "from 0 to 1"},
      {R"({"name": "P", "components": [{"type": "AudioSource", "clip": "roar"}]})",
       "no asset named 'roar'"},
  };
  for (auto& b : bad) {
    Data d;
    ASSERT_TRUE(ParseData(b.doc, d, error)) << error;
    // Each case gets a fresh world, so an object named P found afterwards could only come from
    // this load.
    World bw(WorldOptions{.name = "bad", .echoLog = false, .captureLog = true});
    LoadError e;
    EXPECT_TRUE(BuildFromData(bw, d, types, assets, e).empty()) << b.doc;
    EXPECT_NE(e.Text().find(b.fragment), std::string::npos) << e.Text();
    // The fault sits in a component of P, yet P itself must not remain: a failed load leaves no
    // half-built object behind.
    EXPECT_EQ(bw.Find("P"), nullptr);
  }
}

}  // namespace
}  // namespace sb
