// The input layer: named axes and buttons fed by scripted, keyboard-and-mouse and touch sources.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core.h"

namespace sb {

enum class KeyCode : uint8_t {
  None,
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Alpha0,
  Alpha1,
  Alpha2,
  Alpha3,
  Alpha4,
  Alpha5,
  Alpha6,
  Alpha7,
  Alpha8,
  Alpha9,
  Space,
  Return,
  Escape,
  Tab,
  Backspace,
  LeftShift,
  RightShift,
  LeftControl,
  RightControl,
  LeftAlt,
  RightAlt,
  UpArrow,
  DownArrow,
  LeftArrow,
  RightArrow,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Mouse0,
  Mouse1,
  Mouse2,  // primary, secondary, middle pointer buttons
  Count
};
std::string_view KeyName(KeyCode key);
std::optional<KeyCode> KeyFromName(std::string_view name);

// The axes and buttons the game reads.
inline constexpr std::array<std::string_view, 4> kInputAxes = {"Horizontal", "Vertical", "Mouse X",
                                                               "Mouse Y"};
inline constexpr std::array<std::string_view, 5> kInputButtons = {"Jump", "Sprint", "Use", "Drop",
                                                                  "Fire1"};
// The on-screen microphone button, read like the buttons above (pressed flips the microphone).
inline constexpr std::string_view kMicButton = "Mic";

// What one source says about this frame.
struct InputSample {
  std::map<std::string, float, std::less<>> axes;  // absent = 0
  std::set<std::string, std::less<>> buttons;      // held named buttons
  std::set<KeyCode> keys;                          // held keys (Mouse0.. for the pointer)
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  // Adds this frame's state to `out`; axes of several sources are combined by taking the
  // value of the largest magnitude, except look deltas, which add up.
  virtual void Sample(InputSample& out) = 0;
};

// The per-world input state, read by components; one per world, reached by Of().
class Input : public WorldSystem {
 public:
  static Input& Of(World& world);
  explicit Input(World& world) : world_(&world) {}

  // An axis or button name outside the lists above reads as 0 / false, with one error line
  // per name.
  float GetAxis(std::string_view name) const;
  bool GetButton(std::string_view name) const;      // held
  bool GetButtonDown(std::string_view name) const;  // pressed in this frame
  bool GetButtonUp(std::string_view name) const;    // released in this frame
  bool GetKey(KeyCode key) const;
  bool GetKeyDown(KeyCode key) const;
  bool GetKeyUp(KeyCode key) const;
  bool GetMouseButton(int button) const;  // 0 primary, 1 secondary, 2 middle
  bool GetMouseButtonDown(int button) const;
  bool GetMouseButtonUp(int button) const;

  // Cursor lock: the window applies it; headless it is plain state.
  bool cursorLocked() const { return cursorLocked_; }
  bool cursorVisible() const { return cursorVisible_; }
  void SetCursorLock(bool locked, bool visible) {
    cursorLocked_ = locked;
    cursorVisible_ = visible;
  }

  // While blocked (a menu open over the match), from the next poll on, the axes, the named
  // buttons and the pointer buttons read as idle; other keys still read as they are.
  void BlockPlay(bool blocked) { playBlocked_ = blocked; }
  bool playBlocked() const { return playBlocked_; }

  // Sources are owned by the caller and must outlive their registration.
  void AddSource(InputSource* source);
  void RemoveSource(InputSource* source);

  // Takes a new sample from every source; the frame calls it at its start.
  void Poll();
  void OnDispatch() override { Poll(); }

 private:
  bool Known(std::string_view name, bool axis) const;
  World* world_;
  std::vector<InputSource*> sources_;
  InputSample now_, before_;
  bool cursorLocked_ = false;
  bool cursorVisible_ = true;
  bool playBlocked_ = false;
  mutable std::set<std::string, std::less<>> reported_;
};

// A source driven by code: tests and bots. State persists until changed.
class ScriptedInput : public InputSource {
 public:
  void SetAxis(std::string_view name, float value) { axes_[std::string(name)] = value; }
  void Hold(std::string_view button) { buttons_.insert(std::string(button)); }
  void Release(std::string_view button) { buttons_.erase(std::string(button)); }
  // Held for exactly the next sample, then released.
  void Tap(std::string_view button) { taps_.insert(std::string(button)); }
  void HoldKey(KeyCode key) { keys_.insert(key); }
  void ReleaseKey(KeyCode key) { keys_.erase(key); }
  void TapKey(KeyCode key) { tapKeys_.insert(key); }
  void Clear();
  void Sample(InputSample& out) override;

 private:
  std::map<std::string, float, std::less<>> axes_;
  std::set<std::string, std::less<>> buttons_, taps_;
  std::set<KeyCode> keys_, tapKeys_;
};

// Keyboard and mouse bindings, read from a small text file, one binding a line:
//   # comment
//   Jump = Space
//   Fire1 = Mouse0
//   Horizontal = A D              (negative key, positive key; several pairs with '|')
//   Mouse X = mouse-x 0.1         (pointer motion in pixels times the factor)
// Names are the axes and buttons above; keys are KeyName() names. Parsing is strict: an
// unknown name or key, a repeated name or a malformed line rejects the whole file.
struct KeyBindings {
  struct AxisKeys {
    KeyCode negative = KeyCode::None, positive = KeyCode::None;
  };
  struct Axis {
    std::vector<AxisKeys> keys;
    int mouseAxis = -1;  // 0 x, 1 y
    float mouseScale = 0;
  };
  std::map<std::string, std::vector<KeyCode>, std::less<>> buttons;
  std::map<std::string, Axis, std::less<>> axes;

  static KeyBindings Defaults();  // WASD, mouse look, Space, LeftShift, E, G, Mouse0
  // Fills `out` or returns false with a message naming the line.
  static bool Parse(std::string_view text, KeyBindings& out, std::string& error);
  std::string Format() const;

  static constexpr std::size_t kMaxFileBytes = 16 * 1024;
  static constexpr std::size_t kMaxLineLength = 200;
};

// Keyboard and mouse as a source: the window reports raw events, the bindings map them.
class KeyboardMouseInput : public InputSource {
 public:
  explicit KeyboardMouseInput(KeyBindings bindings = KeyBindings::Defaults())
      : bindings_(std::move(bindings)) {}
  void SetBindings(KeyBindings b) { bindings_ = std::move(b); }
  const KeyBindings& bindings() const { return bindings_; }

  void OnKey(KeyCode key, bool down);
  void OnMouseMotion(float dx, float dy);  // pixels; +y is down on the screen
  void OnMouseButton(int button, bool down);
  // Focus loss releases everything, so that no key stays stuck.
  void ReleaseAll();
  void Sample(InputSample& out) override;

 private:
  KeyBindings bindings_;
  std::set<KeyCode> held_;
  std::set<KeyCode> pressedSinceSample_;  // a tap shorter than a frame still counts once
  float dx_ = 0, dy_ = 0;
};

// Marks the playing interface's on-screen controls in a scene. The window shows the touch
// controls only on a touch screen (after the first touch) or when asked (--touch,
// --mouse-touch), and then only while an active object carries one and play is not blocked:
// hiding the object (as the spectator view does with its playing controls) or opening the
// match menu hides them, and the menus, which carry none, never show them. On a desktop
// nobody touched, they never cover the match.
class OnScreenControls : public Component {};

// On-screen touch controls: a move stick at the bottom left, a look pad on the right and round
// buttons at the bottom right. Their places and sizes are in points (CSS pixels), measured
// from the screen's corners, so that they are a finger's size on any phone, held either way
// round; touches arrive as fractions of the screen (0..1, origin top-left).
class TouchControls : public InputSource {
 public:
  struct Button {
    std::string name;     // the input name, one of kInputButtons
    std::string label;    // what the button reads ("Fire" for "Fire1")
    float right, bottom;  // the centre's distance from the right and bottom edges, in points
    float radius;         // in points; at least 22, half a finger's 44
  };
  struct Layout {
    float stickLeft = 96, stickBottom = 104, stickRadius = 62;  // the stick's centre and size
    float lookLeft = 0.5f;  // the look pad covers x >= lookLeft (a fraction) not taken by buttons
    float lookScale = 40;   // look delta per full screen height of finger motion
    std::vector<Button> buttons;
  };
  static Layout DefaultLayout();

  explicit TouchControls(Layout layout = DefaultLayout()) : layout_(std::move(layout)) {}
  const Layout& layout() const { return layout_; }
  // The screen's size in points (the window sets it on every resize).
  void SetScreen(float widthPoints, float heightPoints);
  float screenWidth() const { return width_; }
  float screenHeight() const { return height_; }
  // Where the stick and a button are centred, in points from the top left.
  float StickCentreX() const { return layout_.stickLeft; }
  float StickCentreY() const { return height_ - layout_.stickBottom; }
  float ButtonX(const Button& b) const { return width_ - b.right; }
  float ButtonY(const Button& b) const { return height_ - b.bottom; }
  bool visible = true;

  // Returns true when the touch landed on a control (the UI should then ignore it).
  bool OnTouchDown(int64_t finger, float x, float y);
  void OnTouchMove(int64_t finger, float x, float y);
  void OnTouchUp(int64_t finger);
  void ReleaseAll();
  void Sample(InputSample& out) override;

  // What the controls show (for drawing): the stick's knob offset (-1..1) and held buttons.
  float stickX() const { return stickX_; }
  float stickY() const { return stickY_; }
  bool IsHeld(std::string_view button) const;

 private:
  enum class Role { Stick, Look, Button };
  struct Finger {
    Role role;
    float x0, y0, x, y;
    std::string button;
  };
  const Button* ButtonAt(float x, float y) const;
  Layout layout_;
  float width_ = 844, height_ = 390;  // the screen in points
  std::map<int64_t, Finger> fingers_;
  std::set<std::string, std::less<>> pressedSinceSample_;
  float stickX_ = 0, stickY_ = 0;
  float lookDx_ = 0, lookDy_ = 0;
};

}  // namespace sb
