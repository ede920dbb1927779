// Sound as scene components: clips, positioned sources and the listener.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core.h"

namespace sb {

class TypeRegistry;

// Mono samples in [-1, 1] at `frequency` Hz; shared read-only once built.
struct AudioClip {
  std::string name;
  int frequency = 44100;
  std::vector<float> samples;

  double length() const { return frequency > 0 ? double(samples.size()) / frequency : 0.0; }
};
using AudioClipRef = std::shared_ptr<const AudioClip>;

// The ears of a world. Without an enabled one, the main camera's object listens.
class AudioListener : public Component {};

// A sound source. Playback time runs in real time, as sound does; headless worlds keep the
// same state (playing, position) without any device.
class AudioSource : public Component {
 public:
  AudioClipRef clip;
  float volume = 1;  // 0..1, clamped when set through SetVolume
  float pitch = 1;
  bool loop = false;
  bool playOnAwake = false;
  bool mute = false;
  float spatialBlend = 1;  // 0 flat 2D, 1 fully positioned in 3D
  float minDistance = 1;   // full volume within, then falls off
  float maxDistance = 500;

  void SetVolume(float v) { volume = v < 0 ? 0 : (v > 1 ? 1 : v); }
  // Plays `clip` from its start, cutting off what this source was playing.
  void Play();
  // Plays `oneShot` once on top of whatever plays; Stop does not cut it, Play does not either.
  void PlayOneShot(AudioClipRef oneShot, float volumeScale = 1);
  void Stop();
  void Pause();
  void UnPause();
  // True while the source's own clip plays (one-shots do not count).
  bool isPlaying() const { return playing_ && !paused_; }
  bool isPaused() const { return playing_ && paused_; }
  double time() const { return position_; }

  struct Voice {
    AudioClipRef clip;
    double position = 0;
    float volumeScale = 1;
  };
  const std::vector<Voice>& oneShots() const { return oneShots_; }
  // Bumped by Play/Stop/PlayOneShot so that a device back end notices every request.
  uint64_t playSerial() const { return playSerial_; }
  uint64_t oneShotSerial() const { return oneShotSerial_; }

  void Awake() override;
  void Update() override;
  void OnDisable() override;

  // Advances playback by `seconds` of real time (the frame does this; tests may too).
  void Advance(double seconds);

 private:
  bool playing_ = false;
  bool paused_ = false;
  double position_ = 0;
  std::vector<Voice> oneShots_;
  uint64_t playSerial_ = 0;
  uint64_t oneShotSerial_ = 0;
};

// Names the sound components for scene data: "AudioSource" (its clip an asset name) and
// "AudioListener".
void RegisterAudioTypes(TypeRegistry& types);

// Procedurally synthesised clips, until real assets exist. The same seed gives the same clip.
namespace synth {
constexpr int kRate = 44100;
AudioClipRef Wind(double seconds, uint64_t seed);   // loops without a click
AudioClipRef Storm(double seconds, uint64_t seed);  // a blizzard's gale; loops without a click
AudioClipRef Footstep(uint64_t seed);               // a crunch on snow
AudioClipRef Growl(uint64_t seed);
AudioClipRef Shot();
AudioClipRef Chime();  // the notification sound
// Distant sounds of the valley: a wolf's howl, a branch snapping under snow, a crow, a far-off
// slide of snow, a creaking trunk, an owl.
AudioClipRef Howl(uint64_t seed);
AudioClipRef Crack(uint64_t seed);
AudioClipRef Caw(uint64_t seed);
AudioClipRef Rumble(uint64_t seed);
AudioClipRef Creak(uint64_t seed);
AudioClipRef Hoot(uint64_t seed);
AudioClipRef Tone(double hz, double seconds, float amplitude);
}  // namespace synth

}  // namespace sb
