// The windowed client: opens the window, wires the world's systems (sound, and the systems,
// scripted lobby and bot of game.h) around the game's content with its valley, and runs the
// frame loop.
#include "client.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "bots/scripted_lobby.h"
#include "engine/audio/openal.h"
#include "engine/video/webm_video.h"
#include "engine/window/window.h"
#include "game.h"
#include "platform/input.h"
#include "platform/ui.h"

namespace sb {

namespace {
// Closes the window once a scripted copy is done (its match ended, or its script failed), or
// at the time limit (--seconds of game time, as a headless copy keeps it).
class CloseWhenDone : public WorldSystem {
 public:
  CloseWhenDone(const World& world, ClientWindow& window, double seconds)
      : world_(&world), window_(&window), seconds_(seconds) {}
  void OnEndOfFrame() override {
    if (ScriptOutcome(*world_) >= 0 || (seconds_ > 0 && world_->time().time() >= seconds_))
      window_->RequestClose();
  }

 private:
  const World* world_;
  ClientWindow* window_;
  double seconds_;
};
}  // namespace

std::filesystem::path SeriesShotPath(const std::filesystem::path& screenshot, double seconds) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "-%06.1f", seconds);
  std::filesystem::path p = screenshot;
  p.replace_filename(screenshot.stem().string() + stamp + screenshot.extension().string());
  return p;
}

int RunWindowedClient(const GameOptions& game, std::ostream& out, std::string& error) {
  const ClientOptions& options = game.client;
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

  std::shared_ptr<Preferences> prefs = OpenPreferences(game);
  World world({.name = "snowbound",
               .seed = options.seed,
               .content = ShippedContent(),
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
  AlAudio::QuietSystemMessages();
  if (!options.mute) {
    std::string why;
    if (!AlAudio::Attach(world, {}, why)) out << "snowbound: " << why << "; playing silent\n";
  }
  InstallNetworkedSystems(world, game);
  InstallPlayer(world, game, out);
  WebmVideo::Install(world, WebmVideo::DefaultMediaDir());
  world.AddSystem<CloseWhenDone>(world, *window, game.seconds);
  world.LoadScene(0);
  out << "snowbound: " << window->width() << "x" << window->height() << " on " << window->driver()
      << ", " << window->glRenderer() << ", " << SeedLine(options) << "\n";

  ClientRunOptions ro;
  ro.maxFrames = options.frames;
  ClientRunStats stats = RunClient(world, *window, ro);
  out << "frames " << stats.frames << ", mean frame " << stats.meanFrameMs << " ms (render and UI "
      << stats.meanRenderMs << " ms), " << std::lround(stats.meanDrawCalls) << " draw calls and "
      << std::lround(stats.meanTriangles) << " triangles a frame\n";
  if (!options.screenshot.empty()) {
    Screenshot shot = window->Capture();
    if (!GlRenderer::SavePng(shot, options.screenshot, error)) return 1;
    out << "screenshot " << options.screenshot.string() << "\n";
  }
  prefs->Save();
  const int outcome = ScriptOutcome(world);
  if (outcome == 1)
    if (const auto* s = bots::ScriptedLobby::Of(world)) error = s->error();
  return outcome > 0 ? outcome : 0;
}

}  // namespace sb
