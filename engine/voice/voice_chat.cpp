// The voice system: capture and send, receive into jitter buffers, decode and play.
#include "engine/voice/voice_chat.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/openal.h"
#include "platform/network.h"

namespace sb::voice {
namespace {
constexpr double kSpeakingHold = 0.25;    // seconds a frame keeps its speaker "speaking"
constexpr std::size_t kMaxSpeakers = 32;  // more than a room holds
constexpr std::size_t kMaxCaptureBacklog = kSampleRate / 5;  // 200 ms; older is dropped
constexpr double kRetryOpenSeconds = 5;
constexpr double kMaxOutputLead = 0.24;  // seconds: what a hitch may add to the delay at most
}  // namespace

// What is kept per remote player, from the first frame received until Forget or a scene unload
// drops it. Jitter buffer and decoder belong together: the decoder carries state from frame to
// frame, so voices cannot share one.
struct VoiceChatSystem::Speaker {
  explicit Speaker(int a, int minDelay) : actor(a), jitter({200, minDelay, 100}) {}
  int actor;
  JitterBuffer jitter;
  VoiceDecoder decoder;
  uint32_t stream = 0;  // the sound output's stream, 0 while none
  double heardUntil = -1;
  double owed = 0;  // samples due at the frame-paced output
  bool reportedBad = false;
};

VoiceChatSystem::VoiceChatSystem(World& world, VoiceChatOptions options)
    : world_(world),
      options_(std::move(options)),
      encoder_(options_.encoder),
      frame_(static_cast<std::size_t>(encoder_.frameSamples())) {}

VoiceChatSystem::~VoiceChatSystem() = default;  // the sound output closes its own streams

VoiceChatSystem& VoiceChatSystem::Install(World& world, VoiceChatOptions options) {
  return world.AddSystem<VoiceChatSystem>(world, std::move(options));
}

// Returns 0 when there is no network, no room or no local player. Receive drops actor numbers of 0
// and below, so 0 never stands for a remote speaker.
int VoiceChatSystem::LocalActor() const {
  Network* net = Network::Get(world_);
  const Player* p = net && net->InRoom() ? net->LocalPlayer() : nullptr;
  return p ? p->actorNumber : 0;
}

bool VoiceChatSystem::IsSpeaking(int actor) const {
  const double now = world_.time().unscaledTime();
  // The local player never has a Speaker entry, as Receive skips its frames, so the answer comes
  // from what was sent. For others it follows arrival, which runs ahead of the sound by the jitter
  // delay.
  if (actor != 0 && actor == LocalActor()) return transmitting_ && sentUntil_ > now;
  auto it = speakers_.find(actor);
  return it != speakers_.end() && it->second->heardUntil > now;
}

// Kept apart from speakers_, so a level may be set before the player has spoken. With a network
// present, Forget drops it once the player is not in the room.
void VoiceChatSystem::SetListenerLevel(int actor, float volume, bool muted) {
  levels_[actor] = {std::clamp(volume, 0.0f, 2.0f), muted};
}

bool VoiceChatSystem::transmitting() const {
  return transmitting_;
}

std::vector<VoiceChatSystem::SpeakerStats> VoiceChatSystem::speakers() const {
  std::vector<SpeakerStats> out;
  for (auto& [actor, s] : speakers_)
    out.push_back({actor, s->jitter.stats(), s->jitter.targetDelayMs(), s->stream != 0});
  return out;
}

// The first enabled recorder decides; with none, Capture closes the microphone.
VoiceRecorder* VoiceChatSystem::Recorder() const {
  for (VoiceRecorder* r : world_.FindObjectsOfType<VoiceRecorder>())
    if (r->enabled()) return r;
  return nullptr;
}

// Receive runs before Play so that frames just arrived can be heard at once, and Forget runs
// between them so nothing is played for players who left. All steps share one unscaled clock,
// which the jitter buffers need to compare arrival with playback.
void VoiceChatSystem::OnRender() {
  const double now = world_.time().unscaledTime();
  const double dt = world_.time().unscaledDeltaTime();
  Capture(dt, now);
  Receive(now);
  Forget();
  Play(dt, now);
}

void VoiceChatSystem::OnSceneUnload() {
  // The stream ids live in the speakers, so streams must be closed before the map is cleared.
  if (AlAudio* al = world_.GetSystem<AlAudio>())
    for (auto& [actor, s] : speakers_)
      if (s->stream) al->CloseStream(s->stream);
  speakers_.clear();
  source_.reset();
  transmitting_ = false;
}

// ---- sending ----------------------------------------------------------------------------

void VoiceChatSystem::Capture(double dt, double now) {
  VoiceRecorder* recorder = Recorder();
  if (!recorder) {
    if (source_) world_.log().Info("voice: microphone closed");
    source_.reset();
    captured_.clear();
    transmitting_ = false;
    return;
  }
  if (!source_ && options_.openSource && now >= retryAt_) {
    std::string error;
    source_ = options_.openSource(error);
    if (source_) {
      world_.log().Info("voice: capturing from " + source_->name());
    } else {
      if (!reportedOpen_) world_.log().Error("voice: " + error + "; the others will not hear you");
      reportedOpen_ = true;
      retryAt_ = now + kRetryOpenSeconds;
    }
  }
  if (!source_) return;
  source_->Read(dt, captured_);
  if (captured_.size() > kMaxCaptureBacklog) {
    // The time of what is dropped passes all the same: receivers see a gap, not a splice.
    const std::size_t dropped = captured_.size() - kMaxCaptureBacklog;
    captured_.erase(captured_.begin(), captured_.begin() + static_cast<std::ptrdiff_t>(dropped));
    timestamp_ += static_cast<uint32_t>(dropped - dropped % frame_.size());
  }
  VoiceTransport* transport = VoiceTransport::Get(world_);
  Network* net = Network::Get(world_);
  const bool send = recorder->transmitEnabled && transport && (!net || net->InRoom());
  if (send && !transmitting_) encoder_.Reset();  // nothing stale from an earlier spurt
  transmitting_ = send;
  std::size_t used = 0;
  const std::size_t n = frame_.size();
  while (captured_.size() - used >= n) {
    std::copy_n(captured_.begin() + static_cast<std::ptrdiff_t>(used), n, frame_.begin());
    used += n;
    ++stats_.framesCaptured;
    if (send) SendFrame(frame_.data(), now);
    timestamp_ += static_cast<uint32_t>(n);
  }
  captured_.erase(captured_.begin(), captured_.begin() + static_cast<std::ptrdiff_t>(used));
}

void VoiceChatSystem::SendFrame(const float* pcm, double now) {
  std::vector<uint8_t> opus = encoder_.Encode(pcm);
  // The sequence number stays put while the timestamp moves on. JitterBuffer::Next recognises that
  // pair as silence and ends the spurt instead of concealing a loss.
  if (opus.empty()) {
    ++stats_.framesSilent;
    return;
  }
  std::vector<uint8_t> payload = EncodePayload({sequence_, timestamp_, std::move(opus)});
  // A refused frame uses up no sequence number either. The transport is not checked here because
  // Capture calls this only after finding one.
  if (!VoiceTransport::Get(world_)->SendVoiceFrame(payload.data(), payload.size())) return;
  ++sequence_;
  ++stats_.framesSent;
  stats_.bytesSent += payload.size();
  sentUntil_ = now + kSpeakingHold;
}

// ---- receiving --------------------------------------------------------------------------

void VoiceChatSystem::Receive(double now) {
  VoiceTransport* transport = VoiceTransport::Get(world_);
  if (!transport) return;
  Network* net = Network::Get(world_);
  const int local = LocalActor();
  for (VoiceFrame& f : transport->TakeVoiceFrames()) {
    if (f.actorNumber <= 0 || f.actorNumber == local) continue;
    if (net && !net->FindPlayer(f.actorNumber)) continue;  // gone, or never in this room
    auto it = speakers_.find(f.actorNumber);
    if (it == speakers_.end()) {
      // A new speaker beyond the limit goes unheard until Forget frees a place; those already
      // known are unaffected.
      if (speakers_.size() >= kMaxSpeakers) continue;
      it =
          speakers_
              .emplace(f.actorNumber, std::make_unique<Speaker>(f.actorNumber, options_.minDelayMs))
              .first;
    }
    Speaker& s = *it->second;
    try {
      VoicePacket p = ParsePayload(f.data.data(), f.data.size());
      ++stats_.framesReceived;
      stats_.bytesReceived += f.data.size();
      s.jitter.Push(std::move(p), now);
      // Reached only when the payload parsed, but also when the jitter buffer discarded the frame
      // as late or duplicate: the player is still talking.
      s.heardUntil = now + kSpeakingHold;
    } catch (const BadVoicePayload& e) {
      ++stats_.malformed;
      if (!s.reportedBad)
        world_.log().Error("voice: dropped a frame from player " + std::to_string(s.actor) + ": " +
                           e.what());
      // Limits the log to one line per speaker, while the malformed count goes on.
      s.reportedBad = true;
    }
  }
}

// Speakers who left the room (or all, once this client left it) free their buffers.
void VoiceChatSystem::Forget() {
  Network* net = Network::Get(world_);
  // Without a Network nobody can be known to have left, so everything is kept.
  if (!net) return;
  AlAudio* al = world_.GetSystem<AlAudio>();
  for (auto it = speakers_.begin(); it != speakers_.end();) {
    if (net->InRoom() && net->FindPlayer(it->first)) {
      ++it;
      continue;
    }
    // Closed before the erase, which destroys the only record of the stream id.
    if (al && it->second->stream) al->CloseStream(it->second->stream);
    it = speakers_.erase(it);
  }
  std::erase_if(levels_,
                [&](const auto& l) { return !net->InRoom() || !net->FindPlayer(l.first); });
}

// ---- playing ----------------------------------------------------------------------------

void VoiceChatSystem::Play(double dt, double now) {
  std::map<int, VoicePlayback*> playbacks;
  for (VoicePlayback* p : world_.FindObjectsOfType<VoicePlayback>()) {
    if (!p->enabled()) continue;
    int actor = p->speakerActor;
    // An explicit speakerActor wins; 0 means the voice belongs to the creator of the networked
    // object this playback sits on or under.
    if (!actor)
      if (auto* id = p->gameObject().GetComponentInParent<NetworkIdentity>())
        actor = id->creatorActor;
    // emplace keeps the first playback found for an actor, so a second one does not play the voice
    // twice.
    if (actor > 0) playbacks.emplace(actor, p);
  }
  // Speakers without a playback are visited as well, so their jitter buffers keep draining.
  for (auto& [actor, s] : speakers_) {
    auto it = playbacks.find(actor);
    PlayOne(*s, it == playbacks.end() ? nullptr : it->second, dt, now);
  }
}

void VoiceChatSystem::PlayOne(Speaker& s, VoicePlayback* playback, double dt, double now) {
  if (playback) s.jitter.SetPlayDelayMs(playback->playDelayMs);
  const Level level = levels_.count(s.actor) ? levels_[s.actor] : Level{};
  AlAudio* al = world_.GetSystem<AlAudio>();
  std::vector<float> pcm(kFrameSamples);
  if (al && playback && !level.muted) {
    if (!s.stream) s.stream = al->OpenStream();
    if (s.stream) {
      al->PlaceStream(s.stream,
                      {playback->transform().position(), playback->spatial, playback->minDistance,
                       playback->maxDistance},
                      1.0f);
      // Enough queued to outlast this frame's length by half again and what the device mixes
      // at a time: a slow frame rate (or a hitch just seen) must not run the stream dry
      // before the next frame tops it up. No more: every sample queued is delay.
      const double lead =
          std::clamp(dt * 1.5, options_.outputLeadMs / 1000.0, kMaxOutputLead) + al->mixPeriod();
      const auto leadSamples = static_cast<std::size_t>(lead * kSampleRate);
      s.jitter.SetOutputLeadMs(static_cast<int>(std::ceil(lead * 1000.0)));
      while (al->StreamPendingSamples(s.stream) < leadSamples) {
        if (!Render(s, playback, now, pcm)) break;
        for (float& x : pcm) x *= level.volume;
        if (options_.tap) options_.tap(s.actor, pcm.data(), pcm.size());
        al->QueueStream(s.stream, pcm.data(), pcm.size(), kSampleRate);
      }
      s.owed = 0;
      return;
    }
  }
  // Paced by the frame: muted voices, voices without an avatar here, and worlds without a
  // sound output still take their frames in time, so buffers and indicators stay right.
  s.owed = std::min(s.owed + dt * kSampleRate, 0.5 * kSampleRate);
  while (s.owed >= s.jitter.frameSamples()) {
    if (!Render(s, playback, now, pcm)) {
      s.owed = 0;
      break;
    }
    s.owed -= static_cast<double>(pcm.size());
    if (!playback || level.muted) continue;
    for (float& x : pcm) x *= level.volume;
    if (options_.tap) options_.tap(s.actor, pcm.data(), pcm.size());
  }
}

bool VoiceChatSystem::Render(Speaker& s, VoicePlayback* playback, double now,
                             std::vector<float>& out) {
  for (;;) {
    JitterBuffer::Slot slot = s.jitter.Next(now);
    out.resize(static_cast<std::size_t>(slot.samples));
    switch (slot.action) {
      case JitterBuffer::Action::None:
        return false;
      case JitterBuffer::Action::Skip:
        s.decoder.Decode(slot.packet.opus, out.data(), slot.samples);
        continue;
      case JitterBuffer::Action::Play:
        s.decoder.Decode(slot.packet.opus, out.data(), slot.samples);
        break;
      case JitterBuffer::Action::Fec:
        s.decoder.DecodeFec(slot.packet.opus, out.data(), slot.samples);
        break;
      case JitterBuffer::Action::Conceal:
        s.decoder.Conceal(out.data(), slot.samples);
        break;
    }
    if (playback) playback->ProcessFrame(out.data(), out.size());
    return true;
  }
}

}  // namespace sb::voice
