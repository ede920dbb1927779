// User-interface element state: fades, clicks, values; the overlay label list; the browser.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/ui.h"

namespace sb {

// Only records the fade; Update moves it. It starts from the present fadeAlpha_, so a call in the
// middle of another fade takes over without a jump. From 1 to 0 over 0.5 s, the alpha is 0.8 after
// 0.1 s.
void Graphic::CrossFadeAlpha(float alpha, float duration, bool ignoreTimeScale) {
  alpha = std::clamp(alpha, 0.0f, 1.0f);
  if (duration <= 0) {
    SetFadeAlpha(alpha);
    return;
  }
  // Only the alpha parts of the two colors are read by Update, so their other channels are left at
  // zero.
  alphaFade_ = {
      true, ignoreTimeScale, duration, 0, Color(0, 0, 0, fadeAlpha_), Color(0, 0, 0, alpha), true};
}

// Unlike the alpha fade, this changes `color` itself. Without useAlpha the target takes over the
// current alpha, so both ends of the blend agree and the transparency stays put.
void Graphic::CrossFadeColor(Color target, float duration, bool ignoreTimeScale, bool useAlpha) {
  if (!useAlpha) target.a = color.a;
  if (duration <= 0) {
    color = target;
    // A fade still running would overwrite the new color in the next Update.
    colorFade_.active = false;
    return;
  }
  colorFade_ = {true, ignoreTimeScale, duration, 0, color, target, useAlpha};
}

// The two fades advance independently, each with its own clock choice. Both starters handle
// durations of zero or less themselves, so the division by the duration is sound.
void Graphic::Update() {
  const Clock& c = world().time();
  auto step = [&](Fade& f) {
    if (!f.active) return 1.0f;
    // A fade on real time keeps moving while the world's time is slowed or paused.
    f.elapsed += f.real ? c.unscaledDeltaTime() : c.deltaTime();
    float t = std::min(f.elapsed / f.duration, 1.0f);
    if (t >= 1) f.active = false;
    return t;
  };
  if (alphaFade_.active) {
    float t = step(alphaFade_);
    fadeAlpha_ = alphaFade_.from.a + (alphaFade_.to.a - alphaFade_.from.a) * t;
  }
  if (colorFade_.active) {
    float t = step(colorFade_);
    color = LerpColor(colorFade_.from, colorFade_.to, t);
  }
}

bool Button::Click() {
  if (!IsClickable()) return false;
  onClick.Invoke();
  return true;
}

// Looked up on each call and not cached, so a change among the children shows at once.
Text* Button::label() const {
  return gameObject().GetComponentInChildren<Text>(true);
}
Text* Toggle::label() const {
  return gameObject().GetComponentInChildren<Text>(true);
}

float Slider::Constrain(float v) const {
  // The bounds may be given in reverse, and std::clamp is undefined when low exceeds high. With
  // minValue 10 and maxValue 0, an input of 12 gives 10 and NaN gives 0.
  float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
  if (!std::isfinite(v)) v = lo;
  v = std::clamp(v, lo, hi);
  if (wholeNumbers) v = std::round(v);
  return v;
}

// Constrains before comparing, so pushing past the end stays silent: at 10 of 10, SetValue(15)
// calls no listener. The value is stored first, so listeners see the new one.
void Slider::SetValue(float v) {
  v = Constrain(v);
  const float before = value();
  SetValueWithoutNotify(v);
  if (v != before) onValueChanged.Invoke(value_);
}

void Slider::SetValueWithoutNotify(float v) {
  value_ = Constrain(v);
  valueSet_ = true;
}

float Slider::normalizedValue() const {
  // Equal bounds would divide by zero. Reversed bounds still work: from 10 to 0, a value of 10
  // gives 0 and a value of 0 gives 1.
  return maxValue == minValue ? 0 : (value() - minValue) / (maxValue - minValue);
}

// The old state has to be read before the store, or the comparison would never see a change.
void Toggle::SetIsOn(bool on) {
  const bool before = isOn();
  SetIsOnWithoutNotify(on);
  if (on != before) onValueChanged.Invoke(isOn_);
}

void Dropdown::SetValueWithoutNotify(int index) {
  int last = static_cast<int>(options.size()) - 1;
  // With no options `last` is -1, and the inner max keeps the clamp range valid, giving index 0.
  // With three options, index 7 becomes 2.
  value_ = std::clamp(index, 0, std::max(last, 0));
}

// Compares the stored index after clamping, so an out-of-range request that lands on the current
// option does not notify.
void Dropdown::SetValue(int index) {
  int before = value_;
  SetValueWithoutNotify(index);
  if (value_ != before) onValueChanged.Invoke(value_);
}

// Cuts the text to characterLimit characters and to kMaxLength bytes, whichever is shorter. A
// characterLimit of zero or less leaves just the byte limit. Listeners are called only if the cut
// text differs from the old one.
void InputField::SetText(std::string_view text) {
  std::size_t limit = kMaxLength;
  if (characterLimit > 0) {
    // The limit counts characters, not bytes: walk UTF-8 lead bytes.
    std::size_t chars = 0, i = 0;
    // Stops at the lead byte of the first character too many, so `i` is the byte length of those
    // allowed. With a limit of 2, "aéb" stops at byte 3, as é takes two bytes.
    for (; i < text.size(); ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 &&
          chars++ == std::size_t(characterLimit))
        break;
    limit = std::min(limit, i);
  }
  if (text.size() > limit) {
    // The byte limit can fall inside a character; stepping back to its lead byte drops it whole
    // instead of leaving broken UTF-8.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  if (text == text_) return;
  text_ = std::string(text);
  onValueChanged.Invoke(text_);
}

VideoPlayer::VideoPlayer() : frame_(std::make_shared<Texture>()) {
  frame_->name = "video";
}

VideoPlayer::~VideoPlayer() = default;

// Restarts from the beginning if already playing. A failure to open is only kept in failure_; the
// next Update reports it through End, so listeners are not called from inside Play.
void VideoPlayer::Play() {
  Stop();
  playing_ = true;
  VideoDecoder* decoder = VideoDecoder::Get(world());
  std::string error;
  if (decoder) stream_ = decoder->Open(url, error);
  if (!stream_) failure_ = decoder ? error : "this world has no video decoder";
}

void VideoPlayer::Stop() {
  // The source is stopped only if this player started it; before that it may be playing something
  // else.
  if (AudioSource* a = audioSource.get(); a && started_) a->Stop();
  stream_.reset();
  failure_.clear();
  playing_ = false;
  started_ = false;
  time_ = 0;
  length_ = 0;
}

// Shared by a normal finish and a failure, so loopPointReached fires in both cases, whereas Stop
// does not fire it. The state is reset before the listeners run, because resetting afterwards
// would undo a Play made by one of them.
void VideoPlayer::End() {
  const bool failed = !failure_.empty();
  if (failed) world().log().Error("video '" + url + "': " + failure_);
  if (AudioSource* a = audioSource.get(); a && started_) a->Stop();
  stream_.reset();
  failure_.clear();
  playing_ = false;
  started_ = false;
  // A listener may play it again at once.
  loopPointReached.Invoke(*this);
}

// Waits until the stream is ready, then starts sound and clock together at time 0; later calls
// advance the clock and fetch the picture due.
void VideoPlayer::Update() {
  if (!playing_) return;
  if (stream_ && stream_->status() == VideoStream::Status::Failed) failure_ = stream_->error();
  if (!failure_.empty()) return End();
  if (!started_) {
    if (stream_->status() != VideoStream::Status::Ready) return;
    started_ = true;
    time_ = 0;
    length_ = stream_->length();
    if (AudioSource* a = audioSource.get()) {
      a->clip = stream_->sound();
      a->loop = false;
      a->Play();
    }
  } else {
    // Unscaled time, so slowing or pausing the world does not slow the picture.
    time_ += world().time().unscaledDeltaTime();
  }
  // The texture object stays the same from picture to picture; the version number is what shows
  // that its content changed.
  if (stream_->TakeFrame(time_, *frame_)) ++frame_->version;
  // Keep this last: a listener called by End may already have replaced or dropped stream_.
  if (stream_->Finished(time_)) End();
}

// ---------------------------------------------------------------------------------------

Gui& Gui::Of(World& world) {
  if (auto* s = world.GetSystem<Gui>()) return *s;
  return world.AddSystem<Gui>();
}

void Gui::Label(Rect rect, std::string_view text) {
  constexpr std::size_t kMaxLabels = 4096;
  // Labels beyond the cap are dropped silently. The text is copied and contentColor taken as it is
  // now, so later changes to either do not affect this label.
  if (labels_.size() < kMaxLabels) labels_.push_back({rect, std::string(text), contentColor});
}

Browser& Browser::Of(World& world) {
  if (auto* s = world.GetSystem<Browser>()) return *s;
  return world.AddSystem<Browser>(world);
}

bool Browser::IsWebAddress(std::string_view url) {
  auto starts = [&](std::string_view p) {
    if (url.size() <= p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  if (url.size() > 2048 || !(starts("http://") || starts("https://"))) return false;
  // No spaces or control characters: a browser would read them differently than we check.
  for (char ch : url)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) return false;
  return true;
}

// Returns true when the address was handed on, or merely logged because no launcher is set.
bool Browser::OpenURL(std::string_view url) {
  if (!IsWebAddress(url)) {
    world_->log().Error("Not opening '" + std::string(url.substr(0, 200)) +
                        "': only http and https addresses are opened");
    return false;
  }
  std::string u(url);
  // Recorded before the launch, so the list also holds addresses whose launcher failed.
  opened_.push_back(u);
  if (!launcher) {
    world_->log().Info("Browser: " + u);
    return true;
  }
  std::string error;
  if (!launcher(u, error)) {
    world_->log().Error("Could not open " + u + " in the browser: " + error);
    return false;
  }
  return true;
}

}  // namespace sb
