// Binding a material's named properties for an image shader, and the image shaders every GL
// renderer has.
#include "engine/render/gl_image_shader.h"

#include <algorithm>

#include "engine/render/gl_frost.h"

namespace sb::gl {

float ReadFloat(const Material& material, const MaterialBinding& binding) {
  return std::clamp(material.GetFloat(binding.property, binding.fallback), binding.min,
                    binding.max);
}

void BindMaterial(GLuint program, const Material& material,
                  std::span<const MaterialBinding> bindings, ImageTarget& target, int firstUnit) {
  int unit = firstUnit;
  for (const MaterialBinding& b : bindings) {
    const GLint at = glGetUniformLocation(program, b.uniform);
    if (b.kind == MaterialBinding::Kind::Float) {
      glUniform1f(at, ReadFloat(material, b));
      continue;
    }
    // Made active first: uploading a texture binds it to the active unit.
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, target.Texture(material.GetTexture(b.property)));
    glUniform1i(at, unit);
    ++unit;
  }
  glActiveTexture(GL_TEXTURE0);
}

std::vector<std::unique_ptr<ImageShader>> BuiltInImageShaders() {
  std::vector<std::unique_ptr<ImageShader>> shaders;
  shaders.push_back(std::make_unique<FrostShader>());
  return shaders;
}

}  // namespace sb::gl
