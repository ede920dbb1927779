// OpenGL ES 3.0 renderer: the frame as a sequence of passes over the world's components. Each
// pass is a file of its own (gl_*_pass.cpp) over the state in gl_frame.h; this file makes and
// frees the renderer, runs the passes in order and reads the picture back.
#include "engine/render/gl_renderer.h"

#include <stb_image_write.h>

#include <cstring>

#include "engine/core/replace_file.h"
#include "engine/render/gl_frame.h"
#include "engine/render/gl_shaders.h"

namespace sb {

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.shadow = gl::Program(gl::kShadowVs, gl::kShadowFs, "#define INSTANCED 0\n");
  d.shadowInstanced = gl::Program(gl::kShadowVs, gl::kShadowFs, "#define INSTANCED 1\n");
  d.outline = gl::Program(gl::kOutlineVs, gl::kOutlineFs);
  d.sky = gl::Program(gl::kSkyVs, gl::kSkyFs);
  d.particles = gl::Program(gl::kParticleVs, gl::kParticleFs);
  d.copy = gl::Program(gl::kCellsVs, gl::kCopyFs);
  d.text = gl::Program(gl::kTextVs, gl::kTextFs);
  for (auto& shader : gl::BuiltInImageShaders()) {
    const std::string name = shader->name();
    d.imageShaders[name] = std::move(shader);
  }
  d.MakeParticleBuffers();
  d.MakeTextBuffers();
  d.MakeSkyDome();
  d.MakeCellBuffers();
  d.MakeWhiteTexture();
}

GlRenderer::~GlRenderer() {
  Impl& d = *impl_;
  for (auto& [k, g] : d.meshes) {
    glDeleteVertexArrays(1, &g.vao);
    if (g.instancedVao) glDeleteVertexArrays(1, &g.instancedVao);
    glDeleteBuffers(1, &g.vbo);
    glDeleteBuffers(1, &g.ibo);
  }
  for (auto& [k, g] : d.textures) glDeleteTextures(1, &g.id);
  for (auto& [k, p] : d.lit) glDeleteProgram(p.id);
  for (GLuint t : {d.whiteTexture, d.picture, d.shadowMap, d.depthTexture})
    if (t) glDeleteTextures(1, &t);
  for (GLuint f : {d.msaaFbo, d.pictureFbo, d.shadowFbo, d.depthFbo})
    if (f) glDeleteFramebuffers(1, &f);
  for (GLuint r : {d.msaaColor, d.msaaDepth, d.pictureDepth})
    if (r) glDeleteRenderbuffers(1, &r);
  for (GLuint v : {d.particleVao, d.textVao, d.cellsVao, d.skyVao}) glDeleteVertexArrays(1, &v);
  for (GLuint b : {d.particleVbo, d.textVbo, d.cellsVbo, d.skyVbo, d.skyIbo})
    glDeleteBuffers(1, &b);
  for (GLuint p : {d.shadow, d.shadowInstanced, d.outline, d.sky, d.particles, d.copy, d.text})
    glDeleteProgram(p);
}

void GlRenderer::Render(World& world, int width, int height) {
  stats_ = {};
  impl_->draws = {};
  impl_->Collect();
  Frame frame;
  if (BeginFrame(world, width, height, frame)) {
    ShadowPass(frame);
    OpaquePass(frame);
    OutlinePass(frame);
    SkyPass(frame);
    TransparentPass(frame);
    ParticlePass(frame);
    WorldTextPass(frame);
    ImageEffectPass(frame);
  }
  stats_.drawCalls = impl_->draws.calls;
  stats_.triangles = impl_->draws.triangles;
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
}

void GlRenderer::SetBatching(bool on) {
  impl_->batching = on;
}

void GlRenderer::Finish() {
  glFinish();
}

Screenshot GlRenderer::Capture(int width, int height) const {
  Screenshot s;
  s.width = width;
  s.height = height;
  s.rgba.resize(std::size_t(width) * height * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, s.rgba.data());
  // GL rows run from the bottom.
  const std::size_t row = std::size_t(width) * 4;
  std::vector<uint8_t> tmp(row);
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* a = &s.rgba[std::size_t(y) * row];
    uint8_t* b = &s.rgba[std::size_t(height - 1 - y) * row];
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
  for (std::size_t i = 3; i < s.rgba.size(); i += 4) s.rgba[i] = 255;
  return s;
}

bool GlRenderer::SavePng(const Screenshot& shot, const std::filesystem::path& file,
                         std::string& error) {
  return ReplaceFile(
      file,
      [&](const std::filesystem::path& beside) {
        return stbi_write_png(beside.c_str(), shot.width, shot.height, 4, shot.rgba.data(),
                              shot.width * 4) != 0;
      },
      error);
}

}  // namespace sb
