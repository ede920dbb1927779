// Fuzz target: a stream of voice payloads as a client receives them (each prefixed by one
// length byte and one byte of arrival delay) goes through the payload parser, the jitter
// buffer and the decoder. Nothing may crash, hang or read out of bounds; every decoded frame
// is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/voice/codec.h"
#include "engine/voice/jitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sb::voice;
  JitterBuffer jb;
  VoiceDecoder dec;
  std::vector<float> out(kFrameSamples);
  double now = 0;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t len = data[at];
    now += data[at + 1] / 1000.0;
    at += 2;
    if (len > size - at) break;
    try {
      jb.Push(ParsePayload(data + at, len), now);
    } catch (const BadVoicePayload&) {
    }
    at += len;
    for (int guard = 0; guard < 4; ++guard) {
      JitterBuffer::Slot s = jb.Next(now);
      bool ok = true;
      if (s.action == JitterBuffer::Action::Play || s.action == JitterBuffer::Action::Skip)
        ok = dec.Decode(s.packet.opus, out.data(), s.samples);
      else if (s.action == JitterBuffer::Action::Fec)
        ok = dec.DecodeFec(s.packet.opus, out.data(), s.samples);
      else if (s.action == JitterBuffer::Action::Conceal)
        ok = dec.Conceal(out.data(), s.samples);
      if (s.action != JitterBuffer::Action::None && ok)
        for (float x : out)
          if (!std::isfinite(x)) std::abort();
      if (s.action != JitterBuffer::Action::Skip) break;
    }
  }
  return 0;
}
