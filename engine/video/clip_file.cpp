// What both builds' clip decoders share: joining a world, and where a clip's name leads (only a
// plain name below the media folder).
#include "engine/video/webm_video.h"

namespace sb {

WebmVideo& WebmVideo::Install(World& world, std::filesystem::path mediaDir) {
  if (auto* v = world.GetSystem<WebmVideo>()) return *v;
  return world.AddSystem<WebmVideo>(std::move(mediaDir));
}

std::filesystem::path WebmVideo::ClipFile(const std::string& url, std::string& error) const {
  const std::filesystem::path rel(url);
  bool plain = !url.empty() && url.size() <= 255 && rel.is_relative() &&
               url.find("://") == std::string::npos;
  for (const auto& part : rel)
    if (part == "..") plain = false;
  if (!plain) {
    error = "only clips below the media folder are played";
    return {};
  }
  auto file = mediaDir_ / rel;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    error = "there is no clip " + file.string();
    return {};
  }
  return file;
}

}  // namespace sb
