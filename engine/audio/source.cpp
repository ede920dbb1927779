// Audio source state, kept the same with or without a sound device.
#include <algorithm>

#include "platform/audio.h"

namespace sb {

void AudioSource::Awake() {
  if (playOnAwake && clip) Play();
}

void AudioSource::Play() {
  SetUpdateResting(false);
  ++playSerial_;
  position_ = 0;
  paused_ = false;
  playing_ = clip != nullptr && !clip->samples.empty();
}

void AudioSource::PlayOneShot(AudioClipRef oneShot, float volumeScale) {
  if (!oneShot || oneShot->samples.empty()) return;
  SetUpdateResting(false);
  ++oneShotSerial_;
  // A source keeps a bounded number of overlapping one-shots; the oldest is cut first.
  constexpr std::size_t kMaxOneShots = 16;
  if (oneShots_.size() >= kMaxOneShots) oneShots_.erase(oneShots_.begin());
  oneShots_.push_back({std::move(oneShot), 0, volumeScale});
}

void AudioSource::Stop() {
  ++playSerial_;
  playing_ = false;
  paused_ = false;
  position_ = 0;
}

void AudioSource::Pause() {
  if (playing_) paused_ = true;
}

void AudioSource::UnPause() {
  SetUpdateResting(false);
  paused_ = false;
}

// Clears one-shots as well, which Stop alone leaves running.
void AudioSource::OnDisable() {
  Stop();
  oneShots_.clear();
}

// A source that plays nothing (most of a valley's, most of the time) has nothing to advance:
// it rests until Play, PlayOneShot or UnPause.
void AudioSource::Update() {
  Advance(world().time().unscaledDeltaTime());
  SetUpdateResting((!playing_ || paused_) && oneShots_.empty());
}

void AudioSource::Advance(double seconds) {
  if (seconds <= 0) return;
  // A zero or negative pitch freezes the position, so the sound never ends by itself.
  const double rate = pitch > 0 ? pitch : 0;
  if (playing_ && !paused_ && clip) {
    position_ += seconds * rate;
    const double len = clip->length();
    if (position_ >= len) {
      // Removes whole loops at once, however long the step: at position 5 in a 2 second clip, 2
      // loops are taken off and 1 remains.
      if (loop && len > 0)
        position_ -= len * static_cast<double>(static_cast<long long>(position_ / len));
      else {
        playing_ = false;
        position_ = 0;
      }
    }
  }
  // One-shots advance even while the source is paused.
  for (auto& v : oneShots_) v.position += seconds * rate;
  std::erase_if(oneShots_, [](const Voice& v) { return v.position >= v.clip->length(); });
}

}  // namespace sb
