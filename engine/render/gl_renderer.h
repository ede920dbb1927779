// Draws a world's cameras, meshes, lights, fog, particles and image passes with OpenGL ES 3.0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/render.h"

namespace sb {

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows from the top
};

// Needs a current GL context (ES 3.0 or later) for its whole life.
class GlRenderer : public Blitter {
 public:
  GlRenderer();
  ~GlRenderer() override;
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Renders the world's main camera into the default framebuffer of `width` x `height`.
  void Render(World& world, int width, int height);
  // Reads the default framebuffer (what was rendered last).
  Screenshot Capture(int width, int height) const;
  // Waits until everything drawn so far is in its framebuffer. A swap on the offscreen driver
  // waits for nothing, so a frame's drawing queues up behind the next ones: a timing that
  // skips this sees only the cost of submitting the frame, not of drawing it.
  void Finish();
  static bool SavePng(const Screenshot& shot, const std::filesystem::path& file,
                      std::string& error);

  // Draws `source` (the picture on screen) into `destination` (the screen) through `material`:
  // a material whose shader is one of the renderer's image shaders (gl_image_shader.h; the
  // frost overlay is one) is drawn by it; a plain copy, or a shader it does not know, leaves
  // the picture as it is.
  void Blit(RenderImage& source, RenderImage& destination, const Material* material) override;

  // Batching (on unless turned off): opaque meshes and shadow casters that differ only in
  // where they stand are drawn in one instanced call, and neighbouring parts of one large
  // mesh in one call (engine/render/batching.h). The picture is the same either way; off, each
  // mesh (and part) is a call of its own, as the tests' reference picture.
  void SetBatching(bool on);

  struct Stats {
    int meshesDrawn = 0, particlesDrawn = 0, lightsUsed = 0, passes = 0, textGlyphs = 0;
    int pixelLights = 0;    // of the point and spot lights used, those drawn per pixel
    int shadowCasters = 0;  // meshes drawn into the sun's shadow map
    // The frame's draw calls and the triangles they drew, of every pass but the image
    // effects' (which `passes` counts): what a phone's GPU pays per frame.
    int drawCalls = 0;
    int64_t triangles = 0;
    int shadowDrawCalls = 0;  // of the draw calls, the shadow map's
  };
  const Stats& stats() const { return stats_; }

 private:
  // What every pass of one frame shares: the camera and its matrices, the lights, the fog,
  // the sorted draw lists and the framebuffer the scene goes to. BeginFrame fills it.
  struct Frame;

  // The passes of Render, in the order it runs them. Each draws into the frame's scene
  // framebuffer with its own program and leaves the state every pass starts from: depth test
  // on (less or equal) with depth writes on, blending and face culling off, no vertex array
  // bound. A new pass is one more function of this shape, in a file of its own
  // (gl_NAME_pass.cpp over gl_frame.h), called from Render at its place.

  // Picks the camera, the lights and the scene framebuffer, clears it to the sky or background
  // colour and sorts the meshes into opaque (nearest first, so hidden pixels are not shaded)
  // and transparent lists. False when no camera renders (the target is then cleared and
  // nothing else runs).
  bool BeginFrame(World& world, int width, int height, Frame& frame);
  // When the sun casts shadows and the quality allows them: the depth of the shadow casters
  // as seen from the sun, over a square around the camera that covers shadowDistance, into the
  // shadow map the lit passes read. Draws into its own framebuffer and binds the scene's again.
  void ShadowPass(Frame& frame);
  // Opaque meshes, lit (each by the lights that reach it), shadowed and fogged, writing depth.
  void OpaquePass(Frame& frame);
  // The rims of meshes with an enabled Outline: each mesh's shell, blown up by the outline's
  // width, drawn from the inside (front faces culled) so the mesh itself hides all of it but
  // the rim; hidden by whatever stands in front, like the mesh.
  void OutlinePass(Frame& frame);
  // With fog on and a sky colour set: the sky's gradient and the sun's glow,
  // at the far plane, so only pixels that nothing covers are shaded.
  void SkyPass(Frame& frame);
  // Meshes whose material colour is translucent, farthest first, blended, without depth
  // writes.
  void TransparentPass(Frame& frame);
  // Particle systems as point sprites, blended, fogged, without depth writes; with soft
  // particles the scene's depth is copied first, and each particle fades where it comes within
  // 0.6 m of what lies behind it.
  void ParticlePass(Frame& frame);
  // TextMesh glyphs, depth-tested against the scene, blended and fogged like it.
  void WorldTextPass(Frame& frame);
  // Resolves a multisampled scene into the picture texture, then hands the picture to the
  // camera's ImageEffects in turn; a picture still in the texture afterwards is copied to the
  // screen. Without multisampling the scene is drawn straight onto the screen, unless soft
  // particles or an image shader covering much of the screen want it in the texture (see
  // BeginFrame).
  // A pass draws over the picture only where it changes something (see Blit), so a pass that
  // changes nothing costs nothing.
  void ImageEffectPass(Frame& frame);
  // What an image shader draws through (gl_image_effect_pass.cpp).
  class BlitTarget;

  // The GL objects that outlive a frame (gl_frame.h).
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Stats stats_;
};

}  // namespace sb
