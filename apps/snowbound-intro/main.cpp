// snowbound-intro: makes the game's intro clip (WebM, VP8 pictures and Opus sound).
#include <cstring>
#include <iostream>
#include <string>

#include "apps/snowbound-intro/intro_scene.h"
#include "engine/video/clip_writer.h"

int main(int argc, char** argv) {
  std::string out;
  // The last --out wins; one with no value after it is ignored, which ends in the usage text if no
  // other was given.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) out = argv[++i];
  if (out.empty()) {
    std::cerr << "usage: snowbound-intro --out FILE.webm\n";
    return 2;
  }
  sb::intro::Scene scene;
  sb::video::ClipWriter::Options o;
  o.width = sb::intro::kWidth;
  o.height = sb::intro::kHeight;
  o.fps = sb::intro::kFps;
  sb::video::ClipWriter writer(o);
  // One buffer serves all the pictures, as Draw sizes it and overwrites every byte.
  std::vector<uint8_t> rgba;
  // 8 s at 24 a second makes 192 pictures, the last at 191/24 s.
  const int frames = int(sb::intro::kSeconds * sb::intro::kFps);
  for (int f = 0; f < frames && writer.ok(); ++f) {
    scene.Draw(double(f) / sb::intro::kFps, rgba);
    writer.AddPicture(rgba.data());
  }
  const std::vector<float> sound = scene.Sound();
  // Halved because the samples are interleaved: 768000 floats are 384000 left-right pairs.
  writer.AddSound(sound.data(), sound.size() / 2);
  if (!writer.Finish(out)) {
    std::cerr << "snowbound-intro: " << writer.error() << "\n";
    return 1;
  }
  std::cout << "snowbound-intro: " << frames << " pictures, " << sb::intro::kSeconds
            << " s, written to " << out << "\n";
  return 0;
}
