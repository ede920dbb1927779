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
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Stats stats_;
};

}  // namespace sb
