// The intro clip's pictures and sound, drawn and synthesised from nothing but code: a moonlit
// snowbound valley, six eyes opening in the treeline, a blow, and the title.
#pragma once

#include <cstdint>
#include <vector>

namespace sb::intro {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 360;
inline constexpr int kFps = 24;
inline constexpr double kSeconds = 8;

class Scene {
 public:
  Scene();
  // The picture at `t` seconds: kWidth x kHeight RGBA, rows from the top.
  void Draw(double t, std::vector<uint8_t>& rgba) const;
  // The whole score: 48 kHz stereo, interleaved.
  std::vector<float> Sound() const;

 private:
  struct Flake {
    float x, y, speed, size, depth;
  };
  std::vector<Flake> flakes_;
  std::vector<std::pair<float, float>> stars_;
  std::vector<uint8_t> title_, subtitle_;  // glyph coverage, kWidth x kHeight each
};

}  // namespace sb::intro
