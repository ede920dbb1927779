// The windowed client: opens the window, wires the world's systems (sound, physics, the
// network over ENet, the deployment settings) around the game's content with its valley, and
// runs the frame loop.
#include "client.h"

#include <cstdlib>
#include <ostream>

#include "content/content.h"
#include "content/valley.h"
#include "engine/audio/openal.h"
#include "engine/window/window.h"
#include "net/deployment.h"
#include "platform/input.h"
#include "platform/physics.h"
#include "platform/ui.h"
#include "service/client/network_client.h"
#include "service/transport/enet.h"

namespace sb {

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
