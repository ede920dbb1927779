// A flashlight the F key switches on and off.
#pragma once

#include "platform/audio.h"
#include "platform/core.h"
#include "platform/render.h"

namespace sb {

// Every frame, a press of F flips `is_enabled`, shows or hides `Lights` to match and plays
// `switch_sound` if there is one. Two more operations, which nothing in the game calls:
// Change_Intensivity(percentage) sets the spot's intensity to 8 x p / 100 and the glow
// material's "_TintColor" to `ambient_mat_color` with alpha p / 2000 (p clamped to 0..100);
// Enable_Particles(value) starts and shows, or stops and hides, `dust_particles`.
class Flashlight_PRO : public Component {
 public:
  Ref<GameObject> Lights;              // set in the scene
  Ref<AudioSource> switch_sound;       // set in the scene
  Ref<ParticleSystem> dust_particles;  // set in the scene
  Ref<Light> spotlight;                // set in the scene
  MaterialRef ambient_light_material;
  Color ambient_mat_color;
  bool is_enabled = false;

  void Update() override;
  void Switch();
  void Change_Intensivity(float percentage);
  void Enable_Particles(bool value);
};

}  // namespace sb
