// The image effect pass: the scene's picture through the camera's image effects to the screen,
// and Blit, which draws a material's image shader (gl_image_shader.h) over the picture.
#include <algorithm>

#include "engine/render/gl_frame.h"

namespace sb {

// The renderer's picture, texture and buffers as an image shader draws through them.
class GlRenderer::BlitTarget final : public gl::ImageTarget {
 public:
  BlitTarget(Impl& d, int w, int h) : d_(d) {
    width = w;
    height = h;
  }
  GLuint Texture(const TextureRef& t, const gl::CellAlpha** cells) override {
    return d_.TextureId(t, cells);
  }
  GLuint Picture() override {
    d_.EnsurePicture(width, height);
    return d_.picture;
  }
  GLuint PictureFramebuffer() override {
    d_.EnsurePicture(width, height);
    return d_.pictureFbo;
  }
  bool PictureInTexture() const override { return d_.pictureInTexture; }
  void PictureOnScreen() override { d_.pictureInTexture = false; }
  void BindCells() override {
    glBindVertexArray(d_.cellsVao);
    glBindBuffer(GL_ARRAY_BUFFER, d_.cellsVbo);
  }
  GLuint CopyProgram() override { return d_.copy; }
  void SetCover(float share) override { d_.imageCover = share; }

 private:
  Impl& d_;
};

void GlRenderer::ImageEffectPass(Frame& f) {
  Impl& d = *impl_;
  if (f.samples > 0) {
    // A resolve needs a target of the very same format, which the screen's need not be: it
    // goes into the picture texture, from where the passes or a copy take it to the screen.
    d.EnsurePicture(f.width, f.height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.msaaFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.pictureFbo);
    glBlitFramebuffer(0, 0, f.width, f.height, 0, 0, f.width, f.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    d.pictureInTexture = true;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  stats_.lightsUsed =
      int(std::count(f.lightUsed.begin(), f.lightUsed.end(), true)) + (f.sun ? 1 : 0);
  stats_.pixelLights = int(std::count(f.pixelUsed.begin(), f.pixelUsed.end(), true));
  // The camera's picture goes through each pass in turn, each drawing over the screen.
  RenderImage source{f.width, f.height, gl::kScreenPicture, this};
  RenderImage screen{f.width, f.height, 0, this};
  for (ImageEffect* e : f.effects) e->OnRenderImage(source, screen);
  if (d.pictureInTexture) {  // no pass took the picture to the screen
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.pictureFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, f.width, f.height, 0, 0, f.width, f.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    d.pictureInTexture = false;
  }
}

void GlRenderer::Blit(RenderImage& source, RenderImage& destination, const Material* material) {
  (void)source;
  ++stats_.passes;
  // A material no image shader draws is a copy of the picture onto itself.
  if (!material) return;
  const auto shader = impl_->imageShaders.find(material->shader());
  if (shader == impl_->imageShaders.end()) return;
  BlitTarget target(*impl_, destination.width, destination.height);
  shader->second->Draw(*material, target);
}

}  // namespace sb
