/*
 * Each frame the temperature moves one step up or down, and the text, the damage and the frost
 * overlay follow from it. Step reads flags that the campfires and the blizzard set, and a nearby
 * fire takes precedence over both cooling and cold damage.
 */
#include "world/cold_system.h"

#include <charconv>
#include <cmath>

#include "net/messages.h"
#include "platform/network.h"
#include "player/health.h"
#include "world/frost_effect.h"

namespace sb {

std::string TemperatureText(float temperature) {
  // Scaled, rounded to the nearest integer with halves to even (the default rounding mode),
  // scaled back: two decimal places as the shown value has them.
  const double rounded = std::nearbyint(static_cast<double>(temperature) * 100.0) / 100.0;
  char digits[32];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, rounded);
  std::string text = "T: ";
  // If the conversion fails, the number is left out and the label and degree sign remain.
  if (ec == std::errc()) text.append(digits, end);
  text += "\xC2\xB0";  // the degree sign, in UTF-8
  return text;
}

void ColdSystem::Awake() {
  HandleMessage(msg::AnimStateChanged, &ColdSystem::AnimStateChanged);
}

void ColdSystem::AnimStateChanged(int32_t id, int32_t value) {
  if (static_cast<msg::AnimPart>(id) != msg::AnimPart::Jacket) return;
  NetworkIdentity* own = GetComponent<NetworkIdentity>();
  if (own && own->IsMine()) wearingJacket = value >= 1;
}

void ColdSystem::Update() {
  RefreshText();
  Step();
  ShowFrost();
}

void ColdSystem::RefreshText() {
  if (updateTemperature > 0) {
    updateTemperature -= world().time().deltaTime();
    return;
  }
  updateTemperature = static_cast<float>(world().random().Range(1, 3));
  if (TextMesh* text = visualText.get()) text->text = TemperatureText(currentTemperature);
}

void ColdSystem::Step() {
  if (fireNearby) {
    // From -2, 19 steps of 0.75 reach 12.25, and the next frame sets 12.
    if (currentTemperature < warmTemperature)
      currentTemperature += increaseTemperature;
    else
      currentTemperature = warmTemperature;
    return;
  }
  if (currentTemperature > coldTemperature) {
    // From -2, steps of -0.25 reach -48 after 184 frames; a blizzard makes them -0.75 and takes
    // 62.
    float step = wearingJacket ? decreaseJacketTemperature : decreaseTemperature;
    if (snowStorm) step *= decreaseSnowStormTemperatureMultiplier;
    currentTemperature += step;
    return;
  }
  Health* health = GetComponent<Health>();
  if (health && health->health > 0) health->ApplyDamage(kColdDamage);
}

void ColdSystem::ShowFrost() {
  FrostEffect* effect = frost.get();
  if (!effect) return;
  // With the defaults, -12 gives 0.25 and -48 gives 1; the amount starts near 0.125 just below -6,
  // not at 0.
  effect->FrostAmount =
      currentTemperature < coldVisualTemperature ? currentTemperature / coldTemperature : 0.0f;
}

}  // namespace sb
