// The windowed client: the valley with its menu, drawn, heard and played in a window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

namespace sb {

struct ClientOptions {
  int width = 1280;
  int height = 720;
  bool touch = false;       // show the on-screen controls from the start
  bool mouseTouch = false;  // the mouse acts as a finger on them
  bool mute = false;
  std::filesystem::path keyBindings;
  std::filesystem::path prefsFile;       // empty: the default preference file
  std::filesystem::path deploymentFile;  // empty: DefaultDeploymentPath()
  int64_t frames = -1;                   // stop after this many frames (-1: until closed)
  std::filesystem::path screenshot;      // written after the last frame when set
  double shotEvery = 0;  // also one beside it every this many game seconds (0: none)
  // Of the world's random generator (default names, room names, bots' choices): drawn from
  // the device's entropy unless --seed fixes it, so that two devices differ and a replay or a
  // test can repeat a run.
  uint64_t seed = 1;
  bool seedGiven = false;
  // Voice: the capture device (empty: the default), or a WAV file or generated voice
  // ("speech", "clicks") spoken instead of the microphone; no capture at all with noVoice.
  // A headless copy opens no microphone: it speaks only what a file or signal gives it.
  std::string voiceDevice;
  std::filesystem::path voiceFile;
  std::string voiceSignal;
  bool noVoice = false;
  // The length of the voice frames sent: 20 ms (every build reads them) or 10 ms (10 ms less
  // delay, twice the packets; builds before 10 ms frames were read do not hear them).
  int voiceFrameMs = 20;
};

// Where the shot of game second `seconds` goes beside `screenshot`: "shot.png" at 12.5 s
// gives "shot-0012.5.png", so that a folder lists the shots in order.
std::filesystem::path SeriesShotPath(const std::filesystem::path& screenshot, double seconds);

// A seed from the device's entropy (std::random_device), never the same two runs in a row.
uint64_t DeviceSeed();

struct GameOptions;

// Returns the exit code; 3 when no window could be opened (the caller falls back then), with
// the reason in `error`. A scripted copy closes its window when its match ended and it was
// told to quit (0) or its lobby script failed (1).
int RunWindowedClient(const GameOptions& options, std::ostream& out, std::string& error);
constexpr int kNoDisplay = 3;

}  // namespace sb
