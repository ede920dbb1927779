// The client's window in the browser build: a WebGL 2 context on the page's canvas, the
// page's mouse, touch and key events (emscripten's HTML5 API) to the shared routing, and the
// frame loop, which hands the page back to the browser between frames.
#include <emscripten.h>
#include <emscripten/html5.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

#include "engine/ui/imgui_ui.h"
#include "engine/window/window.h"
#include "platform/ui.h"

// The page's hidden text field, focused while a UI text field is edited so that a phone shows
// its keyboard; what is typed there comes back through sb_web_text.
EM_JS(void, sb_web_text_input, (int on), {
  var field = document.getElementById("sb-text");
  if (!field) {
    // The field is created on the first call and found by its id after that, so its listener is
    // added only once. It is transparent and one pixel large rather than undisplayed, because a
    // browser gives no focus to an element it does not render.
    field = document.createElement("input");
    field.id = "sb-text";
    field.setAttribute("autocomplete", "off");
    field.setAttribute("autocapitalize", "off");
    field.style.cssText = "position:fixed;left:0;bottom:0;width:1px;height:1px;opacity:0;";
    field.addEventListener(
        "input", function(e) {
          if (field.value) {
            // The count is in UTF-8 bytes plus one for the terminating zero: "é" is 2 bytes and
            // needs 3. sb_web_text copies the text into the event queue, so the buffer can be
            // freed as soon as it returns.
            var n = lengthBytesUTF8(field.value) + 1;
            var p = _malloc(n);
            stringToUTF8(field.value, p, n);
            _sb_web_text(p);
            _free(p);
          }
          // Emptied after each input event, so that the next one carries only newly typed text and
          // nothing is sent twice.
          field.value = "";
        });
    document.body.appendChild(field);
  }
  if (on)
    field.focus();
  else
    field.blur();
});

// Sizes the canvas's pixels to its size on the page times the device pixel ratio times the
// chosen resolution (a phone's screen has two or three pixels to a CSS pixel), and returns the
// pixels and the pixels of a CSS pixel.
EM_JS(void, sb_web_canvas_size, (int* width, int* height, float* pixelsPerPoint, float resolution),
      {
        var c = document.getElementById("canvas");
        var r = c.getBoundingClientRect();
        var cssW = Math.max(64, r.width), cssH = Math.max(64, r.height);
        var ratio = Math.max(0.25, Math.min(4, (window.devicePixelRatio || 1) * resolution));
        var w = Math.max(64, Math.round(cssW * ratio)), h = Math.max(64, Math.round(cssH * ratio));
        if (c.width != w) c.width = w;
        if (c.height != h) c.height = h;
        HEAP32[width >> 2] = w;
        HEAP32[height >> 2] = h;
        HEAPF32[pixelsPerPoint >> 2] = w / cssW;
      });

// The canvas's size on the page, in CSS pixels (where touches are measured).
EM_JS(void, sb_web_css_size, (float* width, float* height), {
  var r = document.getElementById("canvas").getBoundingClientRect();
  HEAPF32[width >> 2] = Math.max(1, r.width);
  HEAPF32[height >> 2] = Math.max(1, r.height);
});

// For the layout checks that watch the page: the controls on screen now, in CSS pixels, as
// JSON ([{"name", "x", "y", "w", "h"}]), and the screen's CSS size and pixel ratio.
EM_JS(void, sb_web_controls, (const char* json, float pixelsPerPoint), {
  Module["sbControls"] = UTF8ToString(json);
  Module["sbPixelsPerPoint"] = pixelsPerPoint;
});

EM_JS(int, sb_web_open_address, (const char* url), {
  var w = window.open(UTF8ToString(url), "_blank", "noopener");
  return 1;
});

// For tools that watch the page: frames so far, the time they took without the waits, and the
// renderer's draw calls and triangles in them.
EM_JS(void, sb_web_frames,
      (double frames, double busyMs, double renderMs, double drawCalls, double triangles), {
        Module["sbFrames"] = frames;
        Module["sbBusyMs"] = busyMs;
        Module["sbRenderMs"] = renderMs;
        Module["sbDrawCalls"] = drawCalls;
        Module["sbTriangles"] = triangles;
      });

EM_JS(void, sb_web_cursor, (int visible),
      { document.getElementById("canvas").style.cursor = visible ? "default" : "none"; });

namespace sb {
namespace {

// One page event, queued by the browser's callbacks and handled in PollEvents on the frame's
// own turn (the callbacks run between frames).
struct PageEvent {
  enum class Kind { Key, Text, MouseMove, MouseButton, Wheel, Finger, Resize, Blur };
  Kind kind = Kind::Key;
  KeyCode key = KeyCode::None;
  // ImGuiUi's number for an editing key, or -1. It is independent of key: Home has a uiKey but no
  // KeyCode, and Space the reverse.
  int uiKey = -1;
  bool down = false, ctrl = false, shift = false;
  // For the mouse and the wheel, x and y are canvas pixels; for a finger they are fractions of the
  // canvas from 0 to 1. The wheel uses only dy, where a positive value scrolls up.
  float x = 0, y = 0, dx = 0, dy = 0;
  // In the page's numbering. The default 0 is the left button, and InjectMouseButton relies on
  // that.
  int button = 0;
  int64_t finger = 0;
  int phase = 0;  // fingers: 0 down, 1 move, 2 up
  std::string text;
};

// Points at the queue inside the open window's Sdl, and is null while there is no window. The
// browser's callbacks are plain functions and reach the window only through it, so each one checks
// it for null first.
std::deque<PageEvent>* gQueue = nullptr;

// Translates the page's code string, which names a key's place on the keyboard and not the letter
// printed there, so bindings keep their position on any layout. Letters, digits 1 to 9 and
// function keys are computed as offsets, which needs their KeyCode values to be consecutive:
// "KeyD" is 'D' - 'A' = 3 past KeyCode::A.
KeyCode FromCode(const char* code) {
  const std::string c = code;
  if (c.size() == 4 && c.compare(0, 3, "Key") == 0 && c[3] >= 'A' && c[3] <= 'Z')
    return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (c[3] - 'A'));
  // "Digit0" is left to the table below, since counting from Alpha1 would give it the offset -1.
  if (c.size() == 6 && c.compare(0, 5, "Digit") == 0 && c[5] >= '1' && c[5] <= '9')
    return static_cast<KeyCode>(static_cast<int>(KeyCode::Alpha1) + (c[5] - '1'));
  // Takes "F1" to "F12". A code such as "F13" also gets in here, parses to 13, fails the range
  // check and ends as None after the table.
  if (c.size() >= 2 && c[0] == 'F' && c.size() <= 3 &&
      std::isdigit(static_cast<unsigned char>(c[1]))) {
    const int n = std::atoi(c.c_str() + 1);
    if (n >= 1 && n <= 12) return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + n - 1);
  }
  static const std::pair<const char*, KeyCode> kNamed[] = {{"Digit0", KeyCode::Alpha0},
                                                           {"Space", KeyCode::Space},
                                                           {"Enter", KeyCode::Return},
                                                           {"Escape", KeyCode::Escape},
                                                           {"Tab", KeyCode::Tab},
                                                           {"Backspace", KeyCode::Backspace},
                                                           {"ShiftLeft", KeyCode::LeftShift},
                                                           {"ShiftRight", KeyCode::RightShift},
                                                           {"ControlLeft", KeyCode::LeftControl},
                                                           {"ControlRight", KeyCode::RightControl},
                                                           {"AltLeft", KeyCode::LeftAlt},
                                                           {"AltRight", KeyCode::RightAlt},
                                                           {"ArrowUp", KeyCode::UpArrow},
                                                           {"ArrowDown", KeyCode::DownArrow},
                                                           {"ArrowLeft", KeyCode::LeftArrow},
                                                           {"ArrowRight", KeyCode::RightArrow}};
  for (const auto& [name, key] : kNamed)
    if (c == name) return key;
  return KeyCode::None;
}

// The editing keys of a text field, as Dear ImGui names them.
int UiKeyFromCode(const char* code) {
  // The four letters serve the usual Ctrl shortcuts: select all, copy, paste and cut. Both Enter
  // keys share one number. A code that is not listed gives -1, which OnKey and Dispatch take to
  // mean that the key does no editing.
  static const std::pair<const char*, int> kKeys[] = {{"Tab", ImGuiUi::kKeyTab},
                                                      {"ArrowLeft", ImGuiUi::kKeyLeft},
                                                      {"ArrowRight", ImGuiUi::kKeyRight},
                                                      {"ArrowUp", ImGuiUi::kKeyUp},
                                                      {"ArrowDown", ImGuiUi::kKeyDown},
                                                      {"Home", ImGuiUi::kKeyHome},
                                                      {"End", ImGuiUi::kKeyEnd},
                                                      {"Delete", ImGuiUi::kKeyDelete},
                                                      {"Backspace", ImGuiUi::kKeyBackspace},
                                                      {"Enter", ImGuiUi::kKeyEnter},
                                                      {"NumpadEnter", ImGuiUi::kKeyEnter},
                                                      {"Escape", ImGuiUi::kKeyEscape},
                                                      {"KeyA", ImGuiUi::kKeyA},
                                                      {"KeyC", ImGuiUi::kKeyC},
                                                      {"KeyV", ImGuiUi::kKeyV},
                                                      {"KeyX", ImGuiUi::kKeyX}};
  for (const auto& [name, key] : kKeys)
    if (std::strcmp(code, name) == 0) return key;
  return -1;
}

EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* e, void*) {
  if (!gQueue) return EM_FALSE;
  if (type == EMSCRIPTEN_EVENT_KEYPRESS) {
    // Printable characters reach the UI as text; control combinations do not.
    if (e->ctrlKey || e->metaKey || e->charCode < 32) return EM_FALSE;
    PageEvent p;
    p.kind = PageEvent::Kind::Text;
    p.text = e->key;
    gQueue->push_back(p);
    return EM_TRUE;
  }
  if (e->repeat && type == EMSCRIPTEN_EVENT_KEYDOWN) {
    // A held editing key repeats in a text field (ImGui repeats it itself while held).
    return UiKeyFromCode(e->code) >= 0 ? EM_TRUE : EM_FALSE;
  }
  PageEvent p;
  p.kind = PageEvent::Kind::Key;
  // One key event carries both meanings, for the game and for a text field. Which of them applies
  // is decided in Dispatch, when it is known whether the UI wants the keyboard.
  p.key = FromCode(e->code);
  p.uiKey = UiKeyFromCode(e->code);
  p.down = type == EMSCRIPTEN_EVENT_KEYDOWN;
  // The meta key counts as Ctrl, so the Command shortcuts of a Mac keyboard work in text fields
  // too.
  p.ctrl = e->ctrlKey || e->metaKey;
  p.shift = e->shiftKey;
  // The event is queued whatever this function returns; the return value only tells the browser
  // whether to act on the key as well.
  gQueue->push_back(p);
  // Let the browser keep its own shortcuts (reload, developer tools), and let the hidden
  // text field receive the keys a phone's keyboard types.
  const bool browserKey = p.ctrl || std::strncmp(e->code, "F", 1) == 0;
  return (p.key != KeyCode::None || p.uiKey >= 0) && !browserKey ? EM_TRUE : EM_FALSE;
}

EM_BOOL OnMouse(int type, const EmscriptenMouseEvent* e, void*) {
  if (!gQueue) return EM_FALSE;
  PageEvent p;
  p.x = float(e->targetX);
  p.y = float(e->targetY);
  p.dx = float(e->movementX);
  p.dy = float(e->movementY);
  p.button = e->button;
  if (type == EMSCRIPTEN_EVENT_MOUSEMOVE) {
    p.kind = PageEvent::Kind::MouseMove;
    // buttons is a bit set of what is held during the move, with the left button in bit 0: left
    // and right together give 3, which still counts as down. Dispatch needs this to tell a drag
    // from a plain move.
    p.down = (e->buttons & 1) != 0;
  } else {
    p.kind = PageEvent::Kind::MouseButton;
    p.down = type == EMSCRIPTEN_EVENT_MOUSEDOWN;
  }
  gQueue->push_back(p);
  return EM_TRUE;
}

EM_BOOL OnWheel(int, const EmscriptenWheelEvent* e, void*) {
  if (!gQueue) return EM_FALSE;
  PageEvent p;
  p.kind = PageEvent::Kind::Wheel;
  p.x = float(e->mouse.targetX);
  p.y = float(e->mouse.targetY);
  // Only the direction is kept, because the size of deltaY depends on the browser and the device.
  // The sign is turned round as well: the page counts downwards as positive and the UI upwards, so
  // a deltaY of 120 becomes -1.
  p.dy = e->deltaY < 0 ? 1.0f : e->deltaY > 0 ? -1.0f : 0.0f;
  gQueue->push_back(p);
  return EM_TRUE;
}

EM_BOOL OnTouch(int type, const EmscriptenTouchEvent* e, void*) {
  if (!gQueue) return EM_FALSE;
  float width = 1, height = 1;
  sb_web_css_size(&width, &height);
  for (int i = 0; i < e->numTouches; ++i) {
    const EmscriptenTouchPoint& t = e->touches[i];
    if (!t.isChanged) continue;
    PageEvent p;
    p.kind = PageEvent::Kind::Finger;
    p.finger = t.identifier;
    p.x = float(t.targetX) / width;
    p.y = float(t.targetY) / height;
    p.phase = type == EMSCRIPTEN_EVENT_TOUCHSTART ? 0 : type == EMSCRIPTEN_EVENT_TOUCHMOVE ? 1 : 2;
    gQueue->push_back(p);
  }
  return EM_TRUE;  // no mouse events made up from the touch, no scrolling of the page
}

EM_BOOL OnResize(int, const EmscriptenUiEvent*, void*) {
  // Only a note that something changed: Dispatch measures the canvas itself when it handles the
  // event.
  if (gQueue) gQueue->push_back({.kind = PageEvent::Kind::Resize});
  return EM_FALSE;
}

EM_BOOL OnBlur(int, const EmscriptenFocusEvent*, void*) {
  if (gQueue) gQueue->push_back({.kind = PageEvent::Kind::Blur});
  return EM_FALSE;
}

}  // namespace

// The page's part of the window: its WebGL context and the events waiting for the frame.
struct ClientWindow::Sdl {
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;
  std::deque<PageEvent> queue;
  ~Sdl() {
    // Cleared before the queue member is destroyed. The page's text field outlives the window and
    // its listener is not one that emscripten removes, so sb_web_text can still be called and must
    // then find null. The comparison leaves the pointer alone when it refers to another window's
    // queue.
    if (gQueue == &queue) gQueue = nullptr;
    emscripten_html5_remove_all_event_listeners();
    if (context) emscripten_webgl_destroy_context(context);
  }
};

}  // namespace sb

// Called only from the page's script: extern "C" gives it the name used there, and
// EMSCRIPTEN_KEEPALIVE stops the linker from dropping a function no C++ code calls. The text is
// copied, so the caller keeps ownership of its buffer.
extern "C" EMSCRIPTEN_KEEPALIVE void sb_web_text(const char* utf8) {
  if (sb::gQueue)
    sb::gQueue->push_back({.kind = sb::PageEvent::Kind::Text, .text = std::string(utf8)});
}

namespace sb {

std::unique_ptr<ClientWindow> ClientWindow::Open(const WindowOptions& options, std::string& error) {
  std::unique_ptr<ClientWindow> w(new ClientWindow());
  w->sdl_ = std::make_unique<Sdl>();
  w->options_ = options;
  w->driver_ = "browser";
  EmscriptenWebGLContextAttributes attrs;
  emscripten_webgl_init_context_attributes(&attrs);
  attrs.majorVersion = 2;
  attrs.minorVersion = 0;
  attrs.depth = EM_TRUE;
  attrs.stencil = EM_FALSE;
  attrs.antialias = EM_FALSE;
  attrs.alpha = EM_FALSE;
  // Screenshots of the page (and Capture) read what was drawn last.
  attrs.preserveDrawingBuffer = EM_TRUE;
  w->sdl_->context = emscripten_webgl_create_context("#canvas", &attrs);
  if (w->sdl_->context <= 0) {
    error = "no WebGL 2 context in this browser";
    return nullptr;
  }
  emscripten_webgl_make_context_current(w->sdl_->context);
  w->Resized();
  try {
    w->renderer_ = std::make_unique<GlRenderer>();
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  if (const GLubyte* name = glGetString(GL_RENDERER))
    w->glName_ = reinterpret_cast<const char*>(name);
  w->ui_ = std::make_unique<ImGuiUi>(nullptr, nullptr);
  w->touch_.visible = options.touchControls;

  gQueue = &w->sdl_->queue;
  const char* canvas = "#canvas";
  const char* page = EMSCRIPTEN_EVENT_TARGET_DOCUMENT;
  emscripten_set_keydown_callback(page, nullptr, EM_TRUE, OnKey);
  emscripten_set_keyup_callback(page, nullptr, EM_TRUE, OnKey);
  emscripten_set_keypress_callback(page, nullptr, EM_TRUE, OnKey);
  emscripten_set_mousedown_callback(canvas, nullptr, EM_TRUE, OnMouse);
  emscripten_set_mouseup_callback(page, nullptr, EM_TRUE, OnMouse);
  emscripten_set_mousemove_callback(canvas, nullptr, EM_TRUE, OnMouse);
  emscripten_set_wheel_callback(canvas, nullptr, EM_TRUE, OnWheel);
  emscripten_set_touchstart_callback(canvas, nullptr, EM_TRUE, OnTouch);
  emscripten_set_touchmove_callback(canvas, nullptr, EM_TRUE, OnTouch);
  emscripten_set_touchend_callback(canvas, nullptr, EM_TRUE, OnTouch);
  emscripten_set_touchcancel_callback(canvas, nullptr, EM_TRUE, OnTouch);
  emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, OnResize);
  emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, OnBlur);
  return w;
}

ClientWindow::~ClientWindow() {
  if (world_) Detach(*world_);
}

void ClientWindow::Dispatch(const void* raw) {
  const PageEvent& e = *static_cast<const PageEvent*>(raw);
  // The page measures the pointer in CSS pixels; the routing takes the canvas's.
  const float x = e.x * pixelsPerPoint_, y = e.y * pixelsPerPoint_;
  switch (e.kind) {
    case PageEvent::Kind::Resize:
      Resized();
      break;
    case PageEvent::Kind::Blur:
      ReleaseHeld();
      break;
    case PageEvent::Kind::Text:
      ui_->TypeText(e.text);
      break;
    case PageEvent::Kind::Key:
      if (e.uiKey >= 0) ui_->Key(e.uiKey, e.down, e.ctrl, e.shift);
      RouteKey(e.key, e.down);
      break;
    case PageEvent::Kind::MouseMove:
      RoutePointerMove(x, y, e.dx, e.dy, e.down);
      break;
    case PageEvent::Kind::MouseButton: {
      // The page numbers buttons left 0, middle 1, right 2.
      const int b = e.button == 0 ? 0 : e.button == 2 ? 1 : e.button == 1 ? 2 : -1;
      RouteMouseButton(b, x, y, e.down, false);
      break;
    }
    case PageEvent::Kind::Wheel:
      ui_->PointerMove(x, y);
      ui_->PointerWheel(e.dy);
      break;
    case PageEvent::Kind::Finger:
      RouteFinger(e.finger, e.x, e.y, e.phase);
      break;
  }
}

bool ClientWindow::PollEvents() {
  // The queue is emptied in one swap and handled in order of arrival. An event queued during the
  // handling waits for the next call and cannot disturb the loop.
  std::deque<PageEvent> events;
  events.swap(sdl_->queue);
  for (const PageEvent& e : events) Dispatch(&e);
  return !quit_;
}

void ClientWindow::ApplyCursor() {
  if (!world_) return;
  Input& in = Input::Of(*world_);
  const bool lock = in.cursorLocked();
  // A phone has no pointer to lock; a desktop browser locks it on the next click, the only
  // moment a page may.
  if (lock != locked_ && !touched_) {
    // Remembers what was last requested, so the browser is asked only when the wish changes and
    // not every frame.
    locked_ = lock;
    if (lock)
      emscripten_request_pointerlock("#canvas", EM_TRUE);
    else
      emscripten_exit_pointerlock();
  }
  sb_web_cursor(in.cursorVisible() && !lock ? 1 : 0);
}

void ClientWindow::Resized() {
  const float before = pixelsPerPoint_;
  sb_web_canvas_size(&width_, &height_, &pixelsPerPoint_, resolution_);
  if (ui_ && before > 0) ui_->RescalePointer(pixelsPerPoint_ / before);
  touch_.SetScreen(float(width_) / pixelsPerPoint_, float(std::max(height_, 1)) / pixelsPerPoint_);
}

void ClientWindow::ReportControls() {
  std::string json = "[";
  for (const ControlRect& c : ui_->controls()) {
    std::string name;
    for (char ch : c.name)
      if (ch != '"' && ch != '\\' && static_cast<unsigned char>(ch) >= 0x20) name += ch;
    const float k = 1 / pixelsPerPoint_;
    char line[96];
    std::snprintf(line, sizeof line, "\"x\":%.1f,\"y\":%.1f,\"w\":%.1f,\"h\":%.1f}", c.rect.x * k,
                  c.rect.y * k, c.rect.width * k, c.rect.height * k);
    json += (json.size() > 1 ? ",{\"name\":\"" : "{\"name\":\"") + name + "\"," + line;
  }
  json += "]";
  sb_web_controls(json.c_str(), pixelsPerPoint_);
}

void ClientWindow::Present(World& world) {
  UpdateTouchVisibility();
  Gui& gui = Gui::Of(world);
  // A new resolution takes once the finger is off its slider, so the slider does not move
  // under the finger as the pixels change.
  const float resolution = std::clamp(gui.resolution, Gui::kMinResolution, 1.0f);
  if (resolution != resolution_ && !ui_->PointerDown()) {
    resolution_ = resolution;
    Resized();
  }
  gui.screenWidth = width_;
  gui.screenHeight = height_;
  gui.pixelsPerPoint = pixelsPerPoint_;
  renderer_->Render(world, width_, height_);
  ui_->Frame(world, width_, height_, &touch_, pixelsPerPoint_);
  ReportControls();
  ApplyCursor();
  const bool text = ui_->WantsTextInput();
  if (text != textInput_) {
    textInput_ = text;
    sb_web_text_input(text ? 1 : 0);
  }
}

// Like the other Inject methods, handled at once and not queued, so the effect is there before the
// next PollEvents. The motion stays 0 and down stays false: the pointer moves, but the view does
// not turn and no touch is dragged.
void ClientWindow::InjectMouseMove(int x, int y) {
  PageEvent e{.kind = PageEvent::Kind::MouseMove, .x = float(x), .y = float(y)};
  Dispatch(&e);
}

void ClientWindow::InjectMouseButton(int x, int y, bool down) {
  PageEvent e{.kind = PageEvent::Kind::MouseButton, .down = down, .x = float(x), .y = float(y)};
  Dispatch(&e);
}

// Position in fractions of the window, not pixels; phase 0 presses, 1 moves, and 2 lifts.
void ClientWindow::InjectFinger(int64_t finger, float x, float y, int phase) {
  PageEvent e{.kind = PageEvent::Kind::Finger, .x = x, .y = y, .finger = finger, .phase = phase};
  Dispatch(&e);
}

void ClientWindow::InjectText(const std::string& text) {
  PageEvent e{.kind = PageEvent::Kind::Text, .text = text};
  Dispatch(&e);
}

void ClientWindow::InjectWheel(int x, int y, int steps) {
  PageEvent e{.kind = PageEvent::Kind::Wheel, .x = float(x), .y = float(y), .dy = float(steps)};
  Dispatch(&e);
}

// The list of child processes stays unused, because a browser tab is no process of ours. True
// means that the page was asked to open the address.
bool LaunchBrowser(const std::string& url, std::string& error, std::vector<int>*) {
  if (!Browser::IsWebAddress(url)) {
    error = "only http and https addresses are opened";
    return false;
  }
  sb_web_open_address(url.c_str());
  return true;
}

ClientRunStats RunClient(World& world, ClientWindow& window, const ClientRunOptions& options) {
  ClientRunStats stats;
  const double start = emscripten_get_now() / 1000.0;
  double last = start, renderTotal = 0, busy = 0, drawCalls = 0, triangles = 0;
  while (options.maxFrames < 0 || stats.frames < options.maxFrames) {
    const double frameStart = emscripten_get_now() / 1000.0;
    if (!window.PollEvents()) break;
    const double dt = options.fixedFrameTime > 0 ? options.fixedFrameTime : frameStart - last;
    last = frameStart;
    world.Step(dt);
    const double renderStart = emscripten_get_now() / 1000.0;
    window.Present(world);
    const double frameEnd = emscripten_get_now() / 1000.0;
    renderTotal += frameEnd - renderStart;
    drawCalls += window.renderer().stats().drawCalls;
    triangles += double(window.renderer().stats().triangles);
    ++stats.frames;
    // For tools that watch the page (the browser tests and benchmarks): frames so far and the
    // time they took, without the waits between them.
    busy += frameEnd - frameStart;
    sb_web_frames(double(stats.frames), busy * 1000, renderTotal * 1000, drawCalls, triangles);
    // The browser shows the frame and runs the page's events while the loop sleeps.
    const int fps = world.time().targetFrameRate();
    double wait = 0;
    if (fps > 0 && options.fixedFrameTime <= 0)
      wait = frameStart + 1.0 / fps - emscripten_get_now() / 1000.0;
    emscripten_sleep(unsigned(std::max(0.0, std::ceil(wait * 1000.0))));
  }
  stats.seconds = emscripten_get_now() / 1000.0 - start;
  stats.TakeMeans(renderTotal, drawCalls, triangles);
  return stats;
}

}  // namespace sb
