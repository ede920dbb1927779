// Clips in the browser build, decoded by the browser (neither libvpx nor libwebm is built
// here): the pictures come from a muted video element of the page, drawn into a canvas when the
// frame asks for one, and the sound is decoded whole by Web Audio before the clip counts as
// ready, so that it plays through the world's audio source as the desktop's does.
#include <emscripten.h>

#include <cmath>
#include <cstdlib>

#include "engine/video/webm_video.h"

// The page's side: Module.sbVideos[id] holds a clip's element, canvas and decoded sound.
EM_JS(int, sb_video_open, (const char* path), {
  if (!Module.sbVideos) Module.sbVideos = [];
  var v = {
    state : 0,
    error : "",
    samples : null,
    rate : 48000,
    duration : 0,
    video : null,
    canvas : null,
    url : null,
    shown : -1,
    playing : false,
    picture : false,
    sound : false
  };
  var id = Module.sbVideos.length;
  Module.sbVideos.push(v);
  var ready = function() {
    if (v.state == 0 && v.picture && v.sound) v.state = 1;
  };
  try {
    var bytes = FS.readFile(UTF8ToString(path));
    v.url = URL.createObjectURL(new Blob([bytes], {
      type:
        "video/webm"
    }));
    var el = document.createElement("video");
    el.muted = true;
    el.playsInline = true;
    el.preload = "auto";
    el.addEventListener(
        "loadeddata", function() {
          v.duration = el.duration;
          v.picture = true;
          ready();
        });
    el.addEventListener(
        "error", function() {
          v.state = 2;
          v.error = "the browser cannot play it (" +
                    (el.error ? el.error.message || el.error.code : "") + ")";
        });
    el.src = v.url;
    v.video = el;
    var copy = bytes.slice().buffer;
    new OfflineAudioContext(1, 1, 48000)
        .decodeAudioData(copy)
        .then(function(buf) {
          var n = buf.length, mono = new Float32Array(n);
          for (var c = 0; c < buf.numberOfChannels; ++c) {
            var d = buf.getChannelData(c);
            for (var i = 0; i < n; ++i) mono[i] += d[i] / buf.numberOfChannels;
          }
          v.samples = mono;
          v.rate = buf.sampleRate;
        })
        .catch(function(){})
        .finally(function() {
          v.sound = true;
          ready();
        });
  } catch (e) {
    v.state = 2;
    v.error = String(e);
  }
  return id;
});

EM_JS(int, sb_video_state, (int id), { return Module.sbVideos[id].state; });

EM_JS(char*, sb_video_error, (int id), {
  var s = Module.sbVideos[id].error;
  var n = lengthBytesUTF8(s) + 1;
  var p = _malloc(n);
  stringToUTF8(s, p, n);
  return p;
});

EM_JS(double, sb_video_length, (int id), { return Module.sbVideos[id].duration; });

EM_JS(int, sb_video_sound_rate, (int id), { return Module.sbVideos[id].rate; });

EM_JS(int, sb_video_sound_size, (int id), {
  var s = Module.sbVideos[id].samples;
  return s ? s.length : 0;
});

EM_JS(void, sb_video_sound_copy, (int id, float* out),
      { HEAPF32.set(Module.sbVideos[id].samples, out >> 2); });

// Draws the picture the element shows at `time` (the clip's own clock kept within a quarter
// second of the game's); returns its size in `size` [w, h] when it is a new one, else 0.
EM_JS(int, sb_video_draw, (int id, double time, int* size), {
  var v = Module.sbVideos[id], el = v.video;
  if (!el || v.state != 1) return 0;
  if (!v.playing) {
    v.playing = true;
    el.play().catch(function(){});
  }
  if (!el.ended && Math.abs(el.currentTime - time) > 0.25 && time < v.duration)
    el.currentTime = time;
  if (el.readyState < 2 || el.currentTime == v.shown) return 0;
  v.shown = el.currentTime;
  var w = el.videoWidth, h = el.videoHeight;
  if (!w || !h) return 0;
  if (!v.canvas) {
    v.canvas = new OffscreenCanvas(w, h);
    v.context = v.canvas.getContext("2d", {willReadFrequently : true});
  }
  v.context.drawImage(el, 0, 0, w, h);
  HEAP32[size >> 2] = w;
  HEAP32[(size >> 2) + 1] = h;
  return 1;
});

EM_JS(void, sb_video_copy, (int id, unsigned char* out, int w, int h), {
  var px = Module.sbVideos[id].context.getImageData(0, 0, w, h).data;
  HEAPU8.set(px, out);
});

EM_JS(int, sb_video_ended, (int id), {
  var el = Module.sbVideos[id].video;
  return el && el.ended ? 1 : 0;
});

EM_JS(void, sb_video_close, (int id), {
  var v = Module.sbVideos[id];
  if (v.video) {
    v.video.pause();
    v.video.removeAttribute("src");
    v.video.load();
  }
  if (v.url) URL.revokeObjectURL(v.url);
  Module.sbVideos[id] = {state : 2, error : "closed"};
});

namespace sb {
namespace {

class PageVideoStream : public VideoStream {
 public:
  explicit PageVideoStream(const std::filesystem::path& file)
      : id_(sb_video_open(file.c_str())), name_(file.filename().string()) {}
  ~PageVideoStream() override { sb_video_close(id_); }

  Status status() const override {
    switch (sb_video_state(id_)) {
      case 0:
        return Status::Opening;
      case 1:
        return Status::Ready;
      default:
        return Status::Failed;
    }
  }
  std::string error() const override {
    char* e = sb_video_error(id_);
    std::string s = e ? e : "";
    std::free(e);
    return s;
  }
  AudioClipRef sound() const override {
    if (!sound_ && status() == Status::Ready) {
      const int n = sb_video_sound_size(id_);
      if (n <= 0 || n > int(WebmVideo::kMaxSoundSeconds * 192000)) return nullptr;
      auto clip = std::make_shared<AudioClip>();
      clip->name = name_;
      clip->frequency = sb_video_sound_rate(id_);
      clip->samples.resize(std::size_t(n));
      sb_video_sound_copy(id_, clip->samples.data());
      sound_ = std::move(clip);
    }
    return sound_;
  }
  double length() const override {
    const double d = sb_video_length(id_);
    return std::isfinite(d) ? d : 0;
  }
  bool TakeFrame(double time, Texture& frame) override {
    int size[2] = {0, 0};
    if (!sb_video_draw(id_, time, size)) return false;
    frame.width = size[0];
    frame.height = size[1];
    frame.rgba.resize(std::size_t(size[0]) * std::size_t(size[1]) * 4);
    sb_video_copy(id_, frame.rgba.data(), size[0], size[1]);
    return true;
  }
  // The element's end, or a second past the clip's length on the game's clock: a page that
  // refused to play the element (it then follows the game's clock by seeking) still ends.
  bool Finished(double time) const override {
    return time >= length() && (sb_video_ended(id_) || time >= length() + 1.0);
  }

 private:
  int id_;
  std::string name_;
  mutable AudioClipRef sound_;
};

}  // namespace

std::filesystem::path WebmVideo::DefaultMediaDir() {
  if (const char* m = std::getenv("SNOWBOUND_MEDIA"); m && *m) return m;
  return "/media";
}

std::unique_ptr<VideoStream> WebmVideo::Open(const std::string& url, std::string& error) {
  const std::filesystem::path file = ClipFile(url, error);
  if (file.empty()) return nullptr;
  return std::make_unique<PageVideoStream>(file);
}

}  // namespace sb
