// User interface as scene components (labels, images, buttons, sliders, toggles, drop-downs,
// text inputs, panels), the immediate-mode overlay, and opening a web address.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.h"
#include "platform/core.h"
#include "platform/render.h"

namespace sb {

// Positions are in canvas units, origin at the top left; an element's rect is relative to the
// rect of its nearest ancestor element; an empty rect (zero width or height) fills that
// ancestor's rect. Scenes are laid out on a 1280 x 720 reference screen; on a real screen the
// canvas covers the whole screen (CanvasView), and the canvas's own children keep their place
// relative to the point of the screen their anchor names.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr bool Contains(float px, float py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};
// Scene data writes a rect as [x, y, width, height].
std::string ReadScalar(Rect& out, const Data& d);
inline constexpr float kCanvasWidth = 1280;
inline constexpr float kCanvasHeight = 720;
// A canvas unit is never smaller than this many points (CSS pixels): a control of 56 units is
// then at least 44 points tall, a finger's size, and text of 15 units at least 12 points.
inline constexpr float kMinPointsPerUnit = 0.8f;
// How far from the screen's edges the canvas's children are kept, in canvas units.
inline constexpr float kScreenMargin = 8;

// The canvas on a real screen: it covers the whole screen at `scale` pixels per canvas unit,
// the reference screen's scale fitted to the screen, but never below kMinPointsPerUnit points.
// A small screen (a phone) therefore shows fewer canvas units than the reference screen has.
struct CanvasView {
  float scale = 1;                                     // pixels per canvas unit
  float width = kCanvasWidth, height = kCanvasHeight;  // the screen, in canvas units
  // `pixelsPerPoint`: the device pixel ratio times the drawing resolution (1 on a desktop).
  static CanvasView For(float pixelsWide, float pixelsHigh, float pixelsPerPoint);
  Rect ToPixels(Rect r) const {
    return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  }
};

// Stacks the active children of its object top to bottom (the lobby's room and player rows):
// each child spans the width inside the padding, with its own rect's height or `rowHeight`.
// Rows beyond the object's rect are clipped and reached by scrolling.
class VerticalLayout : public Component {
 public:
  float padding = 10;
  float spacing = 8;
  float rowHeight = 60;
  float scroll = 0;  // how far the rows are scrolled up (the wheel over the list moves it)
};

// Callbacks of a control, called in the order added.
template <class... A>
class UiCallbacks {
 public:
  using Fn = std::function<void(A...)>;
  void AddListener(Fn f) { listeners_.push_back(std::move(f)); }
  void RemoveAllListeners() { listeners_.clear(); }
  std::size_t listenerCount() const { return listeners_.size(); }
  void Invoke(A... a) const {
    auto copy = listeners_;  // a listener may add or clear listeners
    for (auto& f : copy) f(a...);
  }

 private:
  std::vector<Fn> listeners_;
};
using UiEvent = UiCallbacks<>;

// Root of a screen-space user interface; only elements under an active canvas are drawn.
class Canvas : public Component {
 public:
  int sortingOrder = 0;
};

// Something drawn: colour plus a cross-fade opacity multiplier (which CrossFadeAlpha moves).
class Graphic : public Component {
 public:
  Rect rect;
  Color color = Color::White();
  bool raycastTarget = true;
  // For a child of the canvas itself (or of an element that fills the screen, as the blood
  // picture that holds the aim mark): the point of the screen (fractions, 0..1 from the top
  // left) its rect keeps its distance to as the screen differs from the reference screen; the
  // centre by default, (1, 0) for a button in the top right corner. A rect of the canvas's
  // children wider or taller than the screen is cut to it (texts wrap inside), and every one is
  // kept kScreenMargin inside the screen's edges.
  float anchorX = 0.5f, anchorY = 0.5f;

  // Fades the opacity multiplier to `alpha` over `duration` seconds, of real time when
  // `ignoreTimeScale`; a new fade replaces a running one. Duration 0 sets it at once.
  void CrossFadeAlpha(float alpha, float duration, bool ignoreTimeScale);
  // The same for the colour (alpha included when `useAlpha`).
  void CrossFadeColor(Color target, float duration, bool ignoreTimeScale, bool useAlpha);
  float fadeAlpha() const { return fadeAlpha_; }
  void SetFadeAlpha(float a) {
    fadeAlpha_ = a;
    alphaFade_.active = false;
  }
  // What the screen shows: colour with its opacity times the fade multiplier.
  Color drawnColor() const { return color.WithAlpha(color.a * fadeAlpha_); }

  void Update() override;

 private:
  struct Fade {
    bool active = false;
    bool real = false;
    float duration = 0, elapsed = 0;
    Color from, to;
    bool useAlpha = false;
  };
  float fadeAlpha_ = 1;
  Fade alphaFade_, colorFade_;
};

enum class TextAlign { Left, Center, Right };

class Text : public Graphic {
 public:
  std::string text;
  float fontSize = 24;  // canvas units
  TextAlign alignment = TextAlign::Left;
  // A dark rim this many canvas units wide around the glyphs (0: none), fading with the
  // text: what keeps white text readable over snow.
  float outline = 0;
  // The opacity of a dark rounded box drawn behind the laid-out text (0: none), fading with
  // the text: what keeps a message readable over any picture, a red or white one included.
  float backing = 0;
};

class Image : public Graphic {
 public:
  TextureRef sprite;  // null: a plain coloured rectangle
  // Covers the whole window whatever its rect and the canvas's letterbox (full-screen
  // overlays on a screen wider or taller than the canvas).
  bool fillScreen = false;
};

// A panel: a rectangle, optionally filled, that groups and positions its children.
class Panel : public Graphic {
 public:
  Panel() { color = Color(0.08f, 0.1f, 0.14f, 0.85f); }
  bool filled = true;
};

class Selectable : public Graphic {
 public:
  bool interactable = true;
  // True when a pointer press on it would be taken (active, enabled, interactable).
  bool IsClickable() const { return interactable && isActiveAndEnabled(); }
};

// Where an element lies, in canvas units: inside a parent that is the whole screen (`onCanvas`),
// its rect moved by its anchor and kept on the screen; else relative to the parent's rect. An
// empty rect fills the parent.
Rect PlaceElement(const Graphic& g, Rect parent, bool onCanvas);

// A button; its label is the Text found among its children.
class Button : public Selectable {
 public:
  Button() { color = Color(0.85f, 0.87f, 0.9f, 1); }
  UiEvent onClick;
  // A press by pointer, touch, or a test. Ignored when not clickable; returns whether it fired.
  bool Click();
  Text* label() const;
};

// Sliders and toggles hold their scene value from the start, also while their object is hidden
// and has not woken yet; a value set before they wake (a hidden panel restoring stored
// settings) is kept when they do.
class Slider : public Selectable {
 public:
  float minValue = 0;
  float maxValue = 1;
  bool wholeNumbers = false;
  float startValue = 0;  // the value it wakes with (scene set-up)
  UiCallbacks<float> onValueChanged;

  void Awake() override {
    if (!valueSet_) SetValueWithoutNotify(startValue);
  }
  float value() const { return valueSet_ ? value_ : Constrain(startValue); }
  // Clamps (and rounds to whole numbers if asked); fires onValueChanged when it changed.
  void SetValue(float v);
  void SetValueWithoutNotify(float v);
  float normalizedValue() const;

 private:
  float Constrain(float v) const;
  float value_ = 0;
  bool valueSet_ = false;
};

class Toggle : public Selectable {
 public:
  bool startOn = false;  // the state it wakes with (scene set-up)
  UiCallbacks<bool> onValueChanged;
  void Awake() override {
    if (!valueSet_) SetIsOnWithoutNotify(startOn);
  }
  bool isOn() const { return valueSet_ ? isOn_ : startOn; }
  void SetIsOn(bool on);
  void SetIsOnWithoutNotify(bool on) {
    isOn_ = on;
    valueSet_ = true;
  }
  Text* label() const;

 private:
  bool isOn_ = false;
  bool valueSet_ = false;
};

class Dropdown : public Selectable {
 public:
  std::vector<std::string> options;
  int startValue = 0;  // the option it wakes with (scene set-up)
  UiCallbacks<int> onValueChanged;
  void Awake() override { SetValueWithoutNotify(startValue); }
  int value() const { return value_; }
  // Clamped to the options; fires onValueChanged when it changed.
  void SetValue(int index);
  void SetValueWithoutNotify(int index);

 private:
  int value_ = 0;
};

class InputField : public Selectable {
 public:
  int characterLimit = 0;  // 0: unlimited (still bounded by kMaxLength)
  std::string placeholder;
  std::string startText;  // the text it wakes with (scene set-up)
  UiCallbacks<const std::string&> onValueChanged;
  void Awake() override {
    if (!startText.empty()) SetText(startText);
  }
  UiCallbacks<const std::string&> onEndEdit;
  static constexpr std::size_t kMaxLength = 1024;

  const std::string& text() const { return text_; }
  // Cuts to the limit on a character boundary; fires onValueChanged when it changed.
  void SetText(std::string_view text);
  void EndEdit() { onEndEdit.Invoke(text_); }

 private:
  std::string text_;
};

// One clip opened for playing and decoded ahead of the frame by the decoder that opened it.
// Every call returns at once; the decoding runs elsewhere (on the decoder's thread).
class VideoStream {
 public:
  enum class Status { Opening, Ready, Failed };
  virtual ~VideoStream() = default;
  virtual Status status() const = 0;
  virtual std::string error() const = 0;  // why it failed
  // Once ready: the clip's whole sound, mixed to mono (null for a clip without sound), and
  // its length in seconds.
  virtual AudioClipRef sound() const = 0;
  virtual double length() const = 0;
  // Moves the newest decoded picture due at `time` (seconds from the clip's start) into
  // `frame`, dropping older ones; false when no new picture is due yet.
  virtual bool TakeFrame(double time, Texture& frame) = 0;
  // True once every picture has been taken and `time` has reached the clip's end.
  virtual bool Finished(double time) const = 0;
};

// Opens clips for the video players of a world. The engine's decoder adds one (engine/video);
// in a world without one no clip plays: its players end on the next frame with one error line.
class VideoDecoder : public WorldSystem {
 public:
  static VideoDecoder* Get(const World& w) { return w.GetSystem<VideoDecoder>(); }
  // Null, with the reason in `error`, when the clip cannot be opened at all.
  virtual std::unique_ptr<VideoStream> Open(const std::string& url, std::string& error) = 0;
};

// A video screen: plays a clip of the game's media folder with its sound, covering the
// picture while it plays, and reports its end. Playing time runs in real time from the first
// decoded picture on. A clip that cannot be opened or decoded reports its end on the next
// frame, with one error line, as one that ran to its end would; the end is never reported
// inside Play, so listeners added right after Play still hear it.
class VideoPlayer : public Component {
 public:
  std::string url;  // the clip: a file name below the media folder (scene set-up)
  bool playOnAwake = false;
  Ref<AudioSource> audioSource;  // where its sound plays (scene set-up); none: silent
  // Called with the player when it reaches its end.
  UiCallbacks<VideoPlayer&> loopPointReached;

  VideoPlayer();
  ~VideoPlayer() override;
  // Starts the clip from its beginning (again, when it was playing).
  void Play();
  void Stop();
  // From Play until the end or Stop, the time it takes to open included.
  bool isPlaying() const { return playing_; }
  // Showing pictures (false while the clip opens).
  bool isPrepared() const { return playing_ && started_; }
  double time() const { return time_; }
  double length() const { return length_; }
  // The picture showing now; 0 x 0 before the first.
  TextureRef texture() const { return frame_; }

  void Awake() override {
    if (playOnAwake) Play();
  }
  void Update() override;
  void OnDisable() override { Stop(); }

 private:
  void End();
  std::unique_ptr<VideoStream> stream_;
  std::shared_ptr<Texture> frame_;
  std::string failure_;
  bool playing_ = false;
  bool started_ = false;
  double time_ = 0;
  double length_ = 0;
};

// Names the UI components for scene data: "Canvas", "Panel", "Text", "Image", "Button",
// "Slider", "Toggle", "Dropdown", "InputField", "VideoPlayer", "VerticalLayout", with their
// settings.
void RegisterUiTypes(TypeRegistry& types);

// ---------------------------------------------------------------------------------------

// The immediate-mode overlay: components call Label from OnGUI; what they drew during the
// last overlay phase is what the screen shows (and what headless tests read). Labels are
// drawn with a dark rim, so that they read on snow and in the dark alike.
class Gui : public WorldSystem {
 public:
  static Gui& Of(World& world);

  struct LabelCall {
    Rect rect;  // screen pixels
    std::string text;
    Color color;
  };
  void Label(Rect rect, std::string_view text);
  Color contentColor = Color::White();
  // From the overlay phase on until the next frame's updates are done.
  const std::vector<LabelCall>& labels() const { return labels_; }

  // The real screen size in pixels (the window sets it; headless it stays 1280 x 720), and
  // how many pixels make a point (a CSS pixel): the device pixel ratio times the resolution.
  int screenWidth = 1280;
  int screenHeight = 720;
  float pixelsPerPoint = 1;
  // The drawing resolution the player chose, as a fraction of the screen's own pixels (slow
  // phones draw fewer); the window applies it, the settings set it.
  float resolution = 1;
  static constexpr float kMinResolution = 0.5f;

  void OnAfterUpdate() override { labels_.clear(); }

 private:
  std::vector<LabelCall> labels_;
};

// Opens a web address in the device's browser. Only http and https addresses are opened;
// headless worlds only record the request.
class Browser : public WorldSystem {
 public:
  static Browser& Of(World& world);
  explicit Browser(World& world) : world_(&world) {}
  // False (with an error line) when the address is refused or the browser cannot start.
  bool OpenURL(std::string_view url);
  const std::vector<std::string>& opened() const { return opened_; }
  static bool IsWebAddress(std::string_view url);

  // How a real client launches the browser; set by the window (runs xdg-open).
  std::function<bool(const std::string& url, std::string& error)> launcher;

 private:
  World* world_;
  std::vector<std::string> opened_;
};

}  // namespace sb
