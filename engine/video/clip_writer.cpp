// The clip writer (clip_writer.h): VP8 pictures from libvpx, Opus sound, and the WebM file
// around them written by hand (EBML header, tracks, clusters).
#include "engine/video/clip_writer.h"

#include <opus.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/replace_file.h"
#include "engine/video/yuv.h"

namespace sb::video {
namespace {

// EBML, the byte format of WebM: elements are an id, a size and a body.
class Ebml {
 public:
  std::vector<uint8_t> bytes;

  // EBML ids already carry their length marker, so the id is written as it stands without its
  // leading zero bytes: 0x4286 gives 42 86.
  void Id(uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8)
      if ((id >> shift) != 0) bytes.push_back(uint8_t(id >> shift));
  }
  // The position of the highest set bit in the first byte tells the length. A size of 5 is written
  // as 85. A size of 127 needs two bytes, 40 7F, because a field of all ones is reserved for an
  // unknown size; hence the -1 in the loop.
  void Size(uint64_t n) {
    int len = 1;
    while (len < 8 && n >= (uint64_t(1) << (7 * len)) - 1) ++len;
    for (int i = len - 1; i >= 0; --i) {
      uint8_t b = uint8_t(n >> (8 * i));
      if (i == len - 1) b |= uint8_t(0x80 >> (len - 1));
      bytes.push_back(b);
    }
  }
  // Big-endian in as few bytes as the value needs, though at least one, so 0 still has a body.
  // 1000000 takes three bytes: 0F 42 40.
  void Uint(uint32_t id, uint64_t v) {
    int len = 1;
    while (len < 8 && (v >> (8 * len)) != 0) ++len;
    Id(id);
    Size(uint64_t(len));
    for (int i = len - 1; i >= 0; --i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void Float(uint32_t id, double v) {
    uint64_t bits;
    // Copies the bit pattern, since a pointer cast would break the aliasing rules. The shifts
    // below then give big-endian order on any host.
    std::memcpy(&bits, &v, 8);
    Id(id);
    Size(8);
    for (int i = 7; i >= 0; --i) bytes.push_back(uint8_t(bits >> (8 * i)));
  }
  void Text(uint32_t id, const std::string& s) { Raw(id, s.data(), s.size()); }
  void Raw(uint32_t id, const void* data, std::size_t n) {
    Id(id);
    Size(n);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
  // The size stands before the body, so a parent can be written only once its children are
  // complete.
  void Master(uint32_t id, const Ebml& body) { Raw(id, body.bytes.data(), body.bytes.size()); }
};

// One encoded packet of either track, with its time in seconds. Sound packets are marked as key
// too, since they set the key flag of their block.
struct Coded {
  double time = 0;
  bool video = false;
  bool key = false;
  std::vector<uint8_t> data;
};

// Nothing here resamples, so samples given to AddSound must already be at this rate.
constexpr int kRate = 48000;
constexpr int kOpusFrame = 960;  // 20 ms

// Sound: 20 ms Opus packets; the encoder's look-ahead is the header's pre-skip.
bool EncodeSound(const std::vector<float>& sound, const ClipWriter::Options& o, int& preSkip,
                 std::vector<Coded>& packets, std::string& error) {
  const int ch = o.channels;
  int err = 0;
  std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> enc(
      opus_encoder_create(kRate, ch, OPUS_APPLICATION_AUDIO, &err), opus_encoder_destroy);
  if (err != OPUS_OK) {
    error = std::string("the Opus encoder did not start: ") + opus_strerror(err);
    return false;
  }
  opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(o.audioKbps * 1000));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(enc.get(), OPUS_GET_LOOKAHEAD(&lookahead));
  preSkip = int(lookahead);
  std::vector<float> in = sound;
  const std::size_t total = in.size() / ch + std::size_t(preSkip);
  in.resize(((total + kOpusFrame - 1) / kOpusFrame) * kOpusFrame * ch, 0.0f);
  std::vector<uint8_t> out(4000);
  for (std::size_t at = 0, k = 0; at < in.size(); at += std::size_t(kOpusFrame) * ch, ++k) {
    const int n =
        opus_encode_float(enc.get(), &in[at], kOpusFrame, out.data(), opus_int32(out.size()));
    if (n < 0) {
      error = std::string("sound could not be encoded: ") + opus_strerror(n);
      return false;
    }
    packets.push_back(
        {double(k) * kOpusFrame / kRate, false, true, {out.begin(), out.begin() + n}});
  }
  return true;
}

// The EBML header that names the document a WebM one.
Ebml Header() {
  Ebml h;
  h.Uint(0x4286, 1);  // EBMLVersion
  h.Uint(0x42F7, 1);  // EBMLReadVersion
  h.Uint(0x42F2, 4);  // EBMLMaxIDLength
  h.Uint(0x42F3, 8);  // EBMLMaxSizeLength
  h.Text(0x4282, "webm");
  h.Uint(0x4287, 4);  // DocTypeVersion
  h.Uint(0x4285, 2);  // DocTypeReadVersion
  return h;
}

// The Opus track's entry: its codec header (the Ogg Opus identification header) and delays.
Ebml SoundTrack(int ch, int preSkip) {
  Ebml a, audio;
  a.Uint(0xD7, 2);
  a.Uint(0x73C5, 2);
  a.Uint(0x83, 2);  // audio
  a.Uint(0x9C, 0);
  a.Text(0x86, "A_OPUS");
  uint8_t head[19] = {'O',
                      'p',
                      'u',
                      's',
                      'H',
                      'e',
                      'a',
                      'd',
                      1,
                      uint8_t(ch),
                      uint8_t(preSkip & 0xFF),
                      uint8_t(preSkip >> 8),
                      uint8_t(kRate & 0xFF),
                      uint8_t((kRate >> 8) & 0xFF),
                      uint8_t((kRate >> 16) & 0xFF),
                      uint8_t(kRate >> 24),
                      0,
                      0,
                      0};
  a.Raw(0x63A2, head, sizeof head);
  a.Uint(0x56AA, uint64_t(preSkip) * 1000000000ull / kRate);  // CodecDelay, ns
  a.Uint(0x56BB, 80000000);                                   // SeekPreRoll, ns
  audio.Float(0xB5, kRate);
  audio.Uint(0x9F, uint64_t(ch));
  a.Master(0xE1, audio);
  return a;
}

// The tracks: VP8 pictures (track 1) and, with sound, Opus (track 2).
Ebml Tracks(const ClipWriter::Options& o, bool sound, int preSkip) {
  Ebml tracks, v, video;
  v.Uint(0xD7, 1);
  v.Uint(0x73C5, 1);
  v.Uint(0x83, 1);  // video
  v.Uint(0x9C, 0);  // no lacing
  v.Text(0x86, "V_VP8");
  video.Uint(0xB0, uint64_t(o.width));
  video.Uint(0xBA, uint64_t(o.height));
  v.Master(0xE0, video);
  tracks.Master(0xAE, v);
  if (sound) tracks.Master(0xAE, SoundTrack(o.channels, preSkip));
  return tracks;
}

// Clusters start at each key picture (and at least every 10 s); blocks keep times relative
// to their cluster in 16 bits.
void AddClusters(const std::vector<Coded>& packets, Ebml& seg) {
  std::size_t i = 0;
  while (i < packets.size()) {
    const int64_t start = std::llround(packets[i].time * 1000);
    Ebml cluster;
    cluster.Uint(0xE7, uint64_t(start));
    do {
      const Coded& c = packets[i];
      const int64_t rel = std::llround(c.time * 1000) - start;
      std::vector<uint8_t> block;
      block.push_back(c.video ? 0x81 : 0x82);  // track number as a one-byte size
      block.push_back(uint8_t((rel >> 8) & 0xFF));
      block.push_back(uint8_t(rel & 0xFF));
      block.push_back(c.key ? 0x80 : 0x00);
      block.insert(block.end(), c.data.begin(), c.data.end());
      cluster.Raw(0xA3, block.data(), block.size());
      ++i;
    } while (i < packets.size() && !(packets[i].video && packets[i].key) &&
             std::llround(packets[i].time * 1000) - start < 10000);
    seg.Master(0x1F43B675, cluster);
  }
}

}  // namespace

// Holds the encoder state and the collected data. The two open flags let the destructor release
// just what the constructor managed to set up.
struct ClipWriter::Impl {
  vpx_codec_ctx_t vpx{};
  bool vpxOpen = false;
  vpx_image_t img{};
  bool imgOpen = false;
  // The number of the next picture, in units of 1/fps s.
  int64_t pts = 0;
  std::vector<float> sound;
  std::vector<Coded> packets;
  int preSkip = 0;

  ~Impl() {
    if (imgOpen) vpx_img_free(&img);
    if (vpxOpen) vpx_codec_destroy(&vpx);
  }

  // Must run after each encode call, because the packet buffers belong to the encoder and last
  // only until the next call; the bytes are therefore copied. Picture 45 at 30 fps gets the time
  // 1.5 s.
  bool Drain(int fps, std::string& error) {
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&vpx, &iter)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      Coded c;
      c.time = double(pkt->data.frame.pts) / fps;
      c.video = true;
      c.key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
      const auto* b = static_cast<const uint8_t*>(pkt->data.frame.buf);
      c.data.assign(b, b + pkt->data.frame.sz);
      packets.push_back(std::move(c));
    }
    (void)error;
    return true;
  }
};

ClipWriter::ClipWriter(const Options& o) : impl_(std::make_unique<Impl>()), options_(o) {
  // Even sides are needed because I420 stores color at half the width and height.
  if (o.width <= 0 || o.height <= 0 || o.width % 2 || o.height % 2 || o.width > 4096 ||
      o.height > 4096 || o.fps <= 0 || o.fps > 120 || o.channels < 1 || o.channels > 2) {
    error_ = "unusable clip options";
    return;
  }
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
    error_ = "no VP8 encoder";
    return;
  }
  cfg.g_w = unsigned(o.width);
  cfg.g_h = unsigned(o.height);
  // One tick is one picture, which is why AddPicture can pass a plain counter as the time.
  cfg.g_timebase = {1, o.fps};
  cfg.rc_target_bitrate = unsigned(o.videoKbps);
  // No look-ahead, so the encoder does not hold pictures back to plan with later ones.
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = 2;
  // A key picture at least every two seconds; Finish starts a new cluster at each.
  cfg.kf_max_dist = unsigned(o.fps * 2);
  if (vpx_codec_enc_init(&impl_->vpx, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
    error_ = "the VP8 encoder did not start";
    return;
  }
  impl_->vpxOpen = true;
  vpx_codec_control(&impl_->vpx, VP8E_SET_CPUUSED, 4);
  if (!vpx_img_alloc(&impl_->img, VPX_IMG_FMT_I420, unsigned(o.width), unsigned(o.height), 16)) {
    error_ = "out of memory for a picture";
    return;
  }
  impl_->imgOpen = true;
}

ClipWriter::~ClipWriter() = default;

bool ClipWriter::AddPicture(const uint8_t* rgba) {
  if (!ok()) return false;
  vpx_image_t& img = impl_->img;
  // The strides go along with the planes because the 16-byte alignment can make a row longer than
  // the picture is wide.
  RgbaToYuv(
      rgba, options_.width, options_.height,
      {img.planes[0], img.planes[1], img.planes[2], img.stride[0], img.stride[1], img.stride[2]});
  if (vpx_codec_encode(&impl_->vpx, &img, impl_->pts++, 1, 0, VPX_DL_GOOD_QUALITY) !=
      VPX_CODEC_OK) {
    error_ = std::string("a picture could not be encoded: ") + vpx_codec_error(&impl_->vpx);
    return false;
  }
  return impl_->Drain(options_.fps, error_);
}

// `frames` counts samples per channel, and the channels are interleaved: 480 stereo frames read
// 960 floats. Everything stays in memory until Finish, 384000 bytes per second of stereo.
bool ClipWriter::AddSound(const float* samples, std::size_t frames) {
  if (!ok()) return false;
  impl_->sound.insert(impl_->sound.end(), samples, samples + frames * options_.channels);
  return true;
}

bool ClipWriter::Finish(const std::filesystem::path& file) {
  if (!ok()) return false;
  Impl& d = *impl_;
  if (vpx_codec_encode(&d.vpx, nullptr, -1, 1, 0, VPX_DL_GOOD_QUALITY) != VPX_CODEC_OK) {
    error_ = "the last pictures could not be encoded";
    return false;
  }
  d.Drain(options_.fps, error_);
  const double seconds = double(d.pts) / options_.fps;
  if (!d.sound.empty() && !EncodeSound(d.sound, options_, d.preSkip, d.packets, error_))
    return false;
  std::stable_sort(d.packets.begin(), d.packets.end(), [](const Coded& a, const Coded& b) {
    return a.time < b.time || (a.time == b.time && a.video && !b.video);
  });

  Ebml doc;
  doc.Master(0x1A45DFA3, Header());
  Ebml seg;
  {
    Ebml info;
    info.Uint(0x2AD7B1, 1000000);  // TimecodeScale: milliseconds
    info.Float(0x4489, seconds * 1000);
    info.Text(0x4D80, "snowbound");
    info.Text(0x5741, "snowbound");
    seg.Master(0x1549A966, info);
  }
  seg.Master(0x1654AE6B, Tracks(options_, !d.sound.empty(), d.preSkip));
  AddClusters(d.packets, seg);
  doc.Master(0x18538067, seg);
  return ReplaceFile(file, doc.bytes, error_);
}

}  // namespace sb::video
