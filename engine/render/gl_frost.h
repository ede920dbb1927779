// The frost overlay: an image shader ("Hidden/Frost") that draws the frost image over the edges
// of the screen, bending and lightening the picture behind it.
#pragma once

#include <string>

#include "engine/render/gl_image_shader.h"

namespace sb::gl {

// Reads the material's _BlendTex (the frost image, whose alpha says where it frosts),
// _BumpMap (its bumps, which bend the picture), _BlendAmount (0..1: how far in from the edges
// it reaches; nothing at 0), _EdgeSharpness, _SeeThroughness (0..1) and _Distortion. Draws
// only over the screen cells its image frosts at that amount, from a copy of just those cells of
// the picture (or from the picture texture where the scene already is).
class FrostShader : public ImageShader {
 public:
  FrostShader();
  ~FrostShader() override;
  FrostShader(const FrostShader&) = delete;
  FrostShader& operator=(const FrostShader&) = delete;

  const std::string& name() const override { return name_; }
  void Draw(const Material& material, ImageTarget& target) override;

 private:
  std::string name_ = "Hidden/Frost";
  GLuint program_ = 0;
};

}  // namespace sb::gl
