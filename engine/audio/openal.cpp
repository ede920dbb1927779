// OpenAL Soft output: one AL source per audio source, pooled ones for one-shots, a buffer per clip.
#include "engine/audio/openal.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "engine/audio/system_messages.h"
#include "platform/render.h"

namespace sb {
namespace {

// OpenAL's space is right-handed with -Z ahead; ours is left-handed with +Z ahead.
void ToAl(Vec3 v, ALfloat out[3]) {
  // Negating one axis turns left-handed into right-handed, so positions and directions both go
  // through here: (1, 2, 5) becomes (1, 2, -5).
  out[0] = v.x;
  out[1] = v.y;
  out[2] = -v.z;
}

// Counted over the one-shots of all sources together; Sync cuts the oldest one to make room for
// the next.
constexpr std::size_t kMaxOneShotVoices = 32;

}  // namespace

void AlAudio::QuietSystemMessages() {
  // OpenAL Soft probes ALSA, whose library prints a line per missing card and plugin, and
  // logs its own failures ("AL lib: (EE) ..."), which the game reports in its own words. An
  // ALSOFT_LOGLEVEL of the user's own stays.
  audio_system::Quiet();
  ::setenv("ALSOFT_LOGLEVEL", "0", 0);
}

// Owns the AL device and context. Every early return in Attach relies on the destructor to undo
// whatever was opened so far, so either pointer may be null here.
struct AlAudio::Device {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  bool loopback = false;
  LPALCRENDERSAMPLESSOFT render = nullptr;
  ~Device() {
    if (context) {
      // The context is released as current before it is destroyed, and it has to be gone before
      // its device can close.
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(context);
    }
    if (device) alcCloseDevice(device);
  }
};

// What the device was last told about one AudioSource. Sync compares the serials with the source's
// own to find what changed since the previous frame.
struct AlAudio::Voice {
  // The map is keyed by address, which a new AudioSource may reuse after an old one dies; a
  // differing id exposes that.
  uint64_t objectId = 0;
  // Zero means that no AL source is held, either because none was made yet or because none was
  // left.
  ALuint source = 0;
  uint64_t playSerial = 0;
  uint64_t oneShotSerial = 0;
  AudioClipRef playing;  // keeps the clip's buffer alive while the source may play it
  bool paused = false;
  bool seen = false;
};

struct AlAudio::Impl {
  struct Buffer {
    // Weak, so the cache does not keep clips alive. Once it expires, Sync deletes the buffer.
    std::weak_ptr<const AudioClip> owner;
    ALuint id = 0;
  };
  std::unordered_map<const AudioClip*, Buffer> buffers;
  std::unordered_map<const AudioSource*, Voice> voices;
  struct OneShot {
    ALuint source;
    // Holds the clip, and with it the cached buffer, until the sound has ended.
    AudioClipRef clip;
  };
  std::vector<OneShot> oneShots;
  struct Stream {
    ALuint source = 0;
    std::vector<ALuint> free;  // played buffers, ready to be filled again
    std::vector<ALuint> all;
    std::deque<std::size_t> queued;  // samples of each buffer in the queue, oldest first
  };
  std::unordered_map<uint32_t, Stream> streams;
  uint32_t nextStream = 1;
  bool sourceDistanceModel = false;

  // With per-source models switched on (for the voices) every source has its own, which starts
  // as inverse distance: the scene's sources are set to the context's linear one.
  void Linear(ALuint src) const {
    if (sourceDistanceModel) alSourcei(src, AL_DISTANCE_MODEL, AL_LINEAR_DISTANCE_CLAMPED);
  }

  void Reclaim(Stream& st) {
    ALint done = 0;
    alGetSourcei(st.source, AL_BUFFERS_PROCESSED, &done);
    while (done-- > 0) {
      ALuint b = 0;
      alSourceUnqueueBuffers(st.source, 1, &b);
      st.free.push_back(b);
      if (!st.queued.empty()) st.queued.pop_front();
    }
  }
  void Close(Stream& st) {
    alSourceStop(st.source);
    alSourcei(st.source, AL_BUFFER, 0);
    alDeleteSources(1, &st.source);
    if (!st.all.empty()) alDeleteBuffers(ALsizei(st.all.size()), st.all.data());
  }

  // Returns the clip's buffer, uploading the samples on first use. If the entry's clip has died
  // and a new clip sits at the same address, the expired owner forces a fresh upload into the same
  // buffer name. The clip must not be null. Samples are read only at upload, so later edits to a
  // live clip are not heard.
  ALuint BufferOf(const AudioClipRef& clip) {
    Buffer& b = buffers[clip.get()];
    if (b.id && !b.owner.expired()) return b.id;
    if (!b.id) alGenBuffers(1, &b.id);
    b.owner = clip;
    std::vector<int16_t> pcm(clip->samples.size());
    // Clamping first keeps loud samples from wrapping round in 16 bits: 1.5 becomes 32767, 0.5
    // becomes 16384 and -1 becomes -32767.
    for (std::size_t i = 0; i < pcm.size(); ++i)
      pcm[i] =
          static_cast<int16_t>(std::lround(std::clamp(clip->samples[i], -1.0f, 1.0f) * 32767.0f));
    alBufferData(b.id, AL_FORMAT_MONO16, pcm.data(), ALsizei(pcm.size() * sizeof(int16_t)),
                 std::clamp(clip->frequency, 1000, 192000));
    return b.id;
  }

  // Sets everything about a source that can change while it plays, so Sync calls it each frame for
  // voices but only once, at the start, for one-shots. A one-shot therefore stays where it was
  // fired.
  void Place(ALuint src, const AudioSource& s, float gain) {
    ALfloat p[3];
    // A flat sound sits at the listener's own origin with no rolloff, so neither distance nor the
    // listener's turning changes it. The blend is a switch at 0.5 and not a mix.
    const bool flat = s.spatialBlend < 0.5f;
    ToAl(flat ? Vec3{} : s.transform().position(), p);
    alSourcei(src, AL_SOURCE_RELATIVE, flat ? AL_TRUE : AL_FALSE);
    alSourcefv(src, AL_POSITION, p);
    alSourcef(src, AL_GAIN, s.mute ? 0.0f : std::clamp(gain, 0.0f, 1.0f));
    alSourcef(src, AL_PITCH, std::clamp(s.pitch, 0.05f, 3.0f));
    alSourcef(src, AL_REFERENCE_DISTANCE, std::max(s.minDistance, 0.01f));
    // The linear model divides by the maximum minus the reference distance, so the maximum is held
    // above the minimum: 5 and 2 give 5 and 5.01.
    alSourcef(src, AL_MAX_DISTANCE, std::max(s.maxDistance, s.minDistance + 0.01f));
    alSourcef(src, AL_ROLLOFF_FACTOR, flat ? 0.0f : 1.0f);
  }

  // A scene source's voice follows its play, stop, pause and loop.
  void Follow(Voice& v, const AudioSource& s);
  // Plays the one-shots the source asked for since the last frame, each on a voice of its own
  // (the oldest stopped when all are in use).
  void StartOneShots(Voice& v, const AudioSource& s);
  // Frees the voices of sources not seen this frame, the finished one-shots and the buffers of
  // clips that are gone.
  void Sweep();

  void Release(Voice& v) {
    if (v.source) {
      alSourceStop(v.source);
      alSourcei(v.source, AL_BUFFER, 0);
      alDeleteSources(1, &v.source);
    }
    // Clearing the whole record drops the clip reference and sets the serials back to 0, so a
    // reused entry is treated as a new voice.
    v = {};
  }
};

AlAudio* AlAudio::Attach(World& world, const AlOptions& options, std::string& error) {
  auto dev = std::make_unique<Device>();
  const char* name = options.deviceName.empty() ? nullptr : options.deviceName.c_str();
  if (options.mode == AlOptions::Mode::Loopback) {
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
      error = "OpenAL has no loopback devices";
      return nullptr;
    }
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    dev->render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    dev->device = open ? open(nullptr) : nullptr;
    dev->loopback = true;
    if (!dev->device || !dev->render) {
      error = "could not open an OpenAL loopback device";
      return nullptr;
    }
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT,
                            ALC_STEREO_SOFT,
                            ALC_FORMAT_TYPE_SOFT,
                            ALC_FLOAT_SOFT,
                            ALC_FREQUENCY,
                            options.loopbackRate,
                            ALC_HRTF_SOFT,
                            ALC_FALSE,
                            0};
    dev->context = alcCreateContext(dev->device, attrs);
  } else {
    QuietSystemMessages();
    dev->device = alcOpenDevice(name);
    if (!dev->device) {
      error = name ? "could not open the sound device " + std::string(name) : "no sound device";
      const std::string why = audio_system::FirstMessage();
      if (!why.empty()) error += std::string(" (") + audio_system::Name() + ": " + why + ")";
      return nullptr;
    }
    dev->context = alcCreateContext(dev->device, nullptr);
  }
  if (!dev->context || !alcMakeContextCurrent(dev->context)) {
    error = "could not create an OpenAL context";
    return nullptr;
  }
  alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
  AlAudio& audio = world.AddSystem<AlAudio>(world, std::move(dev));
  // Voices fall off by inverse distance while the scene's sources stay linear.
  audio.impl_->sourceDistanceModel = alIsExtensionPresent("AL_EXT_source_distance_model");
  if (audio.impl_->sourceDistanceModel) alEnable(AL_SOURCE_DISTANCE_MODEL);
  return &audio;
}

AlAudio::AlAudio(World& world, std::unique_ptr<Device> device)
    : world_(&world), device_(std::move(device)), impl_(std::make_unique<Impl>()) {
  // The name is null if the query fails, and a std::string must not be built from null.
  const ALCchar* n = alcGetString(device_->device, ALC_DEVICE_SPECIFIER);
  deviceName_ = n ? n : "";
}

// Runs while the context still exists, since device_ is destroyed only after this body. Sources
// are deleted before the clip buffers they play.
AlAudio::~AlAudio() {
  alcMakeContextCurrent(device_->context);
  for (auto& [id, st] : impl_->streams) impl_->Close(st);
  for (auto& [s, v] : impl_->voices) impl_->Release(v);
  for (auto& o : impl_->oneShots) {
    alSourceStop(o.source);
    alDeleteSources(1, &o.source);
  }
  for (auto& [c, b] : impl_->buffers) alDeleteBuffers(1, &b.id);
}

// Drops the voices of the scene's sources. One-shots already sounding are not touched; Sync
// removes them once they end.
void AlAudio::OnSceneUnload() {
  for (auto& [s, v] : impl_->voices) impl_->Release(v);
  impl_->voices.clear();
}

int AlAudio::voiceCount() const {
  return int(impl_->voices.size() + impl_->oneShots.size() + impl_->streams.size());
}

// ---- streams ----------------------------------------------------------------------------

uint32_t AlAudio::OpenStream() {
  // The current context is process-wide, so it is selected again before AL calls in case another
  // output has set its own.
  alcMakeContextCurrent(device_->context);
  Impl::Stream st;
  // AL holds on to the first error until it is read. Reading it here makes sure that the check
  // below sees only the outcome of alGenSources.
  alGetError();
  alGenSources(1, &st.source);
  if (alGetError() != AL_NO_ERROR) return 0;
  if (impl_->sourceDistanceModel)
    alSourcei(st.source, AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED);
  // Ids start at 1, which leaves 0 free to report failure.
  const uint32_t id = impl_->nextStream++;
  impl_->streams.emplace(id, std::move(st));
  return id;
}

void AlAudio::CloseStream(uint32_t id) {
  auto it = impl_->streams.find(id);
  if (it == impl_->streams.end()) return;
  alcMakeContextCurrent(device_->context);
  impl_->Close(it->second);
  impl_->streams.erase(it);
}

std::size_t AlAudio::StreamPendingSamples(uint32_t id) {
  auto it = impl_->streams.find(id);
  if (it == impl_->streams.end()) return 0;
  alcMakeContextCurrent(device_->context);
  Impl::Stream& st = it->second;
  impl_->Reclaim(st);
  std::size_t queued = 0;
  for (std::size_t n : st.queued) queued += n;
  // The offset counts from the start of the oldest buffer still queued.
  ALint offset = 0;
  alGetSourcei(st.source, AL_SAMPLE_OFFSET, &offset);
  return queued - std::min(queued, static_cast<std::size_t>(std::max(offset, 0)));
}

double AlAudio::mixPeriod() const {
  if (device_->loopback) return 0;
  ALCint refresh = 0;
  alcGetIntegerv(device_->device, ALC_REFRESH, 1, &refresh);
  // Unknown (the browser's audio plays what is queued as it goes): nothing beyond the queue.
  return refresh > 0 ? 1.0 / refresh : 0;
}

void AlAudio::QueueStream(uint32_t id, const float* samples, std::size_t count, int rate) {
  auto it = impl_->streams.find(id);
  if (it == impl_->streams.end() || count == 0) return;
  alcMakeContextCurrent(device_->context);
  Impl::Stream& st = it->second;
  impl_->Reclaim(st);
  ALuint b = 0;
  if (!st.free.empty()) {
    b = st.free.back();
    st.free.pop_back();
  } else {
    alGenBuffers(1, &b);
    st.all.push_back(b);
  }
  alBufferData(b, AL_FORMAT_MONO_FLOAT32, samples, ALsizei(count * sizeof(float)),
               std::clamp(rate, 1000, 192000));
  alSourceQueueBuffers(st.source, 1, &b);
  st.queued.push_back(count);
  ALint state = AL_STOPPED;
  alGetSourcei(st.source, AL_SOURCE_STATE, &state);
  if (state != AL_PLAYING) alSourcePlay(st.source);
}

void AlAudio::PlaceStream(uint32_t id, const StreamPlacement& p, float gain) {
  auto it = impl_->streams.find(id);
  if (it == impl_->streams.end()) return;
  alcMakeContextCurrent(device_->context);
  const ALuint src = it->second.source;
  ALfloat at[3];
  ToAl(p.spatial ? p.position : Vec3{}, at);
  alSourcei(src, AL_SOURCE_RELATIVE, p.spatial ? AL_FALSE : AL_TRUE);
  alSourcefv(src, AL_POSITION, at);
  alSourcef(src, AL_GAIN, std::clamp(gain, 0.0f, 1.0f));
  // With the inverse model and the defaults of 3 and 60, the gain is 1 up to distance 3, 3/6 = 0.5
  // at 6, and 0.05 from 60 onwards, where it stops falling.
  const float ref = std::max(p.referenceDistance, 0.01f);
  alSourcef(src, AL_REFERENCE_DISTANCE, ref);
  alSourcef(src, AL_MAX_DISTANCE, std::max(p.maxDistance, ref + 0.01f));
  alSourcef(src, AL_ROLLOFF_FACTOR, p.spatial ? 1.0f : 0.0f);
}

int AlAudio::streamCount() const {
  return int(impl_->streams.size());
}

namespace {

// The listener: an enabled AudioListener, else the main camera; none leaves it where it was.
void PlaceListener(World& world) {
  const Transform* ear = nullptr;
  for (AudioListener* l : world.FindObjectsOfType<AudioListener>())
    if (l->enabled()) {
      ear = &l->transform();
      break;
    }
  if (!ear)
    if (Camera* cam = Camera::main(world)) ear = &cam->transform();
  if (!ear) return;
  ALfloat p[3], f[3], u[3];
  ToAl(ear->position(), p);
  ToAl(ear->forward(), f);
  ToAl(ear->up(), u);
  const ALfloat orientation[6] = {f[0], f[1], f[2], u[0], u[1], u[2]};
  alListenerfv(AL_POSITION, p);
  alListenerfv(AL_ORIENTATION, orientation);
}

}  // namespace

void AlAudio::Impl::Follow(Voice& v, const AudioSource& s) {
  if (v.playSerial != s.playSerial()) {
    v.playSerial = s.playSerial();
    alSourceStop(v.source);
    alSourcei(v.source, AL_BUFFER, 0);
    v.playing = nullptr;
    if (s.isPlaying() && s.clip) {
      v.playing = s.clip;
      alSourcei(v.source, AL_BUFFER, ALint(BufferOf(s.clip)));
      alSourcei(v.source, AL_LOOPING, s.loop ? AL_TRUE : AL_FALSE);
      alSourcePlay(v.source);
    }
    v.paused = false;
  }
  alSourcei(v.source, AL_LOOPING, s.loop ? AL_TRUE : AL_FALSE);
  const bool wantPause = s.isPaused() && v.playing != nullptr;
  ALint state = AL_STOPPED;
  alGetSourcei(v.source, AL_SOURCE_STATE, &state);
  if (wantPause && state == AL_PLAYING) {
    alSourcePause(v.source);
    v.paused = true;
  } else if (!wantPause && v.paused && s.isPlaying()) {
    alSourcePlay(v.source);
    v.paused = false;
  } else if (!s.isPlaying() && !wantPause && state == AL_PLAYING) {
    alSourceStop(v.source);  // the state says it finished (or was stopped)
  }
}

void AlAudio::Impl::StartOneShots(Voice& v, const AudioSource& s) {
  if (v.oneShotSerial == s.oneShotSerial()) return;
  uint64_t fresh = s.oneShotSerial() - v.oneShotSerial;
  v.oneShotSerial = s.oneShotSerial();
  const auto& shots = s.oneShots();
  std::size_t n = std::min<std::size_t>(fresh, shots.size());
  for (std::size_t i = shots.size() - n; i < shots.size(); ++i) {
    if (oneShots.size() >= kMaxOneShotVoices) {
      alSourceStop(oneShots.front().source);
      alDeleteSources(1, &oneShots.front().source);
      oneShots.erase(oneShots.begin());
    }
    ALuint src = 0;
    alGenSources(1, &src);
    if (alGetError() != AL_NO_ERROR) break;
    Linear(src);
    Place(src, s, s.volume * shots[i].volumeScale);
    alSourcei(src, AL_BUFFER, ALint(BufferOf(shots[i].clip)));
    alSourcePlay(src);
    oneShots.push_back({src, shots[i].clip});
  }
}

void AlAudio::Impl::Sweep() {
  // Sources gone from the scene (destroyed, inactive, disabled) fall silent.
  for (auto it = voices.begin(); it != voices.end();)
    if (!it->second.seen) {
      Release(it->second);
      it = voices.erase(it);
    } else {
      ++it;
    }
  std::erase_if(oneShots, [](OneShot& o) {
    ALint state = AL_STOPPED;
    alGetSourcei(o.source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) return false;
    alDeleteSources(1, &o.source);
    return true;
  });
  std::erase_if(buffers, [](auto& entry) {
    if (!entry.second.owner.expired()) return false;
    alDeleteBuffers(1, &entry.second.id);
    return true;
  });
}

void AlAudio::Sync() {
  Impl& d = *impl_;
  alcMakeContextCurrent(device_->context);
  PlaceListener(*world_);
  for (auto& [s, v] : d.voices) v.seen = false;
  for (AudioSource* s : world_->FindObjectsOfType<AudioSource>()) {
    if (!s->enabled()) continue;
    Voice& v = d.voices[s];
    if (v.objectId != s->gameObject().id()) {
      d.Release(v);
      v.objectId = s->gameObject().id();
    }
    v.seen = true;
    if (!v.source) {
      alGenSources(1, &v.source);
      if (alGetError() != AL_NO_ERROR) {
        v.source = 0;
        continue;  // out of hardware voices: this source stays silent
      }
      d.Linear(v.source);
    }
    d.Place(v.source, *s, s->volume);
    d.Follow(v, *s);
    d.StartOneShots(v, *s);
  }
  d.Sweep();
}

// Mixes the next frames on demand, two floats per frame with left and right interleaved: 441
// frames fill 882 floats, or 10 ms at 44100 Hz. Fails on a normal device or a negative count; 0
// frames succeed with an empty result.
bool AlAudio::RenderLoopback(int frames, std::vector<float>& out) {
  if (!device_->loopback || frames < 0) return false;
  out.assign(std::size_t(frames) * 2, 0.0f);
  alcMakeContextCurrent(device_->context);
  device_->render(device_->device, out.data(), frames);
  return true;
}

}  // namespace sb
