/*
 * Toggles the light object together with its click sound on a key press, and offers separate
 * controls for brightness and dust. Each scene reference is tested before use, so an unset one is
 * skipped.
 */
#include "world/flashlight.h"

#include <algorithm>

#include "platform/input.h"

namespace sb {

void Flashlight_PRO::Update() {
  if (Input::Of(world()).GetKeyDown(KeyCode::F)) Switch();
}

void Flashlight_PRO::Switch() {
  is_enabled = !is_enabled;
  if (GameObject* l = Lights.get()) l->SetActive(is_enabled);
  if (AudioSource* s = switch_sound.get()) s->Play();
}

void Flashlight_PRO::Change_Intensivity(float percentage) {
  // For example, 50 gives an intensity of 4 and an alpha of 0.025, while 150 counts as 100.
  const float p = std::clamp(percentage, 0.0f, 100.0f);
  if (Light* l = spotlight.get()) l->intensity = 8 * p / 100;
  if (ambient_light_material)
    ambient_light_material->SetColor("_TintColor", ambient_mat_color.WithAlpha(p / 2000));
}

void Flashlight_PRO::Enable_Particles(bool value) {
  ParticleSystem* ps = dust_particles.get();
  if (!ps) return;
  // The object is shown before playing and hidden only after stopping.
  if (value) {
    ps->gameObject().SetActive(true);
    ps->Play();
  } else {
    ps->Stop();
    ps->gameObject().SetActive(false);
  }
}

}  // namespace sb
