// Where a clip's name leads, in both builds: only a plain name below the media folder.
#include "engine/video/webm_video.h"

namespace sb {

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
