// Makes a world's audio sources sound through OpenAL Soft, with the camera as the listener.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/audio.h"

namespace sb {

struct AlOptions {
  // Device: the system's output (or the one OpenAL's configuration picks: ALSOFT_DRIVERS=null
  // or wave for headless runs). Loopback: nothing is played; RenderLoopback mixes on demand.
  enum class Mode { Device, Loopback };
  Mode mode = Mode::Device;
  std::string deviceName;  // empty: the default device
  int loopbackRate = 44100;
};

class AlAudio : public WorldSystem {
 public:
  // Adds the output to `world`; null with `error` set when no device opens.
  static AlAudio* Attach(World& world, const AlOptions& options, std::string& error);
  // Keeps the sound system's own libraries (ALSA) from printing their probing to stderr,
  // for the rest of the process: on a machine without a sound card that is a dozen lines
  // for one fact, which Attach reports in its error instead. Attach calls it; call it first
  // when a capture device may open before any output does.
  static void QuietSystemMessages();

  struct Device;
  AlAudio(World& world, std::unique_ptr<Device> device);
  ~AlAudio() override;

  // Brings the device in line with the sources (the frame calls it after the overlay).
  void Sync();
  void OnRender() override { Sync(); }
  void OnSceneUnload() override;

  // Loopback mode only: mixes `frames` stereo frames of float samples into `out`.
  bool RenderLoopback(int frames, std::vector<float>& out);

  int voiceCount() const;  // AL sources in use, one-shots included

  // Streamed mono sound (voices): float samples queued in short buffers, placed in 3D or
  // flat, attenuated by inverse distance (clamped). Owned here and gone with this output.
  struct StreamPlacement {
    Vec3 position;
    bool spatial = true;
    float referenceDistance = 3;
    float maxDistance = 60;
  };
  uint32_t OpenStream();  // 0 when no AL source is left
  void CloseStream(uint32_t id);
  // Samples queued and not yet played (played buffers are taken back first).
  std::size_t StreamPendingSamples(uint32_t id);
  // Seconds the output mixes at a time on its own (a device's update period): what is queued
  // must cover it beside the caller's own pace. 0 in loopback mode, where the caller mixes,
  // and where the device does not say (the browser's).
  double mixPeriod() const;
  // Samples may go above 1: the mix clamps at the output, not here.
  void QueueStream(uint32_t id, const float* samples, std::size_t count, int rate);
  void PlaceStream(uint32_t id, const StreamPlacement& placement, float gain);
  int streamCount() const;
  const std::string& deviceName() const { return deviceName_; }

 private:
  struct Voice;
  struct Impl;
  World* world_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<Impl> impl_;
  std::string deviceName_;
};

}  // namespace sb
