// One copy of the game: the world's systems and the headless frame loop.
#include "game.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "bots/bot.h"
#include "bots/bot_log.h"
#include "bots/progress.h"
#include "bots/scripted_lobby.h"
#include "content/content.h"
#include "engine/voice/voice_chat.h"
#include "net/deployment.h"
#include "net/game_hub.h"
#include "net/outcome.h"
#include "platform/navigation.h"
#include "platform/physics.h"
#include "service/client/network_client.h"
#include "service/transport/default_client.h"

namespace sb {

// A variable that is set but empty counts as unset, hence the test of the first character: with
// XDG_CONFIG_HOME="" the search goes on to HOME. The last resort is relative to the working
// directory. Whether the file exists is not checked here.
std::filesystem::path DefaultDeploymentPath() {
  if (const char* p = std::getenv("SNOWBOUND_DEPLOYMENT"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    return std::filesystem::path(x) / "snowbound" / "deployment.json";
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::filesystem::path(h) / ".config" / "snowbound" / "deployment.json";
  return "snowbound-deployment.json";
}

std::shared_ptr<const Content> ShippedContent() {
  return GameContent();
}

std::string SeedLine(const ClientOptions& options) {
  const std::string n = std::to_string(options.seed);
  return "seed " + n +
         (options.seedGiven ? " (given)" : " (drawn from the device; --seed " + n + " repeats it)");
}

std::shared_ptr<Preferences> OpenPreferences(const GameOptions& options) {
  // The preferences go into the world's options, so they are opened before there is a world whose
  // log could take messages.
  Log bootLog("snowbound");
  const auto& file = options.client.prefsFile;
  return Preferences::Open(file.empty() ? Preferences::DefaultPath() : file, &bootLog);
}

void InstallVoice(World& world, const GameOptions& options) {
  const ClientOptions& c = options.client;
  voice::VoiceChatOptions vo;
  vo.encoder.frameMs = c.voiceFrameMs;
  std::shared_ptr<std::vector<float>> samples;
  std::string label;
  if (c.noVoice) {
    // nobody hears this copy
  } else if (!c.voiceFile.empty()) {
    try {
      samples = std::make_shared<std::vector<float>>(voice::LoadWav(c.voiceFile));
      label = c.voiceFile.string();
    } catch (const std::exception& e) {
      world.log().Error(std::string("voice: ") + e.what());
    }
  } else if (c.voiceSignal == "speech") {
    samples = std::make_shared<std::vector<float>>(voice::SpeechLike(30, c.seed));
    label = "a generated voice";
  } else if (c.voiceSignal == "clicks") {
    samples = std::make_shared<std::vector<float>>(voice::ClickTrain(10, 0.5));
    label = "a click train";
  } else if (!options.headless) {
    const std::string device = c.voiceDevice;
    vo.openSource = [device](std::string& error) -> std::unique_ptr<voice::VoiceSource> {
      return voice::MicrophoneSource::Open(device, error);
    };
  }
  if (samples)
    vo.openSource = [samples, label](std::string&) -> std::unique_ptr<voice::VoiceSource> {
      return std::make_unique<voice::SignalSource>(*samples, true, label);
    };
  voice::VoiceChatSystem::Install(world, std::move(vo));
}

void InstallNetworkedSystems(World& world, const GameOptions& options) {
  Physics::Install(world);
  Navigation::Install(world);
  NetworkClient::Install(world, [] {
    return net::CreateDefaultClient();
  }).KeepTicketsIn(client::CreatePageTicketStore());
  InstallVoice(world, options);
  DeploymentSettings deployment;
  std::string why;
  const auto& given = options.client.deploymentFile;
  if (LoadDeploymentSettings(given.empty() ? DefaultDeploymentPath() : given, deployment, why))
    world.AddSystem<Deployment>(std::move(deployment));
  else
    world.log().Error("No deployment settings, the lobby cannot connect: " + why +
                      " (scripts/run gives the local server's; or --deployment FILE)");
}

std::string ProgressLine(double time, std::string_view who, std::string_view line) {
  char stamp[32];
  // The time is padded to eight characters, so 12.34 gives "[   12.34 s] " and the lines stay
  // aligned up to 99999.99. A longer stamp is cut to the buffer, never written past it.
  std::snprintf(stamp, sizeof stamp, "[%8.2f s] ", time);
  return std::string(stamp) + std::string(who) + ": " + std::string(line);
}

void ApplyBotGoal(const std::string& goal, bots::BotSettings& s) {
  s.escape = goal == "car"                          ? bots::Escape::Car
             : goal == "flare"                      ? bots::Escape::Flare
             : goal == "none" || goal == "monsters" ? bots::Escape::None
                                                    : bots::Escape::Either;
  s.meetMonsters = goal == "monsters";
}

void InstallPlayer(World& world, const GameOptions& options, std::ostream& out) {
  if (!options.scripted() && !options.bot) return;
  if (options.scripted()) bots::ScriptedLobby::Install(world, options.lobby);
  std::string who = options.lobby.name.empty() ? std::string("player") : options.lobby.name;
  auto say = [&out, who](double t, const std::string& line) {
    out << ProgressLine(t, who, line) << std::endl;
  };
  if (options.bot) {
    bots::BotSettings s;
    s.seed = options.client.seed;
    ApplyBotGoal(options.botGoal, s);
    bots::Bot::Install(world, s);
    bots::BotLog::Install(world, say);
  }
  bots::MatchProgress::Install(world, say);
}

int ScriptOutcome(const World& world) {
  const bots::ScriptedLobby* s = bots::ScriptedLobby::Of(world);
  // Without a script there is no outcome, so a copy with only a bot goes on until a limit, a
  // signal or its window ends it.
  if (!s) return -1;
  if (s->failed()) return 1;
  return s->done() ? 0 : -1;
}

bool MatchUnfinished(const World& world) {
  const GameHub* hub = GameHub::instance(world);
  const auto* gm = hub ? hub->GetComponent<GameManager>() : nullptr;
  return gm && !gm->gameFinished;
}

namespace {
// A signal handler may write little else than this type, so it only notes the signal's number; the
// frame loop looks at it once a frame.
volatile std::sig_atomic_t stopSignal = 0;
void OnStopSignal(int signal) {
  stopSignal = signal;
}
}  // namespace

int RunHeadlessGame(const GameOptions& options, std::ostream& out, std::ostream& err) {
  // SIGTERM and Ctrl-C end the loop, so that the copy leaves its room and saves on the way out.
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGINT, OnStopSignal);
  World world({.name = "snowbound",
               .seed = options.client.seed,
               .content = ShippedContent(),
               .prefs = OpenPreferences(options),
               .headless = true});
  InstallNetworkedSystems(world, options);
  InstallPlayer(world, options, out);
  world.LoadScene(0);
  out << "snowbound headless: " << options.frameTime << " s a frame, " << SeedLine(options.client);
  if (options.seconds > 0) out << ", for " << options.seconds << " s";
  out << std::endl;
  using Clock = std::chrono::steady_clock;
  const auto frame =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.frameTime));
  auto due = Clock::now();
  int rc = -1;
  while (rc < 0) {
    world.Step(options.frameTime);
    rc = ScriptOutcome(world);
    if (rc == 1)
      if (const auto* s = bots::ScriptedLobby::Of(world))
        err << "snowbound: " << s->error() << "\n";
    if (rc < 0 && options.seconds > 0 && world.time().time() >= options.seconds) {
      const bool unfinished = MatchUnfinished(world);
      out << "snowbound: the time limit of " << options.seconds << " s was reached"
          << (unfinished ? " before an ending" : "") << std::endl;
      rc = unfinished ? kNoEndingInTime : 0;
    }
    if (rc < 0 && options.client.frames > 0 && world.time().frameCount() >= options.client.frames)
      rc = 0;
    if (rc < 0 && stopSignal) {
      out << "snowbound: stopped by " << (stopSignal == SIGTERM ? "SIGTERM" : "SIGINT")
          << std::endl;
      rc = 0;
    }
    due += frame;
    std::this_thread::sleep_until(due);
  }
  world.prefs().Save();
  return rc;
}

}  // namespace sb
