// The jitter buffer of one remote speaker: holds received frames back long enough to play them
// evenly, says for each frame of output (20 ms, or 10 ms when the speaker sends those) whether
// to decode a frame, rebuild a lost one from its successor's redundancy or conceal it, and
// adapts how long it holds back to the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "engine/voice/codec.h"

namespace sb::voice {

class JitterBuffer {
 public:
  struct Options {
    // Held back before a talk spurt starts playing while nothing is known of the network; the
    // most it ever holds back.
    int playDelayMs = 200;
    // The least it holds back once the network has shown itself steady, and one frame of the
    // speaker's at least: the output asks for the next frame before this one has finished.
    int minDelayMs = 10;
    std::size_t maxPackets = 100;  // 2 s of 20 ms frames; the oldest go beyond
  };
  struct Stats {
    uint64_t received = 0, late = 0, duplicate = 0, overflow = 0;
    uint64_t played = 0, fec = 0, concealed = 0, skipped = 0, spurts = 0;
  };
  enum class Action {
    None,     // not playing: nothing to output
    Play,     // decode `packet`
    Fec,      // the frame was lost: rebuild it from `packet`, its successor
    Conceal,  // the frame was lost and its successor is not here: conceal
    Skip,     // decode `packet` and drop the output: the buffer is deeper than it needs
  };
  struct Slot {
    Action action = Action::None;
    VoicePacket packet;
    uint32_t timestamp = 0;       // the capture time of the frame this slot stands for
    int samples = kFrameSamples;  // its length: what to decode or conceal
  };

  JitterBuffer() : JitterBuffer(Options{}) {}
  explicit JitterBuffer(Options options);

  // `now` in seconds on any steady clock, the same one Next is given.
  void Push(VoicePacket packet, double now);
  // The next frame of output. After a Skip, call again for the same frame.
  Slot Next(double now);

  // The playback's delay may arrive after the first frames (its avatar is built later).
  void SetPlayDelayMs(int playDelayMs);
  // How long before a frame sounds the output asks for it (what it keeps queued; one frame
  // at least): a hold shorter than that would find the next frame missing.
  void SetOutputLeadMs(int leadMs);

  bool playing() const { return playing_; }
  int targetDelayMs() const { return target_; }
  // Voice held that has not been played, in milliseconds.
  int bufferedMs() const;
  std::size_t packets() const { return packets_.size(); }
  const Stats& stats() const { return stats_; }
  // The speaker's frame length, in samples: 20 ms until a frame says otherwise.
  int frameSamples() const { return static_cast<int>(frame_); }

 private:
  struct Held {
    VoicePacket packet;
    double arrival = 0;
  };
  int64_t Unwrap(uint32_t timestamp);
  int Samples() const { return static_cast<int>(frame_); }
  int frameMs() const { return static_cast<int>(frame_ * 1000 / kSampleRate); }
  void Measure(int64_t ts, double now);
  void Adapt();
  void Restart();

  Options options_;
  Stats stats_;
  std::map<int64_t, Held> packets_;  // by unwrapped timestamp
  std::deque<double> delays_;        // arrival minus capture time of recent frames, seconds
  bool known_ = false;               // a timestamp has been seen
  int64_t lastTs_ = 0;               // unwrapped, the newest seen
  bool playing_ = false;
  bool started_ = false;  // something was played: playTs_ bounds what may still come
  int64_t playTs_ = 0;    // the frame due next
  std::optional<uint16_t> lastPlayedSeq_;
  int missing_ = 0;  // frames in a row concealed with nothing left to play
  int target_;
  int leadMs_ = 0;
  int64_t frame_ = kFrameSamples;
  int sinceSkip_ = 0;
  int sinceAdapt_ = 0;
};

}  // namespace sb::voice
