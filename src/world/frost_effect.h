// The frost overlay: a full-screen pass on the player's camera that draws frost over the picture
// in the amount the body temperature sets.
#pragma once

#include <memory>
#include <string>

#include "platform/render.h"

namespace sb {

// On the camera's object. When it wakes it builds `material` from `Shader` with the frost image
// as "_BlendTex" and its normal map as "_BumpMap"; after every rendered frame it sets
// "_BlendAmount" (BlendAmount() below), "_EdgeSharpness", "_SeeThroughness" and "_Distortion"
// and draws the camera's picture through the material in one pass. `FrostAmount` is written
// every frame by ColdSystem.
class FrostEffect : public ImageEffect {
 public:
  float FrostAmount = 0.5f;  // 0 none .. 1 full; values outside are clamped
  float EdgeSharpness = 1;
  float minFrost = 0;  // blend amount at FrostAmount 0
  float maxFrost = 1;  // blend amount at FrostAmount 1
  float seethroughness = 0.2f;
  float distortion = 0.1f;
  TextureRef Frost;                     // set on the camera
  TextureRef FrostNormals;              // set on the camera
  std::string Shader = "Hidden/Frost";  // the renderer's frost pass
  std::shared_ptr<Material> material;   // built when the component wakes; owned here

  // clamp01(minFrost + clamp01(FrostAmount) x (maxFrost - minFrost)); a value that is not a
  // number counts as 0.
  float BlendAmount() const;

  void Awake() override;
  void OnRenderImage(RenderImage& source, RenderImage& destination) override;
};

}  // namespace sb
