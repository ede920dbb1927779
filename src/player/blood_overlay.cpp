#include "player/blood_overlay.h"

#include <algorithm>
#include <cmath>

#include "net/game_hub.h"
#include "player/health.h"

namespace sb {

namespace {
constexpr int kSteps = 32;
float Smooth(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3 - 2 * x);
}
}  // namespace

void BloodVignette::Awake() {
  width = std::clamp(width, 8, 512);
  height = std::clamp(height, 8, 512);
  picture_ = std::make_shared<Texture>();
  picture_->name = "BloodVignette";
  picture_->width = width;
  picture_->height = height;
  picture_->rgba.assign(std::size_t(width) * std::size_t(height) * 4, 0);
  Draw(0);
  if (Image* image = GetComponent<Image>()) image->sprite = picture_;
}

float BloodVignette::Coverage(float level, float u, float v) {
  level = std::clamp(level, 0.0f, 1.0f);
  // Distance from the middle: 1 at the middle of an edge, about 1.41 in a corner.
  const float x = 2 * u - 1, y = 2 * v - 1;
  const float r = std::sqrt(x * x + y * y);
  // The front where the red begins moves in from beyond the corners to past the middle.
  const float front = 1.45f - 1.8f * level;
  return 0.92f * Smooth((r - front) / 0.55f);
}

void BloodVignette::Draw(int step) {
  step_ = step;
  const float level = float(step) / kSteps;
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      const float u = (i + 0.5f) / width, v = (j + 0.5f) / height;
      const float a = Coverage(level, u, v);
      // Darker toward the edges, where the blood lies thickest.
      const float shade = 0.75f - 0.35f * a;
      uint8_t* p = &picture_->rgba[(std::size_t(j) * std::size_t(width) + std::size_t(i)) * 4];
      p[0] = uint8_t(std::lround(255 * shade));
      p[1] = uint8_t(std::lround(255 * 0.03f * shade));
      p[2] = uint8_t(std::lround(255 * 0.03f * shade));
      p[3] = uint8_t(std::lround(255 * a));
    }
  ++picture_->version;
}

void BloodVignette::OnGUI() {
  Image* image = GetComponent<Image>();
  if (!image) return;
  if (image->sprite != picture_) image->sprite = picture_;
  const int step = int(std::lround(std::clamp(image->color.a, 0.0f, 1.0f) * kSteps));
  if (step != step_) Draw(step);
}

std::string DownHint::TextFor(float secondsLeft) {
  const int left = std::max(0, int(std::ceil(secondsLeft)));
  return std::string(kRevivalHint) + " (" + std::to_string(left) + " s left).";
}

Health* DownHint::LocalHealth() const {
  GameHub* hub = GameHub::instance(world());
  GameObject* own = hub ? hub->ourPlayer.get() : nullptr;
  return own && own->activeInHierarchy() ? own->GetComponent<Health>() : nullptr;
}

void DownHint::LateUpdate() {
  Text* line = text.get();
  if (!line) return;
  const Health* h = LocalHealth();
  line->text = h && h->downNeedsPickup ? TextFor(h->downTimer) : std::string();
}

}  // namespace sb
