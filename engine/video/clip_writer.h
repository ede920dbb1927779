// Writes WebM clips: RGBA pictures encoded as VP8 and sound as Opus, muxed into one file. For
// the tool that makes the game's clips at build time, and for tests; the game only reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sb::video {

class ClipWriter {
 public:
  struct Options {
    int width = 640, height = 360;  // even sides
    int fps = 30;
    int videoKbps = 1500;
    int channels = 2;  // 1 or 2; sound is 48 kHz
    int audioKbps = 96;
  };

  explicit ClipWriter(const Options& options);
  ~ClipWriter();
  ClipWriter(const ClipWriter&) = delete;
  ClipWriter& operator=(const ClipWriter&) = delete;

  // False (with error()) once anything failed; later calls do nothing then.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The next picture, width x height RGBA rows from the top; each lasts 1 / fps seconds.
  bool AddPicture(const uint8_t* rgba);
  // More 48 kHz samples, `channels` interleaved, in [-1, 1].
  bool AddSound(const float* samples, std::size_t frames);

  // Encodes what is left and writes the file (beside it first, then renamed over it).
  bool Finish(const std::filesystem::path& file);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Options options_;
  std::string error_;
};

}  // namespace sb::video
