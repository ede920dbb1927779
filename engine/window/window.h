// The client's window, on SDL2 (window.cpp) or on the browser's page (web_window.cpp): the GL
// context, events routed to input, UI and touch (window_routing.cpp), frame loop, screenshots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/gl_renderer.h"
#include "engine/ui/canvas_layout.h"
#include "platform/input.h"

namespace sb {

class ImGuiUi;

struct WindowOptions {
  int width = 1280;
  int height = 720;
  std::string title = "snowbound";
  bool resizable = true;
  bool hidden = false;
  bool vsync = false;
  bool touchControls = false;  // show the on-screen controls from the start
  bool mouseAsTouch = false;   // the mouse drives the on-screen controls as a finger
  // The pixels of a point (what sizes the UI for a finger); 0: the screen's own (its drawable's
  // pixels per window point). A test sets it to lay a small window out as a large one.
  float pixelsPerPoint = 0;
};

// Reads a key bindings file (bounded, strictly parsed); false with the reason in `error`.
bool LoadKeyBindings(const std::filesystem::path& file, KeyBindings& out, std::string& error);

class ClientWindow {
 public:
  // Opens the window, or returns null with `error` set (no display, no GL ES 3 context).
  static std::unique_ptr<ClientWindow> Open(const WindowOptions& options, std::string& error);
  ~ClientWindow();
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;

  // Registers the window's input sources, screen size and browser with `world`. The world must
  // outlive the window or be detached from it first.
  void Attach(World& world);
  void Detach(World& world);

  // Handles pending events; false once the player asked to close the window.
  bool PollEvents();
  // Makes the next PollEvents report that the window closes.
  void RequestClose() { quit_ = true; }
  // Renders the world and its user interface and shows the frame.
  void Present(World& world);
  Screenshot Capture() const;

  int width() const { return width_; }
  // The pixels of a point (a CSS pixel in the browser; a high-density screen's ratio).
  float pixelsPerPoint() const { return pixelsPerPoint_; }
  // The controls the last frame showed, in pixels (the layout checks read them).
  const std::vector<ControlRect>& controls() const;
  int height() const { return height_; }
  KeyboardMouseInput& keyboard() { return keyboard_; }
  TouchControls& touch() { return touch_; }
  GlRenderer& renderer() { return *renderer_; }
  const std::string& driver() const { return driver_; }
  const std::string& glRenderer() const { return glName_; }

  // Forgets that the screen was touched (the controls then wait for the next touch).
  void ForgetTouches() {
    touched_ = false;
    touch_.ReleaseAll();
  }

  // Feeds a synthetic event, as if from the platform (tests drive the UI this way).
  void InjectMouseMove(int x, int y);
  void InjectMouseButton(int x, int y, bool down);
  void InjectFinger(int64_t finger, float x, float y, int phase);  // 0 down, 1 move, 2 up
  void InjectText(const std::string& text);
  void InjectWheel(int x, int y, int steps);  // positive scrolls up

 private:
  ClientWindow() = default;
  void ApplyCursor();
  void UpdateTouchVisibility();
  // Takes the new drawable size: the pixels of a point, the touch controls' screen.
  void Resized();
  // Browser build: tells the page the controls on screen (for the layout checks).
  void ReportControls();
  float resolution_ = 1;  // browser build: the drawing resolution in use
  void Dispatch(const void* sdlEvent);

  // The routing both builds share (window_routing.cpp), positions in drawable pixels. A key
  // reaches the game unless a text field has the keyboard.
  void RouteKey(KeyCode key, bool down);
  // The pointer moved by (dx, dy); `leftHeld` while the left button is down.
  void RoutePointerMove(float x, float y, float dx, float dy, bool leftHeld);
  // `button`: 0 left, 1 right, 2 middle, -1 another; `uiTook`: the UI already claimed it.
  void RouteMouseButton(int button, float x, float y, bool down, bool uiTook);
  // A finger at (x, y) as fractions of the screen; `phase` 0 down, 1 move, 2 up.
  void RouteFinger(int64_t finger, float x, float y, int phase);
  // The window lost the focus: nothing stays held.
  void ReleaseHeld();

  struct Sdl;
  // Made in this order and destroyed in the reverse one: the interface and the renderer go
  // before the context they draw with.
  std::unique_ptr<Sdl> sdl_;
  std::unique_ptr<GlRenderer> renderer_;
  std::unique_ptr<ImGuiUi> ui_;
  KeyboardMouseInput keyboard_;
  TouchControls touch_;
  World* world_ = nullptr;
  WindowOptions options_;
  int width_ = 0, height_ = 0;
  bool quit_ = false;
  bool locked_ = false;
  bool textInput_ = true;     // SDL starts with text input on
  bool touched_ = false;      // a finger has touched the screen
  float pixelsPerPoint_ = 1;  // drawn pixels per point (CSS pixel)
  std::string driver_, glName_;
  std::vector<int> children_;  // browser processes to reap
};

// Starts the system browser on an http(s) address (xdg-open, the address as its own argument,
// no shell in between).
bool LaunchBrowser(const std::string& url, std::string& error, std::vector<int>* children);

struct ClientRunOptions {
  int64_t maxFrames = -1;     // stop after this many frames (-1: until closed)
  double fixedFrameTime = 0;  // > 0: step the world by this instead of the real time
};

struct ClientRunStats {
  int64_t frames = 0;
  double seconds = 0;
  double meanFrameMs = 0;   // whole frame: events, world step, render, present
  double meanRenderMs = 0;  // render and UI only
  // The renderer's draw calls and triangles a frame (GlRenderer::Stats), over all frames.
  double meanDrawCalls = 0, meanTriangles = 0;

  // Sets the means from the run's totals, once `frames` and `seconds` are counted.
  void TakeMeans(double renderSeconds, double drawCalls, double triangles) {
    if (frames <= 0) return;
    meanFrameMs = seconds * 1000 / double(frames);
    meanRenderMs = renderSeconds * 1000 / double(frames);
    meanDrawCalls = drawCalls / double(frames);
    meanTriangles = triangles / double(frames);
  }
};

// Runs frames until the window closes: events, the world's frame, render. Honours the
// world's target frame rate when it has one.
ClientRunStats RunClient(World& world, ClientWindow& window, const ClientRunOptions& options);

}  // namespace sb
