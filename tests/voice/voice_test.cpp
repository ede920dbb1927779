// The voice payload, the Opus codec at voice settings, the jitter buffer and the voice sources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/voice/codec.h"
#include "engine/voice/jitter.h"
#include "engine/voice/source.h"

namespace sb::voice {
namespace {

// Checks the path of a voice frame in stages: encoding, the payload around the packet, the jitter
// buffer that decides what plays next, and the decoder, followed by the sources that supply
// samples. Codec tests use generated speech, while the jitter tests use dummy packets and pass the
// time in as a number, so they never wait for a real clock. A frame is 20 ms, or 960 timestamp
// units. Random input comes from generators with fixed seeds, so a failure can be repeated.
double Rms(const float* x, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += double(x[i]) * x[i];
  return n ? std::sqrt(s / double(n)) : 0;
}

// Real Opus packets of a speaking voice, one per frame (20 ms unless the settings say 10).
std::vector<std::vector<uint8_t>> Encoded(double seconds, EncoderSettings settings = {}) {
  std::vector<float> voice = SpeechLike(seconds, 3);
  VoiceEncoder enc(settings);
  const auto n = static_cast<std::size_t>(enc.frameSamples());
  std::vector<std::vector<uint8_t>> out;
  for (std::size_t i = 0; i + n <= voice.size(); i += n)
    out.push_back(enc.Encode(voice.data() + i));
  return out;
}

TEST(VoicePayload, RoundTripsSequenceTimestampAndPacket) {
  auto packets = Encoded(0.5);
  std::vector<uint8_t> opus;
  // Keeps the last packet that was really sent, since frames left out as silence are empty.
  for (auto& p : packets)
    if (!p.empty()) opus = p;
  ASSERT_FALSE(opus.empty());
  // Values near the top of 16 and 32 bits show that no byte of either field is lost or taken as
  // signed.
  VoicePacket p{0xfffe, 0xfffffff0u, opus};
  std::vector<uint8_t> bytes = EncodePayload(p);
  EXPECT_EQ(bytes.size(), kHeaderBytes + opus.size());
  VoicePacket back = ParsePayload(bytes.data(), bytes.size());
  EXPECT_EQ(back.sequence, 0xfffe);
  EXPECT_EQ(back.timestamp, 0xfffffff0u);
  EXPECT_EQ(back.opus, opus);
}

// Frames of 10 ms are read as well as those of 20 ms, each with its length, and decode whole.
TEST(VoicePayload, FramesOf20And10MsAreReadWithTheirLength) {
  for (int ms : {20, 10}) {
    EncoderSettings es;
    es.frameMs = ms;
    std::vector<uint8_t> opus;
    for (auto& p : Encoded(0.5, es))
      if (!p.empty()) opus = p;
    ASSERT_FALSE(opus.empty()) << ms;
    auto bytes = EncodePayload({7, 4800, opus});
    VoicePacket p = ParsePayload(bytes.data(), bytes.size());
    EXPECT_EQ(p.samples, kSampleRate / 1000 * ms);
    VoiceDecoder dec;
    std::vector<float> out(static_cast<std::size_t>(p.samples));
    EXPECT_TRUE(dec.Decode(p.opus, out.data(), p.samples)) << ms;
    EXPECT_TRUE(dec.Conceal(out.data(), p.samples)) << ms;
  }
}

TEST(VoicePayload, RefusesWhatIsNotOneFrameOfVoice) {
  auto good = EncodePayload({1, 960, Encoded(0.5)[5]});
  // The variants below cut this payload down to a few bytes after the header, so it must be longer
  // than that to begin with.
  ASSERT_GT(good.size(), kHeaderBytes + 2);
  std::vector<uint8_t> wrongVersion = good;
  wrongVersion[0] = 2;
  std::vector<uint8_t> headerOnly(good.begin(), good.begin() + kHeaderBytes);
  std::vector<uint8_t> tooLong = good;
  // One byte over the limit, so the test fails if the bound is off by one.
  tooLong.resize(kHeaderBytes + kMaxOpusBytes + 1, 0);
  // A valid Opus packet of 40 ms (TOC config 11: SILK wideband 40 ms) is not one frame.
  std::vector<uint8_t> fortyMs = good;
  fortyMs.resize(kHeaderBytes + 3);
  fortyMs[kHeaderBytes] = (11 << 3);
  // Code 3 with a frame count of zero is malformed Opus.
  std::vector<uint8_t> badOpus = good;
  badOpus.resize(kHeaderBytes + 2);
  badOpus[kHeaderBytes] = (1 << 3) | 3;
  badOpus[kHeaderBytes + 1] = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* says;
  } cases[] = {{"empty", {}, "too short"},
               {"header only", headerOnly, "too short"},
               {"too long", tooLong, "too long"},
               {"version", wrongVersion, "version 2"},
               {"40 ms", fortyMs, "one 20 ms frame"},
               {"broken Opus", badOpus, "no valid Opus"}};
  for (const Case& c : cases) {
    try {
      ParsePayload(c.bytes.data(), c.bytes.size());
      // Reached only when ParsePayload returns without throwing. An exception of another type is
      // not caught here and fails the test as well.
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const BadVoicePayload& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

// Random bytes, random truncations and bit flips of real payloads: every input is either
// refused with BadVoicePayload or decodes to a full frame of finite samples.
TEST(VoicePayload, RandomInputIsRefusedOrDecodesSafely) {
  auto packets = Encoded(2);
  uint64_t s = 12345;
  auto next = [&] {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return s;
  };
  VoiceDecoder dec;
  std::vector<float> out(kFrameSamples);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> bytes;
    if (i % 2 == 0) {
      bytes.resize(next() % 600);
      for (auto& b : bytes) b = static_cast<uint8_t>(next());
      if (!bytes.empty()) bytes[0] = kPayloadVersion;
    } else {
      const auto& opus = packets[next() % packets.size()];
      bytes = EncodePayload({uint16_t(i), uint32_t(i * 960), opus});
      for (int f = 0; f < 3; ++f) bytes[next() % bytes.size()] ^= uint8_t(1u << (next() % 8));
      if (next() % 4 == 0) bytes.resize(next() % (bytes.size() + 1));
    }
    try {
      VoicePacket p = ParsePayload(bytes.data(), bytes.size());
      ++accepted;
      dec.Decode(p.opus, out.data(), p.samples);
      dec.DecodeFec(p.opus, out.data(), p.samples);
      for (float x : out) ASSERT_TRUE(std::isfinite(x));
    } catch (const BadVoicePayload&) {
      ++refused;
    }
  }
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

TEST(VoiceCodec, SpeechStaysBelowTheVoiceBitrateAndSilenceIsNotSent) {
  std::vector<float> voice = SpeechLike(4, 9);
  std::vector<float> silence(kSampleRate * 2, 0.0f);
  VoiceEncoder enc;
  VoiceDecoder dec;
  std::size_t talkBytes = 0, talkFrames = 0;
  std::vector<float> out(kFrameSamples);
  double inEnergy = 0, outEnergy = 0;
  for (std::size_t i = 0; i + kFrameSamples <= voice.size(); i += kFrameSamples) {
    auto p = enc.Encode(voice.data() + i);
    if (p.empty()) continue;
    talkBytes += p.size();
    ++talkFrames;
    ASSERT_TRUE(dec.Decode(p, out.data()));
    // Adds up the RMS levels of frames that were sent, for input and output alike. Comparing
    // totals instead of samples tolerates the codec's delay, which shifts the output against the
    // input.
    inEnergy += Rms(voice.data() + i, kFrameSamples);
    outEnergy += Rms(out.data(), kFrameSamples);
  }
  ASSERT_GT(talkFrames, 50u);
  // The rate counts the payload header and divides by the time of sent frames only, so pauses do
  // not flatter it. An average of 55 bytes per frame gives 55 * 8 / 0.02 / 1000 = 22 kbit/s; 60
  // bytes would give 24 and fail.
  const double kbps =
      double(talkBytes + talkFrames * kHeaderBytes) * 8 / (talkFrames * 0.02) / 1000;
  EXPECT_LT(kbps, 24.0);
  EXPECT_NEAR(outEnergy / inEnergy, 1.0, 0.25);  // the level survives the codec
  std::size_t sent = 0;
  // The same encoder goes on from speech to silence, as at the end of a sentence. The two seconds
  // make 100 frames, of which fewer than 15 may be sent.
  for (std::size_t i = 0; i + kFrameSamples <= silence.size(); i += kFrameSamples)
    sent += enc.Encode(silence.data() + i).empty() ? 0 : 1;
  // Discontinuous transmission: after the first frames only a refresh every 400 ms or so.
  EXPECT_LT(sent, 15u) << "of " << silence.size() / kFrameSamples;
}

// ---- jitter buffer ----------------------------------------------------------------------

VoicePacket Frame(uint16_t seq, uint32_t ts) {
  return {seq, ts, {0x08}};  // contents do not matter here
}

// Asks for one output frame and keeps only the decision; the packet in the slot is thrown away.
JitterBuffer::Action Step(JitterBuffer& jb, double now) {
  return jb.Next(now).action;
}

TEST(JitterBuffer, HoldsThePlayDelayBackBeforeATalkSpurtPlays) {
  JitterBuffer jb;
  double t = 0;
  int frames = 0;
  // Frames arrive every 20 ms; output is asked for every 20 ms from the first arrival on.
  for (; t < 0.179; t += 0.02) {
    jb.Push(Frame(uint16_t(frames), uint32_t(frames * 960)), t);
    ++frames;
    EXPECT_EQ(Step(jb, t), JitterBuffer::Action::None) << t;
  }
  jb.Push(Frame(uint16_t(frames), uint32_t(frames * 960)), t);
  EXPECT_EQ(jb.bufferedMs(), 200);
  EXPECT_EQ(Step(jb, t), JitterBuffer::Action::Play);
  EXPECT_TRUE(jb.playing());
}

TEST(JitterBuffer, AShortSpurtPlaysOnceItsFirstFrameHasWaited) {
  JitterBuffer jb;
  // Three frames hold just 60 ms and never fill the 200 ms delay. Playback therefore has to start
  // by age: the first frame arrived at 0, so it is due at 0.20 s and not yet at 0.19 s.
  for (int i = 0; i < 3; ++i) jb.Push(Frame(uint16_t(i), uint32_t(i * 960)), 0.02 * i);
  EXPECT_EQ(Step(jb, 0.19), JitterBuffer::Action::None);
  EXPECT_EQ(Step(jb, 0.20), JitterBuffer::Action::Play);
  EXPECT_EQ(Step(jb, 0.22), JitterBuffer::Action::Play);
  EXPECT_EQ(Step(jb, 0.24), JitterBuffer::Action::Play);
  // The end of the spurt: a little concealment fades it out, then nothing.
  EXPECT_EQ(Step(jb, 0.26), JitterBuffer::Action::Conceal);
  EXPECT_EQ(Step(jb, 0.28), JitterBuffer::Action::Conceal);
  EXPECT_EQ(Step(jb, 0.30), JitterBuffer::Action::None);
  EXPECT_FALSE(jb.playing());
}

TEST(JitterBuffer, ReordersMendsALossFromTheNextFrameAndConcealsWhatItCannot) {
  JitterBuffer jb({40, 40, 100});
  // Sent 0..9; 3 is lost (4 mends it), 6 and 7 are lost (6 is concealed, 8 mends 7), 9 comes
  // before 8.
  const int order[] = {0, 1, 2, 4, 5, 9, 8};
  for (int i : order) jb.Push(Frame(uint16_t(i), uint32_t(i * 960)), 0);
  using A = JitterBuffer::Action;
  // A lost frame can be mended only if the one right after it is there. Slot 3 is rebuilt from 4,
  // slot 6 finds 7 missing too and is concealed, and slot 7 is rebuilt from 8.
  const A expect[] = {A::Play, A::Play,    A::Play, A::Fec,  A::Play,
                      A::Play, A::Conceal, A::Fec,  A::Play, A::Play};
  for (int i = 0; i < 10; ++i) {
    // The time stays at 1.0 for all ten calls: once a spurt plays, each call moves on by one frame
    // whatever the clock says.
    JitterBuffer::Slot s = jb.Next(1.0);
    EXPECT_EQ(s.action, expect[i]) << "frame " << i;
    if (s.action == A::Play) {
      EXPECT_EQ(s.packet.sequence, i);
    } else if (s.action == A::Fec) {
      // The slot carries the following packet, which is not used up by this: it plays as itself on
      // the next call.
      EXPECT_EQ(s.packet.sequence, i + 1);
    }
  }
  EXPECT_EQ(jb.stats().fec, 2u);
  EXPECT_EQ(jb.stats().concealed, 1u);
}

TEST(JitterBuffer, DropsLateAndDuplicateFramesAndStaysBounded) {
  // The third number caps the packets held, here at 10.
  JitterBuffer jb({40, 40, 10});
  for (int i = 0; i < 4; ++i) jb.Push(Frame(uint16_t(i), uint32_t(i * 960)), 0);
  // Frame 1 is still waiting in the buffer, so this copy counts as a duplicate and not as late.
  jb.Push(Frame(1, 960), 0);
  EXPECT_EQ(jb.stats().duplicate, 1u);
  EXPECT_EQ(Step(jb, 1), JitterBuffer::Action::Play);
  EXPECT_EQ(Step(jb, 1), JitterBuffer::Action::Play);
  jb.Push(Frame(0, 0), 1);  // its time has passed
  EXPECT_EQ(jb.stats().late, 1u);
  // Frames 2 and 3 are still held, so these 36 would make 38 against a cap of 10.
  for (int i = 4; i < 40; ++i) jb.Push(Frame(uint16_t(i), uint32_t(i * 960)), 1);
  EXPECT_EQ(jb.packets(), 10u);
  EXPECT_GT(jb.stats().overflow, 0u);
}

TEST(JitterBuffer, SilenceLeftOutByTheSenderEndsTheSpurtWithoutConcealment) {
  JitterBuffer jb({40, 40, 100});
  jb.Push(Frame(0, 0), 0);
  jb.Push(Frame(1, 960), 0);
  // One second of silence was not sent: the next frame has the next sequence number.
  jb.Push(Frame(2, 960 * 52), 1.0);
  EXPECT_EQ(Step(jb, 0.04), JitterBuffer::Action::Play);
  EXPECT_EQ(Step(jb, 0.06), JitterBuffer::Action::Play);
  EXPECT_EQ(Step(jb, 1.0), JitterBuffer::Action::None);  // held back again, not concealed
  // The new spurt waits out the 40 ms delay from its own arrival at 1.0 s.
  EXPECT_EQ(Step(jb, 1.04), JitterBuffer::Action::Play);
  EXPECT_EQ(jb.stats().concealed, 0u);
  EXPECT_EQ(jb.stats().spurts, 2u);
}

TEST(JitterBuffer, ASteadyNetworkBringsTheDelayDownAndJitterKeepsItUp) {
  struct Case {
    double jitter;  // seconds of random extra delay per frame
    int atMost, atLeast;
  } cases[] = {{0.0, 20, 20}, {0.05, 200, 60}};
  for (const Case& c : cases) {
    JitterBuffer jb;
    uint64_t s = 7;
    for (int i = 0; i < 300; ++i) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      const double extra = c.jitter * double(s % 1000) / 1000.0;
      jb.Push(Frame(uint16_t(i), uint32_t(i * 960)), 0.02 * i + extra);
      jb.Next(0.02 * i);
    }
    EXPECT_LE(jb.targetDelayMs(), c.atMost) << c.jitter;
    EXPECT_GE(jb.targetDelayMs(), c.atLeast) << c.jitter;
  }
}

// After two steady seconds (frames 100 ms after their capture), a talk spurt starts one
// target after the least delay seen: a first frame that came late has spent that much of its
// wait on the way; the output's lead, when it is more than a frame, is held on top.
TEST(JitterBuffer, ASpurtStartsOneTargetAfterTheLeastDelayAndCoversTheOutputsLead) {
  struct Case {
    double late;         // seconds the spurt's first frame comes after the least delay
    int leadMs;          // the output's lead
    int target;          // ms
    double startsAfter;  // seconds after the first frame's arrival
  } cases[] = {{0, 0, 20, 0.02}, {0.01, 0, 20, 0.01}, {0.03, 0, 20, 0}, {0, 35, 35, 0.035}};
  for (const Case& c : cases) {
    JitterBuffer jb;
    jb.SetOutputLeadMs(c.leadMs);
    int n = 0;
    for (; n < 100; ++n) {
      jb.Push(Frame(uint16_t(n), uint32_t(n * 960)), 0.02 * n + 0.1);
      jb.Next(0.02 * n + 0.1);
    }
    while (jb.Next(3).action != JitterBuffer::Action::None) {
    }
    ASSERT_FALSE(jb.playing());
    EXPECT_EQ(jb.targetDelayMs(), c.target) << c.late;
    // One second of silence left out, then the next spurt.
    const uint32_t ts = uint32_t((n + 50) * 960);
    const double arrival = 0.02 * (n + 50) + 0.1 + c.late;
    jb.Push(Frame(uint16_t(n), ts), arrival);
    if (c.startsAfter > 0) {
      EXPECT_EQ(Step(jb, arrival + c.startsAfter - 0.001), JitterBuffer::Action::None) << c.late;
    }
    EXPECT_EQ(Step(jb, arrival + c.startsAfter), JitterBuffer::Action::Play) << c.late;
  }
}

// A speaker of 10 ms frames: one plays per 10 ms, the steady hold comes down to that one frame,
// and frames of another length start the stream afresh.
TEST(JitterBuffer, TenMsFramesPlayAtTheirOwnPaceAndAChangeOfLengthRestarts) {
  JitterBuffer jb;
  int played = 0;
  for (int i = 0; i < 100; ++i) {
    VoicePacket p = Frame(uint16_t(i), uint32_t(i * 480));
    p.samples = 480;
    jb.Push(std::move(p), 0.01 * i);
    JitterBuffer::Slot s = jb.Next(0.01 * i);
    if (s.action == JitterBuffer::Action::None) continue;
    EXPECT_EQ(s.samples, 480);
    if (s.action == JitterBuffer::Action::Play) ++played;
  }
  EXPECT_GT(played, 70);
  EXPECT_EQ(jb.frameSamples(), 480);
  EXPECT_EQ(jb.targetDelayMs(), 10);
  jb.Push(Frame(100, 100 * 480), 1.0);  // 20 ms from here on
  EXPECT_EQ(jb.packets(), 1u);
  EXPECT_FALSE(jb.playing());
  EXPECT_EQ(jb.frameSamples(), 960);
}

TEST(JitterBuffer, TimestampsWrapAndAForeignClockRestarts) {
  JitterBuffer jb({40, 40, 100});
  // Unsigned arithmetic takes the third frame's timestamp to 959. The 60 ms expected below come
  // out only if timestamps are compared by their wrapped difference.
  const uint32_t start = 0xffffffffu - 960;
  jb.Push(Frame(0, start), 0);
  jb.Push(Frame(1, start + 960), 0);  // wraps past zero
  jb.Push(Frame(2, start + 1920), 0);
  EXPECT_EQ(jb.bufferedMs(), 60);
  EXPECT_EQ(Step(jb, 1), JitterBuffer::Action::Play);
  EXPECT_EQ(Step(jb, 1), JitterBuffer::Action::Play);
  // Both numbers are far from what was expected, so frame 2, still waiting, is discarded. Only the
  // new frame remains, and it has to be held back like the start of any spurt.
  jb.Push(Frame(500, 123456789), 1);  // the sender restarted
  EXPECT_EQ(jb.packets(), 1u);
  EXPECT_FALSE(jb.playing());
}

// ---- sources ----------------------------------------------------------------------------

std::vector<uint8_t> Wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                         const std::vector<uint8_t>& data) {
  std::vector<uint8_t> w;
  auto put = [&](const void* p, std::size_t n) {
    // Copies numbers in the byte order of the machine, which matches the little-endian WAV format
    // on little-endian hosts.
    w.insert(w.end(), (const uint8_t*)p, (const uint8_t*)p + n);
  };
  auto u32 = [&](uint32_t v) { put(&v, 4); };
  auto u16 = [&](uint16_t v) { put(&v, 2); };
  put("RIFF", 4);
  // The size field leaves out its own chunk header: 4 bytes for WAVE, 24 for the format chunk and
  // 8 for the data header make 36.
  u32(uint32_t(36 + data.size()));
  put("WAVE", 4);
  put("fmt ", 4);
  u32(16);
  u16(format);
  u16(channels);
  u32(rate);
  // Derived from the arguments, so even a refused format has consistent fields: 24000 * 2 * 16 / 8
  // = 96000 bytes per second.
  u32(rate * channels * bits / 8);
  u16(uint16_t(channels * bits / 8));
  u16(bits);
  put("data", 4);
  u32(uint32_t(data.size()));
  put(data.data(), data.size());
  return w;
}

TEST(VoiceSources, WavFilesAreReadAsMonoAt48kHzOrRefusedWithTheReason) {
  std::vector<uint8_t> pcm;
  for (int i = 0; i < 24000; ++i) {  // half a second of stereo at 24 kHz: left +0.5, right 0
    int16_t l = 16384, r = 0;
    pcm.insert(pcm.end(), (uint8_t*)&l, (uint8_t*)&l + 2);
    pcm.insert(pcm.end(), (uint8_t*)&r, (uint8_t*)&r + 2);
  }
  auto ok = Wav(1, 2, 24000, 16, pcm);
  std::vector<float> mono = ParseWav(ok.data(), ok.size());
  // Doubling the rate turns 24000 sample pairs into about 48000 mono samples. Mixing averages the
  // channels: 16384 is 0.5 of full scale, and (0.5 + 0) / 2 gives 0.25.
  EXPECT_NEAR(double(mono.size()), 48000, 2);
  EXPECT_NEAR(mono[1000], 0.25f, 1e-3);
  struct Case {
    std::vector<uint8_t> bytes;
    const char* says;
  } cases[] = {{{'R', 'I', 'F', 'F'}, "no RIFF/WAVE header"},
               {Wav(1, 2, 24000, 8, pcm), "16-bit PCM or 32-bit float"},
               {Wav(1, 6, 24000, 16, pcm), "6 channels"},
               {Wav(1, 1, 500, 16, pcm), "500 Hz"},
               {std::vector<uint8_t>(ok.begin(), ok.end() - 100), "runs past the end"}};
  // In the last case the header still promises the full data size although the final 100 bytes are
  // gone.
  for (const Case& c : cases) {
    try {
      ParseWav(c.bytes.data(), c.bytes.size());
      ADD_FAILURE() << c.says;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(VoiceSources, APlayedSignalKeepsThePaceOfTimeAndLoops) {
  SignalSource s({0.1f, 0.2f, 0.3f}, true, "three");
  std::vector<float> out;
  s.Read(1.0 / 48000 * 2.5, out);  // 2.5 samples' time: 2 now, the half carried
  // The carried half makes this 3 samples, so out holds 0.1, 0.2, 0.3, 0.1, 0.2. Rounding each
  // read down by itself would give 4 and fall behind the clock.
  s.Read(1.0 / 48000 * 2.5, out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_FLOAT_EQ(out[3], 0.1f);  // looped
  SignalSource once({0.5f}, false, "one");
  // Read appends to the vector, so the earlier samples have to go first.
  out.clear();
  once.Read(3.0 / 48000, out);
  // A signal that does not loop is followed by zeros, so the reader still gets as many samples as
  // time has passed.
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0, 0}));
}

}  // namespace
}  // namespace sb::voice
