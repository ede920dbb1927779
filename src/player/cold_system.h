// The avatar's body temperature settings and state; the jacket flag is written on the owner.
#pragma once

#include "platform/core.h"
#include "platform/render.h"

namespace sb {

class FrostEffect;

// The per-frame temperature rules come with the world's survival rules; the avatar carries the
// values they work on from the start, so that the jacket can already be worn.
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
};

}  // namespace sb
