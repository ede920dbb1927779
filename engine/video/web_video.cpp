// Clips in the browser build, which has neither libvpx nor libwebm: a clip is refused with its
// reason, and its player ends on the next frame as the platform promises for a clip that
// cannot be opened. The intro and its button therefore lead straight on to the menu.
#include <cstdlib>

#include "engine/video/webm_video.h"

namespace sb {

WebmVideo& WebmVideo::Install(World& world, std::filesystem::path mediaDir) {
  if (auto* v = world.GetSystem<WebmVideo>()) return *v;
  return world.AddSystem<WebmVideo>(std::move(mediaDir));
}

std::filesystem::path WebmVideo::DefaultMediaDir() {
  if (const char* m = std::getenv("SNOWBOUND_MEDIA"); m && *m) return m;
  return "/media";
}

std::unique_ptr<VideoStream> WebmVideo::Open(const std::string& url, std::string& error) {
  error = "the browser build plays no clips (" + url + ")";
  return nullptr;
}

}  // namespace sb
