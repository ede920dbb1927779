/*
 * Turns the bytes of a WebM file into a Container of tracks and packets. ReadWebm checks the
 * opening bytes, then feeds the whole buffer to libwebm's parser, which calls Collector back as it
 * meets each element. The callbacks build on one another in file order: timecode scale, tracks,
 * cluster time, block time, and at last OnFrame, which joins the stored values into a packet. A
 * callback that refuses the clip stops the parser and leaves its reason in Collector.
 */
#include "engine/video/webm_reader.h"

#include <webm/buffer_reader.h>
#include <webm/callback.h>
#include <webm/webm_parser.h>

namespace sb::video {
namespace {

// A status of our own that stops the parser (positive codes are the caller's).
constexpr int32_t kRefused = 1;

// Frames arrive without their track or time, so the latest cluster and block are remembered here
// between callbacks. Results go straight into the caller's Container, which must outlive the
// collector.
class Collector : public webm::Callback {
 public:
  Container& out;
  std::string error;
  explicit Collector(Container& c) : out(c) {}

  webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override {
    scale_ = info.timecode_scale.value();
    // The scale is nanoseconds per tick. Zero would put every packet at time 0; the upper bound is
    // one second per tick.
    if (scale_ == 0 || scale_ > 1'000'000'000) return Refuse("its timecode scale is out of range");
    // The duration counts ticks: 5000 at a scale of 1,000,000 is 5 s. When absent or zero,
    // out.duration stays 0.
    if (info.duration.is_present() && info.duration.value() > 0)
      out.duration = info.duration.value() * double(scale_) / 1e9;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnTrackEntry(const webm::ElementMetadata&, const webm::TrackEntry& t) override {
    Track track;
    track.number = t.track_number.value();
    track.codec = t.codec_id.value();
    track.codecPrivate = t.codec_private.value();
    if (t.track_type.value() == webm::TrackType::kVideo && !out.video &&
        (track.codec == "V_VP8" || track.codec == "V_VP9")) {
      // Clamped while still 64 bits wide, since a huge value cast to int could turn into one that
      // passes the check below. The clamped 1,048,576 is still over the limit and is refused.
      track.width = int(std::min<uint64_t>(t.video.value().pixel_width.value(), 1u << 20));
      track.height = int(std::min<uint64_t>(t.video.value().pixel_height.value(), 1u << 20));
      if (track.width <= 0 || track.height <= 0 || track.width > kMaxPictureSide ||
          track.height > kMaxPictureSide)
        return Refuse("its pictures are " + std::to_string(track.width) + " x " +
                      std::to_string(track.height) + " (at most 4096 a side)");
      out.video = track;
    } else if (t.track_type.value() == webm::TrackType::kAudio && !out.audio &&
               track.codec == "A_OPUS") {
      track.sampleRate = t.audio.value().sampling_frequency.value();
      track.channels = int(std::min<uint64_t>(t.audio.value().channels.value(), 255));
      out.audio = track;
    } else {
      // A second VP8, VP9 or Opus track also lands here, because the first of each kind is kept.
      out.ignored.push_back(track.codec);
    }
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnClusterBegin(const webm::ElementMetadata&, const webm::Cluster& c,
                              webm::Action* action) override {
    clusterTime_ = c.timecode.value();
    *action = webm::Action::kRead;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnSimpleBlockBegin(const webm::ElementMetadata&, const webm::SimpleBlock& b,
                                  webm::Action* action) override {
    Begin(b, b.is_key_frame);
    *action = webm::Action::kRead;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnBlockBegin(const webm::ElementMetadata&, const webm::Block& b,
                            webm::Action* action) override {
    // A plain Block has no key flag of its own, so its packets are recorded with key false.
    Begin(b, false);
    *action = webm::Action::kRead;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnFrame(const webm::FrameMetadata&, webm::Reader* reader,
                       uint64_t* remaining) override {
    const bool wanted =
        (out.video && track_ == out.video->number) || (out.audio && track_ == out.audio->number);
    // The frame's bytes must be consumed even when unwanted, or the parser could not go on to the
    // next element.
    if (!wanted) return Skip(reader, remaining);
    if (*remaining > kMaxPacketBytes) return Refuse("a packet is larger than 16 MiB");
    if (out.packets.size() >= kMaxPackets) return Refuse("it holds more than a million packets");
    Packet p;
    p.track = track_;
    // Cluster time 2000, block offset 40 and scale 1,000,000 give 2.04 s. Offsets are signed, so a
    // sum below zero is raised to 0.
    p.time = std::max(0.0, double(blockTime_) * double(scale_) / 1e9);
    p.key = key_;
    p.data.resize(*remaining);
    std::size_t at = 0;
    // The reader may deliver fewer bytes than asked. A partial read that made progress goes round
    // again; any other status goes back to the parser.
    while (at < p.data.size()) {
      uint64_t n = 0;
      webm::Status s = reader->Read(p.data.size() - at, p.data.data() + at, &n);
      at += std::size_t(n);
      *remaining -= n;
      if (!s.completed_ok() && !(s.code == webm::Status::kOkPartial && n > 0)) return s;
    }
    out.packets.push_back(std::move(p));
    return webm::Status(webm::Status::kOkCompleted);
  }

 private:
  void Begin(const webm::Block& b, bool key) {
    track_ = b.track_number;
    key_ = key;
    blockTime_ = int64_t(clusterTime_) + b.timecode;
  }
  webm::Status Skip(webm::Reader* reader, uint64_t* remaining) {
    while (*remaining > 0) {
      uint64_t n = 0;
      webm::Status s = reader->Skip(*remaining, &n);
      *remaining -= n;
      if (!s.ok()) return s;
    }
    return webm::Status(webm::Status::kOkCompleted);
  }
  webm::Status Refuse(std::string why) {
    error = std::move(why);
    return webm::Status(kRefused);
  }

  uint64_t scale_ = 1'000'000;
  uint64_t clusterTime_ = 0;
  int64_t blockTime_ = 0;
  uint64_t track_ = 0;
  bool key_ = false;
};

}  // namespace

bool ReadWebm(std::vector<uint8_t> bytes, Container& out, std::string& error) {
  out = Container{};
  if (bytes.size() < 4 || bytes[0] != 0x1A || bytes[1] != 0x45 || bytes[2] != 0xDF ||
      bytes[3] != 0xA3) {
    error = "not a WebM file";
    return false;
  }
  webm::BufferReader reader(std::move(bytes));
  Collector collector(out);
  webm::WebmParser parser;
  webm::Status s = parser.Feed(&collector, &reader);
  // A refusal is looked at first, since its status alone would read as damage below.
  if (!collector.error.empty()) {
    error = collector.error;
    return false;
  }
  if (!s.completed_ok()) {
    // The whole file is in the buffer, so a parser that wants more bytes means the file was cut
    // short.
    error = s.code == webm::Status::kEndOfFile || s.code == webm::Status::kOkPartial
                ? "the file ends in the middle of an element"
                : "the file is damaged (parser status " + std::to_string(s.code) + ")";
    return false;
  }
  return true;
}

}  // namespace sb::video
