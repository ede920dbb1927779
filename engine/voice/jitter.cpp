// The jitter buffer: a talk spurt starts once enough voice is held or its first frame has
// waited the target delay, then plays one frame after the other by timestamp.
#include "engine/voice/jitter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sb::voice {
namespace {
constexpr std::size_t kDelayWindow = 100;  // frames (2 s of talk) the target is measured over
constexpr std::size_t kSteadyAfter = 25;   // frames before the measurement is trusted
constexpr int kMaxTrailingConceal = 2;     // then the spurt counts as over
// Jumps larger than this restart the stream (the sender restarted or the clock is foreign).
constexpr int64_t kResyncSamples = int64_t{kSampleRate} * 10;
}  // namespace

JitterBuffer::JitterBuffer(Options options)
    : options_(options), target_(std::max(options.playDelayMs, options.minDelayMs)) {}

int64_t JitterBuffer::Unwrap(uint32_t ts) {
  if (!known_) return ts;
  return lastTs_ + static_cast<int32_t>(ts - static_cast<uint32_t>(lastTs_));
}

void JitterBuffer::Restart() {
  packets_.clear();
  delays_.clear();
  playing_ = false;
  started_ = false;
  lastPlayedSeq_.reset();
  missing_ = 0;
  known_ = false;
  target_ = std::max(options_.playDelayMs, options_.minDelayMs);
}

void JitterBuffer::SetPlayDelayMs(int ms) {
  ms = std::clamp(ms, 0, 2000);
  if (ms == options_.playDelayMs) return;
  options_.playDelayMs = ms;
  target_ = std::min(target_, std::max(ms, options_.minDelayMs));
  Adapt();
}

void JitterBuffer::SetOutputLeadMs(int ms) {
  ms = std::clamp(ms, 0, 2000);
  if (ms == leadMs_) return;
  leadMs_ = ms;
  Adapt();
}

void JitterBuffer::Measure(int64_t ts, double now) {
  delays_.push_back(now - static_cast<double>(ts) / kSampleRate);
  if (delays_.size() > kDelayWindow) delays_.pop_front();
}

// The target covers the spread of recent delays (95th percentile over the least), to the
// nearest millisecond, and the output's lead (one frame at least); it never goes over the
// play delay nor under the minimum.
void JitterBuffer::Adapt() {
  if (delays_.size() < kSteadyAfter) return;
  std::vector<double> d(delays_.begin(), delays_.end());
  std::sort(d.begin(), d.end());
  const double spread = d[std::min(d.size() - 1, d.size() * 95 / 100)] - d.front();
  const int least = std::max(options_.minDelayMs, frameMs());
  const int ms = static_cast<int>(std::lround(spread * 1000.0)) + std::max(leadMs_, frameMs());
  target_ = std::clamp(ms, least, std::max(options_.playDelayMs, least));
}

void JitterBuffer::Push(VoicePacket p, double now) {
  ++stats_.received;
  if (p.samples != kShortFrameSamples) p.samples = kFrameSamples;  // nothing else is a frame
  int64_t ts = Unwrap(p.timestamp);
  // A jump, or frames of another length (the sender's settings changed): a new stream.
  if (known_ && (std::llabs(ts - lastTs_) > kResyncSamples || p.samples != frame_)) {
    Restart();
    ts = p.timestamp;
  }
  if (!known_) frame_ = p.samples;
  if (!known_ || ts > lastTs_) lastTs_ = ts;
  known_ = true;
  if (started_ && ts < playTs_) {
    ++stats_.late;
    Measure(ts, now);  // a late frame is exactly what the target must learn of
    return;
  }
  if (packets_.count(ts)) {
    ++stats_.duplicate;
    return;
  }
  Measure(ts, now);
  if (++sinceAdapt_ >= 10) {
    sinceAdapt_ = 0;
    Adapt();
  }
  packets_.emplace(ts, Held{std::move(p), now});
  while (packets_.size() > options_.maxPackets) {
    packets_.erase(packets_.begin());
    ++stats_.overflow;
  }
}

int JitterBuffer::bufferedMs() const {
  if (packets_.empty()) return 0;
  const int64_t from =
      playing_ ? std::min(playTs_, packets_.begin()->first) : packets_.begin()->first;
  const int64_t span = packets_.rbegin()->first + frame_ - from;
  return static_cast<int>(span * 1000 / kSampleRate);
}

JitterBuffer::Slot JitterBuffer::Next(double now) {
  if (!playing_) {
    if (packets_.empty()) return {};
    const Held& first = packets_.begin()->second;
    // Held voice starts the spurt early only when the frame after the first is here too:
    // the output asks for it before the first has finished playing.
    const bool enough = bufferedMs() >= std::max(target_, 2 * frameMs());
    // The first frame waits the target counted from the least delay lately seen: a frame
    // that came late has spent part of its wait on the way.
    const double captured = static_cast<double>(packets_.begin()->first) / kSampleRate;
    const double least = delays_.empty() ? first.arrival - captured
                                         : *std::min_element(delays_.begin(), delays_.end());
    const double due = captured + least + target_ / 1000.0;
    const bool waited = now + 1e-6 >= std::min(due, first.arrival + target_ / 1000.0);
    if (!enough && !waited) return {};
    playing_ = true;
    started_ = true;
    playTs_ = packets_.begin()->first;
    missing_ = 0;
    sinceSkip_ = 0;
    ++stats_.spurts;
  }
  auto it = packets_.begin();
  if (it != packets_.end() && it->first == playTs_) {
    Slot s{Action::Play, std::move(it->second.packet), static_cast<uint32_t>(playTs_), Samples()};
    packets_.erase(it);
    lastPlayedSeq_ = s.packet.sequence;
    missing_ = 0;
    ++sinceSkip_;
    // Deeper than the target for a while: drop a frame to come closer, one in ten at most.
    if (sinceSkip_ >= 10 && bufferedMs() > target_ + 40 && !packets_.empty() &&
        packets_.begin()->first == playTs_ + frame_) {
      sinceSkip_ = 0;
      ++stats_.skipped;
      s.action = Action::Skip;
      playTs_ += frame_;
      return s;
    }
    ++stats_.played;
    playTs_ += frame_;
    return s;
  }
  if (it != packets_.end() && lastPlayedSeq_ &&
      it->second.packet.sequence == static_cast<uint16_t>(*lastPlayedSeq_ + 1)) {
    // Nothing was lost: the sender left out silence. The spurt is over; the next one starts
    // when its own frames have waited.
    playing_ = false;
    return Next(now);
  }
  if (it != packets_.end() && it->first == playTs_ + frame_) {
    Slot s{Action::Fec, it->second.packet, static_cast<uint32_t>(playTs_), Samples()};
    ++stats_.fec;
    missing_ = 0;
    playTs_ += frame_;
    return s;
  }
  if (it == packets_.end() && ++missing_ > kMaxTrailingConceal) {
    playing_ = false;
    return {};
  }
  ++stats_.concealed;
  Slot s{Action::Conceal, {}, static_cast<uint32_t>(playTs_), Samples()};
  playTs_ += frame_;
  return s;
}

}  // namespace sb::voice
