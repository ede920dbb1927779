#include "engine/video/webm_video.h"

#include <opus.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/video/webm_reader.h"
#include "engine/video/yuv.h"

namespace sb {
namespace {

struct Picture {
  double time = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// The size is checked before the buffer is allocated, so an oversized file costs no memory. The
// messages are sentence endings that Run puts after the file's name.
bool ReadFile(const std::filesystem::path& file, std::vector<uint8_t>& out, std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    error = "cannot be read: " + ec.message();
    return false;
  }
  if (size > WebmVideo::kMaxFileBytes) {
    error = "is larger than 256 MiB";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  out.resize(std::size_t(size));
  if (!in || !in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size))) {
    error = "cannot be read";
    return false;
  }
  return true;
}

// The Opus header in a WebM track's private data: "OpusHead", version, channels, pre-skip.
bool OpusHead(const std::vector<uint8_t>& p, int& channels, int& preSkip) {
  // Byte 18 is the last one looked at, hence at least 19 bytes.
  if (p.size() < 19 || std::string(p.begin(), p.begin() + 8) != "OpusHead") return false;
  channels = p[9];
  // Low byte first: 0x38, 0x01 is 312 samples, or 6.5 ms at 48 kHz.
  preSkip = p[10] | (p[11] << 8);
  return channels >= 1 && channels <= 2 && p[18] == 0;  // mono or stereo, mapping family 0
}

class WebmStream : public VideoStream {
 public:
  explicit WebmStream(std::filesystem::path file) : file_(std::move(file)) {
    // Started in the body, not the initializer list: Run uses the mutex and queue, which are
    // declared after thread_ and would not exist yet.
    thread_ = std::thread([this] { Run(); });
  }
  // The flag is set under the lock so that the worker cannot miss it between testing its condition
  // and going to sleep. The join must come before the members are destroyed. The worker looks at
  // the flag between packets, so a file read or parse under way is finished first.
  ~WebmStream() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  Status status() const override {
    std::lock_guard<std::mutex> lock(m_);
    return status_;
  }
  std::string error() const override {
    std::lock_guard<std::mutex> lock(m_);
    return error_;
  }
  AudioClipRef sound() const override {
    std::lock_guard<std::mutex> lock(m_);
    return sound_;
  }
  double length() const override {
    std::lock_guard<std::mutex> lock(m_);
    return length_;
  }

  // Gives the newest picture that is due and drops older ones. With pictures at 0.00, 0.03 and
  // 0.07 s waiting, a call at 0.05 leaves the 0.03 one in `frame` and the last in the queue. When
  // none is due, `frame` is untouched.
  bool TakeFrame(double time, Texture& frame) override {
    std::unique_lock<std::mutex> lock(m_);
    bool took = false;
    while (!ready_.empty() && ready_.front().time <= time) {
      Picture& p = ready_.front();
      // The swap leaves the frame's previous buffer in p, from where it goes to the free list for
      // Publish to fill again. Pixel buffers thus circulate instead of being allocated for each
      // picture; at most 8 are kept spare.
      std::swap(frame.rgba, p.rgba);
      frame.width = p.width;
      frame.height = p.height;
      if (free_.size() < std::size_t(WebmVideo::kPicturesAhead) + 2)
        free_.push_back(std::move(p.rgba));
      ready_.pop_front();
      took = true;
    }
    // Unlocked before notifying, so that the woken worker does not block at once on the mutex.
    lock.unlock();
    if (took) cv_.notify_all();
    return took;
  }

  // Waiting for the length lets the last picture stay up for its time. A failed stream keeps done_
  // false, so its end shows in status(), not here.
  bool Finished(double time) const override {
    std::lock_guard<std::mutex> lock(m_);
    return done_ && ready_.empty() && time >= length_;
  }

 private:
  void Fail(std::string why) {
    std::lock_guard<std::mutex> lock(m_);
    status_ = Status::Failed;
    error_ = std::move(why);
  }

  void Run() {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadFile(file_, bytes, why)) return Fail(file_.string() + " " + why);
    video::Container c;
    if (!video::ReadWebm(std::move(bytes), c, why)) return Fail(why);
    if (!c.video) return Fail("it has no VP8 or VP9 picture track");
    AudioClipRef sound;
    // A clip without an Opus track goes on with a null sound. DecodeSound also returns false, with
    // no reason, when stopping; the stream is then being destroyed.
    if (c.audio && !DecodeSound(c, sound, why)) return Fail(why);
    double lastPicture = -1;
    std::size_t pictures = 0;
    for (const video::Packet& p : c.packets)
      if (p.track == c.video->number) lastPicture = std::max(lastPicture, p.time), ++pictures;
    if (pictures == 0) return Fail("it has no pictures");
    {
      // Sound and length are set before the first picture turns the status to Ready, so a caller
      // that sees Ready finds both in place.
      std::lock_guard<std::mutex> lock(m_);
      sound_ = std::move(sound);
      // A picture lasts until the next; the last one as long as the average.
      const double spacing = pictures > 1 ? lastPicture / double(pictures - 1) : 1.0 / 30;
      // With 31 pictures, the last at 1.0 s, the spacing is 1/30 s and the length about 1.033 s,
      // unless the file states a longer duration.
      length_ = std::max(c.duration, lastPicture + spacing);
    }
    DecodePictures(c);
  }

  // Decodes the whole sound track into one mono clip at 48 kHz, whatever rate the track states.
  bool DecodeSound(const video::Container& c, AudioClipRef& out, std::string& why) {
    int channels = 0, preSkip = 0;
    if (!OpusHead(c.audio->codecPrivate, channels, preSkip)) {
      why = "its Opus sound has no usable header (mono or stereo only)";
      return false;
    }
    int err = 0;
    std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> dec(
        opus_decoder_create(48000, channels, &err), opus_decoder_destroy);
    if (err != OPUS_OK || !dec) {
      why = std::string("the sound decoder did not start: ") + opus_strerror(err);
      return false;
    }
    auto clip = std::make_shared<AudioClip>();
    clip->name = file_.filename().string();
    clip->frequency = 48000;
    const std::size_t maxSamples = std::size_t(WebmVideo::kMaxSoundSeconds * 48000);
    std::vector<float> pcm(5760 * 2);  // 120 ms, the longest Opus packet
    std::size_t skip = std::size_t(preSkip);
    for (const video::Packet& p : c.packets) {
      if (p.track != c.audio->number) continue;
      if (Stopping()) return false;
      const int n = opus_decode_float(dec.get(), p.data.data(), opus_int32(p.data.size()),
                                      pcm.data(), 5760, 0);
      if (n < 0) {
        why = "its sound could not be decoded at " + std::to_string(p.time) +
              " s: " + opus_strerror(n);
        return false;
      }
      // n counts samples per channel, and the pre-skip runs on across packets: with 312 to skip, a
      // first packet of 960 yields 648.
      for (int i = 0; i < n; ++i) {
        if (skip > 0) {
          --skip;
          continue;
        }
        float s = pcm[std::size_t(i) * channels];
        if (channels == 2) s = 0.5f * (s + pcm[std::size_t(i) * 2 + 1]);
        clip->samples.push_back(s);
      }
      // Tested after each packet, so the clip exceeds the limit by at most one packet before it is
      // refused.
      if (clip->samples.size() > maxSamples) {
        why = "its sound is longer than 10 minutes";
        return false;
      }
    }
    out = std::move(clip);
    return true;
  }

  void DecodePictures(const video::Container& c) {
    vpx_codec_ctx_t ctx;
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    cfg.w = unsigned(c.video->width);
    cfg.h = unsigned(c.video->height);
    vpx_codec_iface_t* iface = c.video->codec == "V_VP9" ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
    if (vpx_codec_dec_init(&ctx, iface, &cfg, 0) != VPX_CODEC_OK)
      return Fail("the picture decoder did not start");
    // Frees the decoder on each return below, including failures and stopping.
    struct Close {
      vpx_codec_ctx_t* c;
      ~Close() { vpx_codec_destroy(c); }
    } close{&ctx};
    for (const video::Packet& p : c.packets) {
      if (p.track != c.video->number) continue;
      // Room is awaited before decoding, once per packet, so decoding stays only a few pictures
      // ahead of the caller.
      if (!WaitForRoom()) return;
      if (vpx_codec_decode(&ctx, p.data.data(), unsigned(p.data.size()), nullptr, 0) !=
          VPX_CODEC_OK)
        return Fail(
            "the picture at " + std::to_string(p.time) + " s could not be decoded: " +
            (vpx_codec_error_detail(&ctx) ? vpx_codec_error_detail(&ctx) : vpx_codec_error(&ctx)));
      vpx_codec_iter_t iter = nullptr;
      // A packet may yield no picture, for instance a hidden reference frame. The image belongs to
      // the decoder, so Publish converts it before the next decode call.
      while (vpx_image_t* img = vpx_codec_get_frame(&ctx, &iter)) {
        // The stream's own picture size can differ from the one in the track entry, so the bound
        // is checked again. YuvToRgba reads 8-bit planes with halved chroma and would misread
        // other formats.
        if (img->fmt != VPX_IMG_FMT_I420 || int(img->d_w) > video::kMaxPictureSide ||
            int(img->d_h) > video::kMaxPictureSide)
          return Fail("its pictures are not 8-bit 4:2:0");
        Publish(p.time, *img);
      }
    }
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(m_);
    return stop_;
  }

  // Waits until fewer than kPicturesAhead pictures wait for showing; false when stopping.
  bool WaitForRoom() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return stop_ || ready_.size() < std::size_t(WebmVideo::kPicturesAhead); });
    return !stop_;
  }

  // The lock is taken twice, briefly, and not held during the conversion, so the caller is not
  // kept waiting for a whole picture's work.
  void Publish(double time, const vpx_image_t& img) {
    Picture p;
    p.time = time;
    p.width = int(img.d_w);
    p.height = int(img.d_h);
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!free_.empty()) {
        p.rgba = std::move(free_.back());
        free_.pop_back();
      }
    }
    // A recycled buffer may come from a picture of another size.
    p.rgba.resize(std::size_t(p.width) * p.height * 4);
    video::YuvToRgba(
        {img.planes[0], img.planes[1], img.planes[2], img.stride[0], img.stride[1], img.stride[2]},
        p.width, p.height, p.rgba.data());
    std::lock_guard<std::mutex> lock(m_);
    ready_.push_back(std::move(p));
    status_ = Status::Ready;
  }

  std::filesystem::path file_;
  std::thread thread_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  // Guarded by m_.
  Status status_ = Status::Opening;
  std::string error_;
  AudioClipRef sound_;
  double length_ = 0;
  std::deque<Picture> ready_;
  std::vector<std::vector<uint8_t>> free_;
  bool done_ = false;
  bool stop_ = false;
};

}  // namespace

// An empty variable counts as unset. If the link to the running program cannot be read, "media" is
// taken relative to the working directory.
std::filesystem::path WebmVideo::DefaultMediaDir() {
  if (const char* m = std::getenv("SNOWBOUND_MEDIA"); m && *m) return m;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "media";
  return self.parent_path() / "media";
}

std::unique_ptr<VideoStream> WebmVideo::Open(const std::string& url, std::string& error) {
  const std::filesystem::path file = ClipFile(url, error);
  if (file.empty()) return nullptr;
  return std::make_unique<WebmStream>(file);
}

}  // namespace sb
