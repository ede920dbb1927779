// The mountain zone: inside it the cold bites twice as hard.
#pragma once

#include "platform/core.h"
#include "platform/physics.h"

namespace sb {

// On the trigger volume around the mountain. It sets the cooling step of the body temperature
// of any avatar (owned or not) that walks in or out: the cold there per frame and the cold of
// the valley outside, half of it. An avatar that never went in keeps its template's step.
class Gora : public Component {
 public:
  static constexpr float kMountainStep = -0.0005f;
  static constexpr float kValleyStep = -0.00025f;

  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;

 private:
  static void SetStep(Collider& other, float step);
};

}  // namespace sb
