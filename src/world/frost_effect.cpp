/*
 * Draws the frost pass with a material built once on waking. The textures are bound only then,
 * while the four numbers are sent again for each image, so changes to them show at once.
 */
#include "world/frost_effect.h"

namespace sb {
namespace {
// NaN reads as 0, so a broken amount never reaches the shader.
float Clamp01(float v) {
  return v > 0 ? (v < 1 ? v : 1) : 0;
}
}  // namespace

float FrostEffect::BlendAmount() const {
  // For example, limits of 0.2 and 0.8 with an amount of 0.5 give 0.2 + 0.5 * 0.6 = 0.5.
  return Clamp01(minFrost + Clamp01(FrostAmount) * (maxFrost - minFrost));
}

void FrostEffect::Awake() {
  material = std::make_shared<Material>(Shader);
  material->SetTexture("_BlendTex", Frost);
  material->SetTexture("_BumpMap", FrostNormals);
}

void FrostEffect::OnRenderImage(RenderImage& source, RenderImage& destination) {
  material->SetFloat("_BlendAmount", BlendAmount());
  material->SetFloat("_EdgeSharpness", EdgeSharpness);
  material->SetFloat("_SeeThroughness", seethroughness);
  material->SetFloat("_Distortion", distortion);
  Graphics::Blit(source, destination, material.get());
}

}  // namespace sb
