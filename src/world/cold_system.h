// The player's body temperature: it falls in the open (less with the jacket, three times as
// fast in a blizzard), rises beside a campfire, hurts at the cold limit and frosts the view.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core.h"
#include "platform/render.h"
#include "world/frost_effect.h"

namespace sb {

// A component of the avatar, run on the owner's copy only (the template lists it among the
// owner-only scripts). Each frame, in this order:
//  1. the text: when `updateTemperature` has run down, `visualText` shows the temperature before
//     this frame's step ("T: -2°", see TemperatureText) and the countdown restarts at 1 or 2 s;
//  2. one step: beside a fire (`fireNearby`) `increaseTemperature` is added up to
//     `warmTemperature`, the frame after reaching or passing it the ceiling is set exactly;
//     else, above `coldTemperature`, the cooling step is added (`decreaseJacketTemperature`
//     with the jacket, else `decreaseTemperature`, either times
//     `decreaseSnowStormTemperatureMultiplier` in a blizzard); else, at or below the cold
//     limit, the avatar's Health takes ApplyDamage(100) while its health is above 0, so a
//     downed player is not hurt again and the down countdown keeps running;
//  3. the frost: below `coldVisualTemperature` the overlay's amount is
//     currentTemperature / coldTemperature (both negative), else 0.
//
// The steps are amounts per frame, not rates: cooling and warming follow the frame rate (the
// hub asks for 100 frames a second). A player whose device draws 30 frames a second cools and
// warms at 30 % of the speed of one at 100.
//
// Others write the inputs directly: `snowStorm` (the blizzard, each frame, on the local avatar),
// `fireNearby` (the campfires' zones), `decreaseTemperature` (the mountain zone: it changes the
// cooling step of whoever enters or leaves it, any copy) and `wearingJacket`, which this
// component sets itself from the avatar's AnimStateChanged(Jacket, value) call, on the owner's
// copy only.
class ColdSystem : public Component {
 public:
  float currentTemperature = -2;
  float coldVisualTemperature = -6;
  Ref<FrostEffect> frost;
  Ref<TextMesh> visualText;
  float coldTemperature = -48;
  float warmTemperature = 12;
  float decreaseTemperature = -0.25f;
  float increaseTemperature = 0.75f;
  bool wearingJacket = false;
  float decreaseJacketTemperature = -0.1f;
  bool snowStorm = false;
  float decreaseSnowStormTemperatureMultiplier = 3;
  bool fireNearby = false;
  float updateTemperature = 0;

  // The damage the cold does each frame at the cold limit.
  static constexpr int32_t kColdDamage = 100;

  void Awake() override;
  void Update() override;
  // The avatar's equipment call: part Jacket sets `wearingJacket` to (value >= 1) on the owner.
  void AnimStateChanged(int32_t id, int32_t value);

 private:
  void RefreshText();
  void Step();
  void ShowFrost();
};

// "T: " + the temperature widened to double, rounded to 2 decimal places (halves to the even
// neighbour) in its shortest form without trailing zeros + "°": -2 reads "T: -2°", -3.5
// "T: -3.5°", -2.1f "T: -2.1°".
std::string TemperatureText(float temperature);

}  // namespace sb
