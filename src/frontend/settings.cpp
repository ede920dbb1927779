#include "frontend/settings.h"

#include <algorithm>
#include <cmath>

#include "net/messages.h"
#include "platform/render.h"

namespace sb {

// Clamps before the cast, since converting a float that int cannot hold is undefined: 2.9 gives 2,
// -2.9 gives -2, 1e9 gives 1000000 and NaN gives 0.
int Settings::Truncate(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -1e6f, 1e6f));
}

void Settings::Awake() {
  HandleMessage(msg::local::Apply, &Settings::Apply);
}

void Settings::Start() {
  Load();
  auto apply = [self = Ref<Settings>(this)] {
    if (Settings* s = self.get()) s->Apply();
  };
  for (Slider* s : {voice.get(), textureQuality.get(), lightQuality.get(), resolution.get()})
    if (s) s->onValueChanged.AddListener([apply](float) { apply(); });
  for (Toggle* t : {antiAliasing.get(), softParticle.get()})
    if (t) t->onValueChanged.AddListener([apply](bool) { apply(); });
}

void Settings::Load() {
  Preferences& p = world().prefs();
  if (Slider* s = voice.get()) s->SetValueWithoutNotify(p.GetFloat(msg::VoiceChatVolume, 0.0f));
  if (Slider* s = textureQuality.get())
    s->SetValueWithoutNotify(float(p.GetInt(msg::TextureQuality, 0)));
  if (Slider* s = lightQuality.get())
    s->SetValueWithoutNotify(float(p.GetInt(msg::LightQuality, 0)));
  if (Slider* s = resolution.get()) s->SetValueWithoutNotify(float(p.GetInt(msg::Resolution, 100)));
  if (Toggle* t = antiAliasing.get(); t && p.GetInt(msg::AntiA, 0) == 1)
    t->SetIsOnWithoutNotify(true);
  if (Toggle* t = softParticle.get(); t && p.GetInt(msg::SoftP, 0) == 1)
    t->SetIsOnWithoutNotify(true);
  Apply();
}

void Settings::Apply() {
  QualitySettings& q = RenderSettings::Of(world()).quality;
  const int texture = textureQuality ? Truncate(textureQuality->value()) : q.masterTextureLimit;
  const int lights = lightQuality ? Truncate(lightQuality->value()) : q.pixelLightCount;
  const bool aa = antiAliasing && antiAliasing->isOn();
  const bool soft = softParticle && softParticle->isOn();
  q.masterTextureLimit = texture;
  q.pixelLightCount = lights;
  q.antiAliasing = aa ? 1 : 0;
  q.softParticles = soft;
  Preferences& p = world().prefs();
  if (resolution) {
    const int percent = std::clamp(Truncate(resolution->value()), 50, 100);
    Gui::Of(world()).resolution = float(percent) / 100.0f;
    p.SetInt(msg::Resolution, percent);
  }
  if (voice) p.SetFloat(msg::VoiceChatVolume, voice->value());
  p.SetInt(msg::LightQuality, lights);
  p.SetInt(msg::TextureQuality, texture);
  p.SetInt(msg::AntiA, aa ? 1 : 0);
  p.SetInt(msg::SoftP, soft ? 1 : 0);
}

}  // namespace sb
