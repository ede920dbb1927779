// The input layer: per-world state, scripted source, key bindings, keyboard-mouse and touch.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "platform/input.h"

namespace sb {
namespace {

// Collects raw device input into one snapshot per poll for a world. Input::Poll keeps the last
// snapshot as before_, clears now_ and asks its sources in turn for a sample, which it merges;
// down and up queries compare the two snapshots, so their answers hold until the next Poll. The
// keyboard, touch and scripted sources gather events between polls and give up one-shot presses
// and motion when sampled. KeyBindings maps key codes to the names that queries use, and can be
// read from and written to text.
constexpr std::array<std::string_view, static_cast<std::size_t>(KeyCode::Count)> kKeyNames = {
    "None",        "A",
    "B",           "C",
    "D",           "E",
    "F",           "G",
    "H",           "I",
    "J",           "K",
    "L",           "M",
    "N",           "O",
    "P",           "Q",
    "R",           "S",
    "T",           "U",
    "V",           "W",
    "X",           "Y",
    "Z",           "Alpha0",
    "Alpha1",      "Alpha2",
    "Alpha3",      "Alpha4",
    "Alpha5",      "Alpha6",
    "Alpha7",      "Alpha8",
    "Alpha9",      "Space",
    "Return",      "Escape",
    "Tab",         "Backspace",
    "LeftShift",   "RightShift",
    "LeftControl", "RightControl",
    "LeftAlt",     "RightAlt",
    "UpArrow",     "DownArrow",
    "LeftArrow",   "RightArrow",
    "F1",          "F2",
    "F3",          "F4",
    "F5",          "F6",
    "F7",          "F8",
    "F9",          "F10",
    "F11",         "F12",
    "Mouse0",      "Mouse1",
    "Mouse2"};

bool IsLookAxis(std::string_view name) {
  return name == "Mouse X" || name == "Mouse Y";
}

void MergeAxis(InputSample& out, std::string_view name, float v) {
  auto it = out.axes.find(name);
  if (it == out.axes.end()) {
    out.axes.emplace(std::string(name), v);
  } else if (IsLookAxis(name)) {
    it->second += v;
  } else if (std::abs(v) > std::abs(it->second)) {
    it->second = v;
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The carriage return goes too, so files with CRLF line ends parse like others.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    s = Trim(s);
    if (s.empty()) break;
    std::size_t end = s.find_first_of(" \t");
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end);
  }
  return out;
}

}  // namespace

std::string_view KeyName(KeyCode key) {
  auto i = static_cast<std::size_t>(key);
  // Indexes the table by enum value, so kKeyNames must keep KeyCode's order; KeyFromName turns the
  // index back into a key the same way.
  return i < kKeyNames.size() ? kKeyNames[i] : "None";
}

std::optional<KeyCode> KeyFromName(std::string_view name) {
  for (std::size_t i = 1; i < kKeyNames.size(); ++i)
    if (kKeyNames[i] == name) return static_cast<KeyCode>(i);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------

Input& Input::Of(World& world) {
  if (auto* s = world.GetSystem<Input>()) return *s;
  return world.AddSystem<Input>(world);
}

bool Input::Known(std::string_view name, bool axis) const {
  bool known =
      axis ? std::find(kInputAxes.begin(), kInputAxes.end(), name) != kInputAxes.end()
           : std::find(kInputButtons.begin(), kInputButtons.end(), name) != kInputButtons.end() ||
                 name == kMicButton;
  // insert reports whether the name was new, so a misspelt name queried on each frame is logged
  // once rather than flooding the log.
  if (!known && reported_.insert(std::string(name)).second)
    world_->log().Error(std::string(axis ? "Input axis " : "Input button ") + std::string(name) +
                        " is not set up");
  return known;
}

float Input::GetAxis(std::string_view name) const {
  if (!Known(name, true)) return 0;
  auto it = now_.axes.find(name);
  if (it == now_.axes.end()) return 0;
  // Look movement may exceed 1 in a frame and is returned unclamped; a scripted Horizontal of 3
  // comes back as 1.
  if (IsLookAxis(name)) return it->second;
  return std::clamp(it->second, -1.0f, 1.0f);
}

bool Input::GetButton(std::string_view name) const {
  return Known(name, false) && now_.buttons.count(name) > 0;
}
bool Input::GetButtonDown(std::string_view name) const {
  // Needs the button in the current snapshot and not in the previous one, so a button held over
  // many polls answers true just for the first.
  return Known(name, false) && now_.buttons.count(name) > 0 && before_.buttons.count(name) == 0;
}
bool Input::GetButtonUp(std::string_view name) const {
  return Known(name, false) && now_.buttons.count(name) == 0 && before_.buttons.count(name) > 0;
}
bool Input::GetKey(KeyCode key) const {
  return now_.keys.count(key) > 0;
}
bool Input::GetKeyDown(KeyCode key) const {
  return now_.keys.count(key) > 0 && before_.keys.count(key) == 0;
}
bool Input::GetKeyUp(KeyCode key) const {
  return now_.keys.count(key) == 0 && before_.keys.count(key) > 0;
}

namespace {
KeyCode MouseKey(int button) {
  switch (button) {
    case 0:
      return KeyCode::Mouse0;
    case 1:
      return KeyCode::Mouse1;
    case 2:
      return KeyCode::Mouse2;
    default:
      return KeyCode::None;
  }
}
}  // namespace

bool Input::GetMouseButton(int b) const {
  // Numbers other than 0 to 2 map to None, which is ruled out first so that a None in the snapshot
  // cannot pass for a mouse button.
  return MouseKey(b) != KeyCode::None && GetKey(MouseKey(b));
}
bool Input::GetMouseButtonDown(int b) const {
  return MouseKey(b) != KeyCode::None && GetKeyDown(MouseKey(b));
}
bool Input::GetMouseButtonUp(int b) const {
  return MouseKey(b) != KeyCode::None && GetKeyUp(MouseKey(b));
}

// Stores the pointer without taking ownership, and ignores null and repeats. Poll dereferences it,
// so a source must be removed before it is destroyed.
void Input::AddSource(InputSource* source) {
  if (source && std::find(sources_.begin(), sources_.end(), source) == sources_.end())
    sources_.push_back(source);
}

void Input::RemoveSource(InputSource* source) {
  std::erase(sources_, source);
}

void Input::Poll() {
  before_ = std::move(now_);
  now_ = {};
  for (InputSource* s : sources_) {
    InputSample one;
    s->Sample(one);
    for (auto& [name, v] : one.axes) MergeAxis(now_, name, v);
    now_.buttons.insert(one.buttons.begin(), one.buttons.end());
    now_.keys.insert(one.keys.begin(), one.keys.end());
  }
  if (playBlocked_) {
    // A menu over the match: nothing reaches the player's controls; keys still read (the
    // menu's own key among them).
    now_.axes.clear();
    now_.buttons.clear();
    for (KeyCode k : {KeyCode::Mouse0, KeyCode::Mouse1, KeyCode::Mouse2}) now_.keys.erase(k);
  }
}

// ---------------------------------------------------------------------------------------

void ScriptedInput::Clear() {
  axes_.clear();
  buttons_.clear();
  taps_.clear();
  keys_.clear();
  tapKeys_.clear();
}

void ScriptedInput::Sample(InputSample& out) {
  for (auto& [name, v] : axes_) MergeAxis(out, name, v);
  out.buttons.insert(buttons_.begin(), buttons_.end());
  out.buttons.insert(taps_.begin(), taps_.end());
  out.keys.insert(keys_.begin(), keys_.end());
  out.keys.insert(tapKeys_.begin(), tapKeys_.end());
  // A tap lives for one sample: the first Poll sees it and GetButtonDown is true, the next finds
  // it gone and GetButtonUp is true. Held buttons and axes are left in place.
  taps_.clear();
  tapKeys_.clear();
}

// ---------------------------------------------------------------------------------------

KeyBindings KeyBindings::Defaults() {
  KeyBindings b;
  b.buttons["Jump"] = {KeyCode::Space};
  b.buttons["Sprint"] = {KeyCode::LeftShift};
  b.buttons["Use"] = {KeyCode::E};
  b.buttons["Drop"] = {KeyCode::G};
  b.buttons["Fire1"] = {KeyCode::Mouse0};
  b.buttons[std::string(kMicButton)] = {KeyCode::M};
  b.axes["Horizontal"].keys = {{KeyCode::A, KeyCode::D}, {KeyCode::LeftArrow, KeyCode::RightArrow}};
  b.axes["Vertical"].keys = {{KeyCode::S, KeyCode::W}, {KeyCode::DownArrow, KeyCode::UpArrow}};
  b.axes["Mouse X"].mouseAxis = 0;
  b.axes["Mouse X"].mouseScale = 0.1f;
  b.axes["Mouse Y"].mouseAxis = 1;
  b.axes["Mouse Y"].mouseScale = -0.1f;  // moving the mouse up looks up
  return b;
}

bool KeyBindings::Parse(std::string_view text, KeyBindings& out, std::string& error) {
  if (text.size() > kMaxFileBytes) {
    error = "key bindings: file is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    return false;
  }
  // Starts empty, not from Defaults, so a name the file leaves out ends up unbound. out is
  // replaced at the end, which keeps the caller's bindings intact when a line fails.
  KeyBindings b;
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    std::size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    auto fail = [&](const std::string& why) {
      error = "key bindings line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    if (raw.size() > kMaxLineLength) return fail("line is too long");
    std::string_view line = raw.substr(0, raw.find('#'));
    line = Trim(line);
    if (line.empty()) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected 'name = binding'");
    std::string_view name = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    const bool isAxis = std::find(kInputAxes.begin(), kInputAxes.end(), name) != kInputAxes.end();
    const bool isButton =
        std::find(kInputButtons.begin(), kInputButtons.end(), name) != kInputButtons.end() ||
        name == kMicButton;
    if (!isAxis && !isButton) return fail("unknown axis or button '" + std::string(name) + "'");
    if (b.buttons.count(name) || b.axes.count(name))
      return fail("'" + std::string(name) + "' is bound twice");
    if (value.empty()) return fail("'" + std::string(name) + "' has no binding");
    if (isButton) {
      std::vector<KeyCode> keys;
      for (auto w : Words(value)) {
        auto k = KeyFromName(w);
        if (!k) return fail("unknown key '" + std::string(w) + "'");
        keys.push_back(*k);
      }
      b.buttons[std::string(name)] = std::move(keys);
      continue;
    }
    Axis axis;
    auto words = Words(value);
    if (!words.empty() && (words[0] == "mouse-x" || words[0] == "mouse-y")) {
      if (words.size() != 2) return fail("expected 'mouse-x <factor>' or 'mouse-y <factor>'");
      float f = 0;
      // The number has to fill the whole word: for 0.1x parsing stops at the x and p falls short
      // of the end. from_chars also accepts inf and nan, hence the isfinite test.
      auto [p, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), f);
      if (ec != std::errc() || p != words[1].data() + words[1].size() || !std::isfinite(f) ||
          std::abs(f) > 100)
        return fail("mouse factor '" + std::string(words[1]) +
                    "' is not a number from -100 to 100");
      axis.mouseAxis = words[0] == "mouse-x" ? 0 : 1;
      axis.mouseScale = f;
    } else {
      // Takes one pair per bar-separated piece: A D | LeftArrow RightArrow gives two. A trailing
      // bar leaves an empty last piece, which lacks its two words and fails.
      std::string_view rest = value;
      while (true) {
        std::size_t bar = rest.find('|');
        auto pair = Words(rest.substr(0, bar));
        if (pair.size() != 2) return fail("expected two keys (negative positive) per pair");
        auto neg = KeyFromName(pair[0]), pos = KeyFromName(pair[1]);
        if (!neg) return fail("unknown key '" + std::string(pair[0]) + "'");
        if (!pos) return fail("unknown key '" + std::string(pair[1]) + "'");
        axis.keys.push_back({*neg, *pos});
        if (bar == std::string_view::npos) break;
        rest = rest.substr(bar + 1);
      }
    }
    b.axes[std::string(name)] = std::move(axis);
  }
  out = std::move(b);
  return true;
}

std::string KeyBindings::Format() const {
  std::string s = "# snowbound key bindings: name = keys (see the README)\n";
  for (auto& [name, keys] : buttons) {
    s += name + " =";
    for (KeyCode k : keys) s += " " + std::string(KeyName(k));
    s += "\n";
  }
  for (auto& [name, a] : axes) {
    s += name + " =";
    if (a.mouseAxis >= 0) {
      char buf[32];
      // With no format given, to_chars writes the shortest text that reads back as the same float,
      // which fits in 32 characters; ec is therefore ignored.
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, a.mouseScale);
      (void)ec;
      s += std::string(a.mouseAxis == 0 ? " mouse-x " : " mouse-y ") + std::string(buf, p);
    } else {
      for (std::size_t i = 0; i < a.keys.size(); ++i)
        s += std::string(i ? " |" : "") + " " + std::string(KeyName(a.keys[i].negative)) + " " +
             std::string(KeyName(a.keys[i].positive));
    }
    s += "\n";
  }
  return s;
}

// ---------------------------------------------------------------------------------------

void KeyboardMouseInput::OnKey(KeyCode key, bool down) {
  if (key == KeyCode::None || key == KeyCode::Count) return;
  if (down) {
    held_.insert(key);
    // Remembered apart from held_, so a key pressed and released between two samples still shows
    // up in the next one.
    pressedSinceSample_.insert(key);
  } else {
    held_.erase(key);
  }
}

void KeyboardMouseInput::OnMouseMotion(float dx, float dy) {
  dx_ += dx;
  dy_ += dy;
}

void KeyboardMouseInput::OnMouseButton(int button, bool down) {
  OnKey(MouseKey(button), down);
}

void KeyboardMouseInput::ReleaseAll() {
  held_.clear();
  pressedSinceSample_.clear();
  dx_ = dy_ = 0;
}

void KeyboardMouseInput::Sample(InputSample& out) {
  // The union of held and briefly pressed keys feeds buttons and axes alike, so a quick tap on D
  // also moves its axis for one sample.
  std::set<KeyCode> keys = held_;
  keys.insert(pressedSinceSample_.begin(), pressedSinceSample_.end());
  pressedSinceSample_.clear();
  out.keys.insert(keys.begin(), keys.end());
  for (auto& [name, bound] : bindings_.buttons)
    for (KeyCode k : bound)
      if (keys.count(k)) out.buttons.insert(name);
  for (auto& [name, a] : bindings_.axes) {
    float v = 0;
    if (a.mouseAxis >= 0) {
      v = (a.mouseAxis == 0 ? dx_ : dy_) * a.mouseScale;
    } else {
      for (auto& pair : a.keys) {
        float p =
            (keys.count(pair.positive) ? 1.0f : 0.0f) - (keys.count(pair.negative) ? 1.0f : 0.0f);
        // The strongest pair wins: with A and D both down the first pair gives 0, and RightArrow
        // then sets 1. Pairs do not add, so D with RightArrow stays at 1.
        if (std::abs(p) > std::abs(v)) v = p;
      }
    }
    if (v != 0) MergeAxis(out, name, v);
  }
  // Motion counts once; keeping it would turn the view again on the next sample.
  dx_ = dy_ = 0;
}

// ---------------------------------------------------------------------------------------

TouchControls::Layout TouchControls::DefaultLayout() {
  // Fire over Jump at the thumb's corner, Use over Sprint beside them and Drop above Use: on a
  // phone held upright (390 points wide) the cluster stays right of the stick, and held
  // sideways (390 high) below the match's top row of buttons.
  Layout l;
  l.buttons = {{"Jump", "Jump", 58, 62, 38},
               {"Fire1", "Fire", 58, 156, 38},
               {"Sprint", "Sprint", 146, 50, 32},
               {"Use", "Use", 146, 132, 32},
               {"Drop", "Drop", 146, 210, 28}};
  return l;
}

void TouchControls::SetScreen(float widthPoints, float heightPoints) {
  width_ = std::max(widthPoints, 1.0f);
  height_ = std::max(heightPoints, 1.0f);
}

const TouchControls::Button* TouchControls::ButtonAt(float x, float y) const {
  for (const Button& b : layout_.buttons) {
    const float dx = x * width_ - ButtonX(b), dy = y * height_ - ButtonY(b);  // in points
    if (dx * dx + dy * dy <= b.radius * b.radius) return &b;
  }
  return nullptr;
}

bool TouchControls::OnTouchDown(int64_t finger, float x, float y) {
  if (!visible) return false;
  if (fingers_.count(finger)) OnTouchUp(finger);
  if (const Button* b = ButtonAt(x, y)) {
    fingers_[finger] = {Role::Button, x, y, x, y, b->name};
    pressedSinceSample_.insert(b->name);
    return true;
  }
  const float dx = x * width_ - StickCentreX(), dy = y * height_ - StickCentreY();
  const float reach = layout_.stickRadius * 1.6f;
  if (dx * dx + dy * dy <= reach * reach) {
    // The stick centres where the finger lands, so a touch near the edge does not jump.
    fingers_[finger] = {Role::Stick, x, y, x, y, {}};
    return true;
  }
  if (x >= layout_.lookLeft) {
    fingers_[finger] = {Role::Look, x, y, x, y, {}};
    return true;
  }
  return false;
}

void TouchControls::OnTouchMove(int64_t finger, float x, float y) {
  auto it = fingers_.find(finger);
  if (it == fingers_.end()) return;
  Finger& f = it->second;
  if (f.role == Role::Look) {
    lookDx_ += (x - f.x) * width_ / height_;  // in screen heights
    lookDy_ += y - f.y;
  }
  f.x = x;
  f.y = y;
}

void TouchControls::OnTouchUp(int64_t finger) {
  // Look movement already gathered stays, so a short swipe lifted before the next sample still
  // counts.
  fingers_.erase(finger);
}

void TouchControls::ReleaseAll() {
  fingers_.clear();
  pressedSinceSample_.clear();
  lookDx_ = lookDy_ = 0;
  stickX_ = stickY_ = 0;
}

bool TouchControls::IsHeld(std::string_view button) const {
  for (auto& [id, f] : fingers_)
    if (f.role == Role::Button && f.button == button) return true;
  return false;
}

void TouchControls::Sample(InputSample& out) {
  stickX_ = stickY_ = 0;
  for (auto& [id, f] : fingers_) {
    if (f.role == Role::Stick) {
      float dx = (f.x - f.x0) * width_ / layout_.stickRadius;
      float dy = -(f.y - f.y0) * height_ / layout_.stickRadius;  // up the screen is forward
      float len = std::sqrt(dx * dx + dy * dy);
      if (len > 1) {
        dx /= len;
        dy /= len;
      }
      stickX_ = dx;
      stickY_ = dy;
    } else if (f.role == Role::Button) {
      out.buttons.insert(f.button);
    }
  }
  out.buttons.insert(pressedSinceSample_.begin(), pressedSinceSample_.end());
  pressedSinceSample_.clear();
  if (stickX_ != 0) MergeAxis(out, "Horizontal", stickX_);
  if (stickY_ != 0) MergeAxis(out, "Vertical", stickY_);
  if (lookDx_ != 0) MergeAxis(out, "Mouse X", lookDx_ * layout_.lookScale);
  if (lookDy_ != 0) MergeAxis(out, "Mouse Y", -lookDy_ * layout_.lookScale);
  lookDx_ = lookDy_ = 0;
}

}  // namespace sb
