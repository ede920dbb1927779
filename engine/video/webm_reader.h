// Reads a WebM clip's tracks and packets with libwebm's parser: what the decoder needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sb::video {

struct Track {
  uint64_t number = 0;
  std::string codec;  // "V_VP8", "V_VP9", "A_OPUS", ...
  std::vector<uint8_t> codecPrivate;
  int width = 0, height = 0;  // pictures
  double sampleRate = 0;      // sound
  int channels = 0;
};

struct Packet {
  uint64_t track = 0;
  double time = 0;  // seconds from the clip's start
  bool key = false;
  std::vector<uint8_t> data;
};

struct Container {
  std::optional<Track> video;        // the first VP8 or VP9 track
  std::optional<Track> audio;        // the first Opus track
  std::vector<std::string> ignored;  // tracks of other codecs, by codec id
  double duration = 0;               // seconds; 0 when the file does not say
  std::vector<Packet> packets;       // of the two tracks above, in file order
};

// Bounds on what a clip may hold; a clip beyond them is refused, not truncated.
inline constexpr std::size_t kMaxPackets = 1'000'000;
inline constexpr std::size_t kMaxPacketBytes = 16u << 20;
inline constexpr int kMaxPictureSide = 4096;

// False with the reason in `error` for a file that is not WebM, is damaged, or breaks a bound.
bool ReadWebm(std::vector<uint8_t> bytes, Container& out, std::string& error);

}  // namespace sb::video
