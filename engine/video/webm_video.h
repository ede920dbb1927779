// Plays WebM clips (VP8 or VP9 pictures, Opus sound) for a world's video players. Each clip is
// read and decoded on a thread of its own, a few pictures ahead of the frame; its whole sound
// is decoded before the first picture shows, so that picture and sound start together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ui.h"

namespace sb {

class WebmVideo : public VideoDecoder {
 public:
  // Bounds on what one clip may hold; a clip beyond them fails with the bound named.
  static constexpr std::uintmax_t kMaxFileBytes = 256u << 20;
  static constexpr double kMaxSoundSeconds = 600;
  static constexpr int kPicturesAhead = 6;

  // Adds the decoder to `world` (or returns the one it has); clips are files below `mediaDir`
  // (both builds, clip_file.cpp).
  static WebmVideo& Install(World& world, std::filesystem::path mediaDir);
  explicit WebmVideo(std::filesystem::path mediaDir) : mediaDir_(std::move(mediaDir)) {}

  // `url` names a file below the media folder ("intro.webm"); absolute paths, "..", and web
  // addresses are refused. The file is opened on the stream's own thread.
  std::unique_ptr<VideoStream> Open(const std::string& url, std::string& error) override;

  // The file `url` names below the media folder (both builds, clip_file.cpp), or an empty path
  // with the reason in `error`: not a plain relative name, or no such file.
  std::filesystem::path ClipFile(const std::string& url, std::string& error) const;

  const std::filesystem::path& mediaDir() const { return mediaDir_; }
  // $SNOWBOUND_MEDIA, else the folder "media" beside the running program.
  static std::filesystem::path DefaultMediaDir();

 private:
  std::filesystem::path mediaDir_;
};

}  // namespace sb
