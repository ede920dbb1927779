// The voice frames that came from the server since the voice system last took them, in the
// order they came; past `VoiceTransport::kMaxQueuedFrames` the oldest go, so a voice system
// that stops reading costs a bounded queue, not a growing one.
#pragma once

#include <deque>
#include <iterator>
#include <vector>

#include "platform/voice.h"

namespace sb {

class VoiceQueue {
 public:
  void Push(int actor, const std::vector<uint8_t>& frame) {
    if (frames_.size() >= VoiceTransport::kMaxQueuedFrames) frames_.pop_front();
    frames_.push_back({actor, frame});
  }
  // Everything queued, oldest first; the queue is empty afterwards.
  std::vector<VoiceFrame> Take() {
    std::vector<VoiceFrame> out(std::make_move_iterator(frames_.begin()),
                                std::make_move_iterator(frames_.end()));
    frames_.clear();
    return out;
  }
  void Clear() { frames_.clear(); }

 private:
  std::deque<VoiceFrame> frames_;
};

}  // namespace sb
