// The real client's window and renderer offscreen, for tests that look at pictures: SDL's
// offscreen video driver with a real GL context in a hidden window. Where no context opens
// (no GL on the machine) the tests skip and say why; pictures are saved under ShotDir().
// A test target that includes this links sb_window.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/render/gl_renderer.h"
#include "engine/window/window.h"

namespace sb::test {

// Where pictures go: $SB_SCREENSHOT_DIR, else ./screenshots; made when missing.
inline std::filesystem::path ShotDir() {
  const char* d = std::getenv("SB_SCREENSHOT_DIR");
  std::filesystem::path p =
      d && *d ? std::filesystem::path(d) : std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(p);
  return p;
}

// A window opened with `options` on the offscreen driver, always hidden; null, with `error`
// set, where none opens. For a test that needs more of WindowOptions than a size (the touch
// controls shown from the start, say).
inline std::unique_ptr<ClientWindow> OpenOffscreen(WindowOptions options, std::string& error) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  options.hidden = true;
  return ClientWindow::Open(options, error);
}

// A hidden offscreen window of `width` x `height`; null, with `error` set, where none opens.
// `pixelsPerPoint` as in WindowOptions (0: the window's own); the picture tests at 640 x 360
// give 0.625, so the canvas shows the whole reference screen at half its size and canvas units
// map to the window's pixels by 0.5 alone.
inline std::unique_ptr<ClientWindow> OpenOffscreen(int width, int height, std::string& error,
                                                   float pixelsPerPoint = 0) {
  WindowOptions o;
  o.width = width;
  o.height = height;
  o.pixelsPerPoint = pixelsPerPoint;
  return OpenOffscreen(o, error);
}

// Saves `s` as ShotDir()/name, a failed save failing the test.
inline void SaveShot(const Screenshot& s, const std::string& name) {
  std::string error;
  EXPECT_TRUE(GlRenderer::SavePng(s, ShotDir() / name, error)) << error;
}

// `world` drawn into `window` until this goes (a test that opens its own window).
struct Attached {
  Attached(ClientWindow& w, World& world) : window(w), world(world) { window.Attach(world); }
  ~Attached() { window.Detach(world); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  ClientWindow& window;
  World& world;
};

// A suite of picture tests sharing one window, opened before its first test (640 x 360
// unless the suite's own SetUpTestSuite calls Open with another size) and closed after its
// last: opening a GL context is the slow part. A suite's SetUp calls this one first and
// returns when IsSkipped().
class OffscreenSuite : public ::testing::Test {
 protected:
  static void Open(int width, int height, float pixelsPerPoint = 0) {
    std::string error;
    window_ = OpenOffscreen(width, height, error, pixelsPerPoint).release();
    skipReason_ = error;
  }
  static void Open(const WindowOptions& options) {
    std::string error;
    window_ = OpenOffscreen(options, error).release();
    skipReason_ = error;
  }
  static void SetUpTestSuite() { Open(640, 360); }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }
  void SetUp() override {
    if (!window_) GTEST_SKIP() << "no offscreen GL: " << skipReason_;
  }
  // One frame of `world`: the window's events, a step of 0.02 s, the picture drawn.
  static void Frame(World& world) {
    window_->PollEvents();
    world.Step(0.02);
    window_->Present(world);
  }
  // What the window shows now, saved as ShotDir()/name.
  static Screenshot Shot(const std::string& name) {
    Screenshot s = window_->Capture();
    SaveShot(s, name);
    return s;
  }

  inline static ClientWindow* window_ = nullptr;
  inline static std::string skipReason_;
};

}  // namespace sb::test
