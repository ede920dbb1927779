// Full-screen materials of the GL renderer: an image effect's material whose shader is one of
// these draws over the picture through it (GlRenderer::Blit); any other material leaves the
// picture as it is. A new one is a class of this shape and a line in BuiltInImageShaders.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/render.h"

namespace sb::gl {

// Every uploaded texture keeps the largest alpha of each cell of a grid of kAlphaCells x
// kAlphaCells over it (rows from the top), so that a shader can skip the screen cells where its
// image shows nothing.
constexpr int kAlphaCells = 32;
using CellAlpha = std::array<float, kAlphaCells * kAlphaCells>;

// What the renderer lends an image shader while it draws over the picture of `width` x
// `height`. The picture is either still in the picture texture (PictureInTexture) or already on
// the screen; the shader draws the screen's final picture and leaves the depth test and blending
// off, no vertex array bound and texture unit 0 active.
class ImageTarget {
 public:
  virtual ~ImageTarget() = default;
  int width = 0, height = 0;
  // The texture's GL name, uploaded if needed; `cells` (if given) gets its alpha grid. A
  // missing or malformed texture reads as white (and opaque everywhere).
  virtual GLuint Texture(const TextureRef& t, const CellAlpha** cells = nullptr) = 0;
  // The picture texture at the screen's size and the framebuffer that draws into it.
  virtual GLuint Picture() = 0;
  virtual GLuint PictureFramebuffer() = 0;
  // True while the frame's picture is in the picture texture, not yet on the screen; the
  // shader that puts it on the screen says so with PictureOnScreen.
  virtual bool PictureInTexture() const = 0;
  virtual void PictureOnScreen() = 0;
  // A vertex array of screen-cell triangles (two floats each, 0..1 over the screen, for
  // gl::kCellsVs) and its buffer, bound; and the program that copies uSrc pixel for pixel.
  virtual void BindCells() = 0;
  virtual GLuint CopyProgram() = 0;
  // The share of the screen the shader drew over: much of it, and the next frame's scene is
  // drawn into the picture texture, which the shader then reads in place.
  virtual void SetCover(float share) = 0;
};

// A material's named property bound to a uniform of an image shader's program. A float is read
// with its fallback and clamped; a texture goes to the next texture unit.
struct MaterialBinding {
  enum class Kind { Float, Texture };
  const char* uniform;
  const char* property;
  Kind kind = Kind::Float;
  float fallback = 0;
  float min = -std::numeric_limits<float>::infinity();
  float max = std::numeric_limits<float>::infinity();
};

// Binds the material's properties to `program`'s uniforms (the program in use): textures to
// the units from `firstUnit` on, in the order given; leaves unit 0 active.
void BindMaterial(GLuint program, const Material& material,
                  std::span<const MaterialBinding> bindings, ImageTarget& target, int firstUnit);
// A float property as BindMaterial reads it.
float ReadFloat(const Material& material, const MaterialBinding& binding);

class ImageShader {
 public:
  virtual ~ImageShader() = default;
  // The material shader's name this draws.
  virtual const std::string& name() const = 0;
  virtual void Draw(const Material& material, ImageTarget& target) = 0;
};

// The image shaders every GL renderer has (needs a current GL context): the frost
// (gl_frost.h).
std::vector<std::unique_ptr<ImageShader>> BuiltInImageShaders();

}  // namespace sb::gl
