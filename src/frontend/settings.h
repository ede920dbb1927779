// The settings panel of the main menu: graphics quality and the voice volume, restored from
// the device's preferences, applied to the renderer at once and stored back.
#pragma once

#include "platform/core.h"
#include "platform/ui.h"

namespace sb {

// The panel binds its own controls: every change of one of them applies and stores them all.
// It restores and applies the stored values when it starts, so it belongs on an object that is
// active from the menu's start (its controls may sit in a hidden panel).
class Settings : public Component {
 public:
  Ref<Slider> voice;           // "VoiceChatVolume"; the hub reads it at each match's start
  Ref<Slider> textureQuality;  // "TextureQuality": 0 full resolution, each step halves it
  Ref<Slider> lightQuality;    // "LightQuality": lights drawn per pixel, the others per vertex
  Ref<Toggle> antiAliasing;    // "AntiA": multisampling 1 (on) or 0
  Ref<Toggle> softParticle;    // "SoftP"
  // "Resolution": the pixels drawn, in percent of the screen's own (50 to 100; a slow phone
  // draws fewer); the window applies it to the canvas.
  Ref<Slider> resolution;

  void Awake() override;
  void Start() override;

  // Restores the controls from storage (a stored 1 switches a toggle on; nothing else switches
  // it off), then applies.
  void Load();
  // Applies the controls to the renderer's quality settings and stores them.
  void Apply();

  // A slider's value as a whole number, truncated toward zero.
  static int Truncate(float v);
};

}  // namespace sb
