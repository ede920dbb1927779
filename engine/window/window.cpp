// The client's SDL2 window: OpenGL ES 3.0 context, SDL's events to the shared routing, the frame
// loop.
#include "engine/window/window.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <epoxy/gl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/ui/imgui_ui.h"
#include "platform/ui.h"

// The environment handed to posix_spawnp, so that the browser inherits the display and session
// settings. POSIX leaves its declaration to the program.
extern char** environ;

namespace sb {
namespace {

// Scancodes name a key's place and not its letter, so bindings stay put on any layout. The three
// ranges are consecutive in SDL and must be so in KeyCode too: SDL_SCANCODE_D is 3 past A and
// gives KeyCode::A + 3. SDL places 0 after 9, which is why it has its own case.
KeyCode FromScancode(SDL_Scancode s) {
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z)
    return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (s - SDL_SCANCODE_A));
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9)
    return static_cast<KeyCode>(static_cast<int>(KeyCode::Alpha1) + (s - SDL_SCANCODE_1));
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12)
    return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (s - SDL_SCANCODE_F1));
  switch (s) {
    case SDL_SCANCODE_0:
      return KeyCode::Alpha0;
    case SDL_SCANCODE_SPACE:
      return KeyCode::Space;
    case SDL_SCANCODE_RETURN:
      return KeyCode::Return;
    case SDL_SCANCODE_ESCAPE:
      return KeyCode::Escape;
    case SDL_SCANCODE_TAB:
      return KeyCode::Tab;
    case SDL_SCANCODE_BACKSPACE:
      return KeyCode::Backspace;
    case SDL_SCANCODE_LSHIFT:
      return KeyCode::LeftShift;
    case SDL_SCANCODE_RSHIFT:
      return KeyCode::RightShift;
    case SDL_SCANCODE_LCTRL:
      return KeyCode::LeftControl;
    case SDL_SCANCODE_RCTRL:
      return KeyCode::RightControl;
    case SDL_SCANCODE_LALT:
      return KeyCode::LeftAlt;
    case SDL_SCANCODE_RALT:
      return KeyCode::RightAlt;
    case SDL_SCANCODE_UP:
      return KeyCode::UpArrow;
    case SDL_SCANCODE_DOWN:
      return KeyCode::DownArrow;
    case SDL_SCANCODE_LEFT:
      return KeyCode::LeftArrow;
    case SDL_SCANCODE_RIGHT:
      return KeyCode::RightArrow;
    default:
      return KeyCode::None;
  }
}

// SDL counts left, middle, right; the game's index is left 0, right 1, middle 2, as in the browser
// window. Extra buttons give -1, and Dispatch ignores them.
int MouseIndex(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    default:
      return -1;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Mesa unloads its driver when the GL display closes, and LeakSanitizer then reports the
// driver's own one-time allocations as leaks of an unknown module. In sanitizer builds the
// driver stays mapped, so those allocations stay reachable and what is reported is ours.
void KeepGlDriverMapped() {
  for (const char* dir :
       {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib/aarch64-linux-gnu/dri", "/usr/lib/dri"})
    for (const char* so : {"swrast_dri.so", "kms_swrast_dri.so"}) {
      std::string path = std::string(dir) + "/" + so;
      // A driver that is not installed at this place is skipped. RTLD_NODELETE keeps the library
      // mapped even after the last handle to it is closed.
      if (access(path.c_str(), R_OK) == 0)
        dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
}
#else
void KeepGlDriverMapped() {}
#endif

// SDL falls back to drawing nowhere when there is no display; unless asked for by name
// (tests, benchmarks), that is no window for a player.
bool InvisibleDriver(const std::string& driver) {
  // With no display SDL may settle on "offscreen": true when SDL_VIDEODRIVER is unset, so Open
  // fails, but false when the variable says "offscreen" itself. Every real driver gives false.
  if (driver != "offscreen" && driver != "dummy") return false;
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  return !(asked && driver == asked);
}

}  // namespace

struct ClientWindow::Sdl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  // The context goes before its window, and the video subsystem last. The subsystem is quit in
  // every case, so an Sdl may be made only after SDL_InitSubSystem has succeeded.
  ~Sdl() {
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

std::unique_ptr<ClientWindow> ClientWindow::Open(const WindowOptions& options, std::string& error) {
  // Touch presses reach the UI as pointer presses through our own tracking, not SDL's copies.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  KeepGlDriverMapped();
  // With no runtime folder there is no Wayland compositor to reach, and libwayland prints an
  // error while SDL probes for one: leave Wayland out of the probe then.
  if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("XDG_RUNTIME_DIR")) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || wayland[0] != '/') SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm,offscreen");
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("no display: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<ClientWindow> w(new ClientWindow());
  w->sdl_ = std::make_unique<Sdl>();
  w->options_ = options;
  w->driver_ = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (InvisibleDriver(w->driver_)) {
    error = "no display (SDL found only its '" + w->driver_ + "' video driver)";
    return nullptr;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  // No high-DPI drawable: pointer events and pixels then share one coordinate space.
  Uint32 flags = SDL_WINDOW_OPENGL;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options.hidden) flags |= SDL_WINDOW_HIDDEN;
  w->sdl_->window =
      SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       std::max(options.width, 64), std::max(options.height, 64), flags);
  if (!w->sdl_->window) {
    error = std::string("could not open a window: ") + SDL_GetError();
    return nullptr;
  }
  w->sdl_->context = SDL_GL_CreateContext(w->sdl_->window);
  if (!w->sdl_->context) {
    error = std::string("no OpenGL ES 3.0 context: ") + SDL_GetError();
    return nullptr;
  }
  SDL_GL_MakeCurrent(w->sdl_->window, w->sdl_->context);
  SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
  SDL_GL_GetDrawableSize(w->sdl_->window, &w->width_, &w->height_);
  if (w->width_ <= 0 || w->height_ <= 0)
    SDL_GetWindowSize(w->sdl_->window, &w->width_, &w->height_);
  try {
    w->renderer_ = std::make_unique<GlRenderer>();
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  w->glName_ = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  w->ui_ = std::make_unique<ImGuiUi>(w->sdl_->window, w->sdl_->context);
  w->touch_.visible = options.touchControls;
  w->Resized();

  return w;
}

ClientWindow::~ClientWindow() {
  if (world_) Detach(*world_);
  for (int pid : children_) waitpid(pid, nullptr, WNOHANG);
}

void ClientWindow::Dispatch(const void* raw) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  const bool uiTook = ui_->ProcessEvent(e);
  switch (e.type) {
    case SDL_QUIT:
      quit_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          e.window.event == SDL_WINDOWEVENT_RESIZED) {
        SDL_GL_GetDrawableSize(sdl_->window, &width_, &height_);
        Resized();
      } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        ReleaseHeld();
      } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        quit_ = true;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (!e.key.repeat) RouteKey(FromScancode(e.key.keysym.scancode), e.type == SDL_KEYDOWN);
      break;
    case SDL_MOUSEMOTION:
      RoutePointerMove(float(e.motion.x), float(e.motion.y), float(e.motion.xrel),
                       float(e.motion.yrel), (e.motion.state & SDL_BUTTON_LMASK) != 0);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      RouteMouseButton(MouseIndex(e.button.button), float(e.button.x), float(e.button.y),
                       e.type == SDL_MOUSEBUTTONDOWN, uiTook);
      break;
    case SDL_MOUSEWHEEL:
      ui_->PointerWheel(
          float(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y));
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      const int phase = e.type == SDL_FINGERDOWN ? 0 : e.type == SDL_FINGERMOTION ? 1 : 2;
      RouteFinger(static_cast<int64_t>(e.tfinger.fingerId), e.tfinger.x, e.tfinger.y, phase);
      break;
    }
    default:
      break;
  }
}

// Handles everything waiting, then tidies children_: waitpid gives 0 for a process still running,
// which stays listed, and its pid or -1 for one that has ended or is no longer ours. False means
// that the window was asked to close.
bool ClientWindow::PollEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) Dispatch(&e);
  // Reap browser processes that have finished.
  std::erase_if(children_, [](int pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  return !quit_;
}

void ClientWindow::ApplyCursor() {
  if (!world_) return;
  Input& in = Input::Of(*world_);
  bool lock = in.cursorLocked();
  if (lock != locked_) {
    // SDL is asked to switch only on a change. In relative mode it reports motion without a screen
    // edge to stop at, which turning the view needs.
    locked_ = lock;
    SDL_SetRelativeMouseMode(lock ? SDL_TRUE : SDL_FALSE);
  }
  SDL_ShowCursor(in.cursorVisible() && !lock ? SDL_ENABLE : SDL_DISABLE);
}

void ClientWindow::Resized() {
  // A high-density screen's drawable has more pixels than the window has points.
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_->window, &w, &h);
  pixelsPerPoint_ = w > 0 && width_ > 0 ? std::max(float(width_) / float(w), 1.0f) : 1.0f;
  if (options_.pixelsPerPoint > 0) pixelsPerPoint_ = options_.pixelsPerPoint;
  touch_.SetScreen(float(width_) / pixelsPerPoint_, float(std::max(height_, 1)) / pixelsPerPoint_);
}

void ClientWindow::Present(World& world) {
  UpdateTouchVisibility();
  Gui& gui = Gui::Of(world);
  gui.screenWidth = width_;
  gui.screenHeight = height_;
  gui.pixelsPerPoint = pixelsPerPoint_;
  renderer_->Render(world, width_, height_);
  ui_->Frame(world, width_, height_, &touch_, pixelsPerPoint_);
  SDL_GL_SwapWindow(sdl_->window);
  ApplyCursor();
  // Text input (and a phone's on-screen keyboard) only while a field is being edited.
  const bool text = ui_->WantsTextInput();
  if (text != textInput_) {
    textInput_ = text;
    if (text)
      SDL_StartTextInput();
    else
      SDL_StopTextInput();
  }
}

// Goes straight to Dispatch, past SDL's queue. The relative motion and the button state remain 0,
// so the pointer moves without turning the view or dragging a touch.
void ClientWindow::InjectMouseMove(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  Dispatch(&e);
}

void ClientWindow::InjectMouseButton(int x, int y, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  Dispatch(&e);
}

void ClientWindow::InjectFinger(int64_t finger, float x, float y, int phase) {
  SDL_Event e{};
  e.type = phase == 0 ? SDL_FINGERDOWN : phase == 1 ? SDL_FINGERMOTION : SDL_FINGERUP;
  e.tfinger.fingerId = finger;
  e.tfinger.x = x;
  e.tfinger.y = y;
  Dispatch(&e);
}

void ClientWindow::InjectText(const std::string& text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // The event holds a fixed array of 32 bytes, zeroed by e{}: at most 31 are copied, so a
  // terminating zero remains. Pass longer text in several calls.
  std::size_t n = std::min(text.size(), sizeof(e.text.text) - 1);
  std::copy_n(text.data(), n, e.text.text);
  Dispatch(&e);
}

void ClientWindow::InjectWheel(int x, int y, int steps) {
  // Dispatch reads no position from a wheel event, so the pointer is moved to the place first.
  InjectMouseMove(x, y);
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = steps;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  Dispatch(&e);
}

bool LaunchBrowser(const std::string& url, std::string& error, std::vector<int>* children) {
  if (!Browser::IsWebAddress(url)) {
    error = "only http and https addresses are opened";
    return false;
  }
  // The address is one argument of its own, and no shell reads it.
  std::string prog = "xdg-open";
  // The list must end with a null pointer. The const_cast only satisfies the parameter type; the
  // call does not change the strings.
  std::vector<char*> argv = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // The program is looked up in PATH. The error number is the return value and not errno, so
  // strerror is given rc.
  int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    error = "cannot start xdg-open: " + std::string(std::strerror(rc));
    return false;
  }
  // Kept so that PollEvents can collect the process once it has ended; a caller that passes null
  // takes no part in that.
  if (children) children->push_back(pid);
  return true;
}

ClientRunStats RunClient(World& world, ClientWindow& window, const ClientRunOptions& options) {
  using Clock = std::chrono::steady_clock;
  ClientRunStats stats;
  const auto start = Clock::now();
  auto last = start;
  double renderTotal = 0, drawCalls = 0, triangles = 0;
  while (options.maxFrames < 0 || stats.frames < options.maxFrames) {
    const auto frameStart = Clock::now();
    if (!window.PollEvents()) break;
    double dt = options.fixedFrameTime > 0
                    ? options.fixedFrameTime
                    : std::chrono::duration<double>(frameStart - last).count();
    last = frameStart;
    world.Step(dt);
    const auto renderStart = Clock::now();
    window.Present(world);
    renderTotal += std::chrono::duration<double>(Clock::now() - renderStart).count();
    drawCalls += window.renderer().stats().drawCalls;
    triangles += double(window.renderer().stats().triangles);
    ++stats.frames;
    const int fps = world.time().targetFrameRate();
    if (fps > 0 && options.fixedFrameTime <= 0) {
      const auto due = frameStart + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(1.0 / fps));
      std::this_thread::sleep_until(due);
    }
  }
  stats.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stats.TakeMeans(renderTotal, drawCalls, triangles);
  return stats;
}

}  // namespace sb
