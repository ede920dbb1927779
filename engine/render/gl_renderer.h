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

  void Blit(RenderImage& source, RenderImage& destination, const Material* material) override;

  struct Stats {
    int meshesDrawn = 0, particlesDrawn = 0, lightsUsed = 0, passes = 0, textGlyphs = 0;
  };
  const Stats& stats() const { return stats_; }

 private:
  // What every pass of one frame shares: the camera and its matrices, the lights, the fog,
  // the sorted draw lists and the framebuffer the scene goes to. BeginFrame fills it.
  struct Frame;

  // The passes of Render, in the order it runs them. Each draws into the frame's scene
  // framebuffer with its own program and leaves the state every pass starts from: depth test
  // on (less or equal) with depth writes on, blending and face culling off, no vertex array
  // bound. A new pass is one more function of this shape, called from Render at its place.

  // Picks the camera, the lights and the scene framebuffer, clears it to the sky or background
  // colour and sorts the meshes into opaque and transparent lists. False when no camera
  // renders (the target is then cleared and nothing else runs).
  bool BeginFrame(World& world, int width, int height, Frame& frame);
  // Opaque meshes, lit and fogged, writing depth.
  void OpaquePass(Frame& frame);
  // The rims of meshes with an enabled Outline: each mesh's shell, blown up by the outline's
  // width, drawn from the inside (front faces culled) so the mesh itself hides all of it but
  // the rim; hidden by whatever stands in front, like the mesh.
  void OutlinePass(Frame& frame);
  // Meshes whose material colour is translucent, farthest first, blended, without depth
  // writes.
  void TransparentPass(Frame& frame);
  // Particle systems as point sprites, blended, fogged, without depth writes.
  void ParticlePass(Frame& frame);
  // TextMesh glyphs, depth-tested against the scene, blended and fogged like it.
  void WorldTextPass(Frame& frame);
  // Resolves a multisampled scene, then hands the picture to the camera's ImageEffects in
  // turn; the last one's output lands in the default framebuffer.
  void ImageEffectPass(Frame& frame);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  Stats stats_;
};

}  // namespace sb
