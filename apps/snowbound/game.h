// One copy of the game, windowed or headless: its world's systems (physics, navigation, the
// room service over the build's client transport, ENet natively and the page's WebSocket in
// the browser, with the deployment settings), and the scripted lobby, bot and progress lines
// its options ask for.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "options.h"
#include "platform/core.h"

namespace sb::bots {
struct BotSettings;
}  // namespace sb::bots

namespace sb {

// $SNOWBOUND_DEPLOYMENT, else $XDG_CONFIG_HOME/snowbound/deployment.json, else
// ~/.config/snowbound/deployment.json.
std::filesystem::path DefaultDeploymentPath();

// The shipped scenes and templates, the valley among them: the same on every device, whatever
// the world's seed.
std::shared_ptr<const Content> ShippedContent();

// "seed 1234 (drawn from the device; --seed 1234 repeats it)": said at start, so a run can be
// replayed.
std::string SeedLine(const ClientOptions& options);
std::shared_ptr<Preferences> OpenPreferences(const GameOptions& options);

// Physics, navigation, the room service over ENet with the deployment settings (an error
// line in the world's log when there are none: the lobby cannot connect then), and voice chat
// (docs/voice.md): the microphone in a window, a file or signal when the options name one.
void InstallNetworkedSystems(World& world, const GameOptions& options);
void InstallVoice(World& world, const GameOptions& options);

// The scripted lobby when the options make choices, the bot when asked, and the progress
// lines (to `out`) whenever either is there.
void InstallPlayer(World& world, const GameOptions& options, std::ostream& out);
// What --bot-goal names ("either", "car", "flare", "none", "monsters") as a bot's settings.
void ApplyBotGoal(const std::string& goal, bots::BotSettings& settings);

// "[  12.34 s] Bot 1: took the Pistol"
std::string ProgressLine(double time, std::string_view who, std::string_view line);

// How a scripted copy ends: -1 while it goes on, 0 once its match ended and it was told to
// quit then, 1 once its lobby script failed.
int ScriptOutcome(const World& world);

// The exit code of a headless copy whose time limit came in a match that had not reached its
// ending, and of the demo whose time limit came before the ending: a script can tell a match
// that never ended from one that did.
inline constexpr int kNoEndingInTime = 4;

// A match runs in `world` (playing or spectating) and has not reached the room's ending.
bool MatchUnfinished(const World& world);

// Plays without a window, in real time at the fixed frame time, until the script is done,
// the time limit or frame count is reached; returns the exit code: 0, 1 when the lobby
// script failed, kNoEndingInTime when the time limit came in a match before its ending (one
// line says so).
int RunHeadlessGame(const GameOptions& options, std::ostream& out, std::ostream& err);

}  // namespace sb
