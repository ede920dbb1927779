// Audio sources headless and through OpenAL Soft: loopback mixing and the wave-file device.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/audio/openal.h"
#include "platform/audio.h"
#include "platform/render.h"

namespace sb {
namespace {

// OpenAL reads its configuration once, at its first use: point it at a wave-file device
// before any test runs, so that the default device writes to a file we can read.
std::filesystem::path WaveFile() {
  static const std::filesystem::path file = [] {
    auto dir = std::filesystem::temp_directory_path() / ("sb-audio-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "alsoft.conf")
        << "[general]\ndrivers = wave\n[wave]\nfile = " << (dir / "out.wav").string() << "\n";
    setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    return dir / "out.wav";
  }();
  return file;
}
const auto kWaveFileSetUp = WaveFile();

double Rms(const std::vector<float>& stereo, int channel, std::size_t from = 0,
           std::size_t to = SIZE_MAX) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = from * 2 + channel; i < std::min(stereo.size(), to * 2); i += 2) {
    sum += double(stereo[i]) * stereo[i];
    ++n;
  }
  return n ? std::sqrt(sum / n) : 0;
}

struct Scene {
  World world{WorldOptions{.name = "audio", .echoLog = false, .captureLog = true}};
  Camera* camera = nullptr;
  Scene() {
    GameObject& cam = world.CreateObject("Main Camera");
    cam.SetTag("MainCamera");
    camera = &cam.AddComponent<Camera>();
  }
  AudioSource& Source(Vec3 at, AudioClipRef clip) {
    GameObject& o = world.CreateObject("Source");
    o.transform().SetPosition(at);
    auto& s = o.AddComponent<AudioSource>();
    s.clip = std::move(clip);
    return s;
  }
};

TEST(AudioSource, PlayStopOneShotAndLengthFollowTheClip) {
  Scene sc;
  auto clip = synth::Tone(440, 0.5, 0.5f);
  EXPECT_DOUBLE_EQ(clip->length(), 0.5);
  AudioSource& s = sc.Source({}, clip);
  sc.world.Step(0.02);
  EXPECT_FALSE(s.isPlaying());
  s.Play();
  EXPECT_TRUE(s.isPlaying());
  for (int i = 0; i < 10; ++i) sc.world.Step(0.02);
  EXPECT_NEAR(s.time(), 0.2, 1e-6);
  s.Play();  // from the start again
  EXPECT_DOUBLE_EQ(s.time(), 0);
  for (int i = 0; i < 26; ++i) sc.world.Step(0.02);
  EXPECT_FALSE(s.isPlaying()) << "a 0.5 s clip has ended after 0.52 s";
  // Looping keeps playing and wraps.
  s.loop = true;
  s.Play();
  for (int i = 0; i < 30; ++i) sc.world.Step(0.02);
  EXPECT_TRUE(s.isPlaying());
  EXPECT_NEAR(s.time(), 0.1, 1e-6);
  s.Stop();
  EXPECT_FALSE(s.isPlaying());
  // One-shots play on top, do not count as playing, and are not cut by Stop.
  s.PlayOneShot(synth::Chime(), 0.5f);
  EXPECT_FALSE(s.isPlaying());
  ASSERT_EQ(s.oneShots().size(), 1u);
  s.Stop();
  EXPECT_EQ(s.oneShots().size(), 1u);
  for (int i = 0; i < 50; ++i) sc.world.Step(0.02);
  EXPECT_TRUE(s.oneShots().empty()) << "the 0.9 s chime is over after 1 s";
  // Playing without a clip, or an empty clip, plays nothing.
  s.clip = nullptr;
  s.Play();
  EXPECT_FALSE(s.isPlaying());
  s.PlayOneShot(std::make_shared<AudioClip>());
  EXPECT_TRUE(s.oneShots().empty());
  // Sound runs in real time: a slowed game clock does not slow it.
  s.clip = clip;
  s.loop = false;
  sc.world.time().SetTimeScale(0.1f);
  s.Play();
  for (int i = 0; i < 10; ++i) sc.world.Step(0.02);
  EXPECT_NEAR(s.time(), 0.2, 1e-6);
  // Volume set through SetVolume stays in 0..1.
  s.SetVolume(3);
  EXPECT_EQ(s.volume, 1);
  s.SetVolume(-1);
  EXPECT_EQ(s.volume, 0);
}

TEST(AudioSource, ASilentOrPausedSourceGoesOnWhereItWasWhenToldTo) {
  Scene sc;
  AudioSource& s = sc.Source({}, synth::Tone(330, 2, 0.3f));
  for (int i = 0; i < 20; ++i) sc.world.Step(0.02);  // silent: nothing to advance
  s.Play();
  for (int i = 0; i < 5; ++i) sc.world.Step(0.02);
  EXPECT_NEAR(s.time(), 0.1, 1e-6);
  s.Pause();
  for (int i = 0; i < 20; ++i) sc.world.Step(0.02);
  EXPECT_NEAR(s.time(), 0.1, 1e-6) << "paused";
  s.UnPause();
  for (int i = 0; i < 5; ++i) sc.world.Step(0.02);
  EXPECT_NEAR(s.time(), 0.2, 1e-6) << "unpaused after a rest";
  s.Stop();
  for (int i = 0; i < 20; ++i) sc.world.Step(0.02);
  s.PlayOneShot(synth::Chime());
  sc.world.Step(0.02);
  ASSERT_EQ(s.oneShots().size(), 1u);
  EXPECT_NEAR(s.oneShots()[0].position, 0.02, 1e-6) << "a one-shot after a rest";
}

TEST(AudioSource, DisablingTheObjectStopsItsSound) {
  Scene sc;
  AudioSource& s = sc.Source({}, synth::Tone(220, 1, 0.3f));
  s.Play();
  s.PlayOneShot(synth::Chime());
  s.gameObject().SetActive(false);
  EXPECT_FALSE(s.isPlaying());
  EXPECT_TRUE(s.oneShots().empty());
}

TEST(Synth, ClipsAreAudibleBoundedAndRepeatable) {
  struct Case {
    const char* name;
    AudioClipRef clip;
    double minSeconds, maxSeconds;
  } cases[] = {{"wind", synth::Wind(3, 1), 2.5, 3.0},
               {"footstep", synth::Footstep(1), 0.1, 0.5},
               {"growl", synth::Growl(1), 0.8, 2.0},
               {"shot", synth::Shot(), 0.2, 1.0},
               {"chime", synth::Chime(), 0.3, 1.5}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(c.clip->length(), c.minSeconds);
    EXPECT_LE(c.clip->length(), c.maxSeconds);
    float peak = 0;
    double sum = 0;
    for (float v : c.clip->samples) {
      peak = std::max(peak, std::abs(v));
      sum += double(v) * v;
    }
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(std::sqrt(sum / c.clip->samples.size()), 0.02) << "too quiet to hear";
  }
  EXPECT_EQ(synth::Footstep(3)->samples, synth::Footstep(3)->samples);
  EXPECT_NE(synth::Footstep(3)->samples, synth::Footstep(4)->samples);
  // The wind loops: its last sample leads smoothly into its first.
  auto wind = synth::Wind(2, 5);
  EXPECT_LT(std::abs(wind->samples.back() - wind->samples.front()), 0.05f);
}

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    al_ = AlAudio::Attach(sc_.world, {.mode = AlOptions::Mode::Loopback, .loopbackRate = 44100},
                          error);
    if (!al_) GTEST_SKIP() << error;
  }
  std::vector<float> Mix(double seconds) {
    sc_.world.Step(0.02);  // the frame syncs the device
    std::vector<float> out;
    al_->RenderLoopback(int(seconds * 44100), out);
    return out;
  }
  // The left channel's level once gain changes (which OpenAL ramps) have settled.
  double Level() { return Rms(Mix(0.3), 0, 4410); }
  Scene sc_;
  AlAudio* al_ = nullptr;
};

TEST_F(Loopback, ASourceToTheLeftSoundsInTheLeftChannel) {
  AudioSource& s = sc_.Source({-3, 0, 0}, synth::Tone(440, 1, 0.5f));
  s.Play();
  auto out = Mix(0.2);
  EXPECT_GT(Rms(out, 0), 0.05);
  EXPECT_GT(Rms(out, 0), Rms(out, 1) * 2) << "left " << Rms(out, 0) << " right " << Rms(out, 1);
  // Turn the listener around: the source is now on the right.
  sc_.camera->transform().SetEulerAngles({0, 180, 0});
  out = Mix(0.2);
  EXPECT_GT(Rms(out, 1), Rms(out, 0) * 2);
}

TEST_F(Loopback, VolumeDistanceStopAndOneShotsShapeTheMix) {
  auto tone = synth::Tone(330, 2, 0.5f);
  AudioSource& s = sc_.Source({0, 0, 1}, tone);
  s.minDistance = 1;
  s.maxDistance = 50;
  s.Play();
  const double full = Level();
  s.volume = 0.5f;
  const double half = Level();
  EXPECT_NEAR(half / full, 0.5, 0.05);
  s.volume = 1;
  s.transform().SetPosition({0, 0, 40});
  const double far = Level();
  EXPECT_LT(far, full * 0.5) << "farther away is quieter";
  s.Stop();
  EXPECT_LT(Level(), 1e-4);
  s.transform().SetPosition({0, 0, 1});
  s.PlayOneShot(tone, 1);
  EXPECT_GT(Level(), full * 0.5) << "a one-shot sounds while the source is stopped";
  EXPECT_EQ(al_->voiceCount(), 2);
  // A flat (2D) source ignores distance.
  s.Stop();
  AudioSource& flat = sc_.Source({0, 0, 45}, tone);
  flat.spatialBlend = 0;
  flat.Play();
  sc_.world.Destroy(s.gameObject());
  sc_.world.Step(0.02);
  std::vector<float> out;
  al_->RenderLoopback(4410, out);  // let the one-shot's tail go
  out = Mix(0.2);
  EXPECT_GT(Rms(out, 0), full * 0.5);
}

// A voice stream counts what is queued and not yet mixed in samples, across its buffers and
// into the middle of one, and nothing once it ran dry; a loopback output mixes no period of
// its own.
TEST_F(Loopback, AStreamCountsTheSamplesNotYetPlayed) {
  EXPECT_EQ(al_->mixPeriod(), 0.0);
  const uint32_t id = al_->OpenStream();
  ASSERT_NE(id, 0u);
  std::vector<float> frame(960, 0.25f), out;
  al_->QueueStream(id, frame.data(), frame.size(), 44100);
  al_->QueueStream(id, frame.data(), frame.size(), 44100);
  EXPECT_EQ(al_->StreamPendingSamples(id), 1920u);
  struct Step {
    int mix;
    std::size_t pending;
  } steps[] = {{480, 1440}, {960, 480}, {480, 0}, {441, 0}};
  for (const Step& st : steps) {
    al_->RenderLoopback(st.mix, out);
    EXPECT_EQ(al_->StreamPendingSamples(id), st.pending) << "after " << st.mix;
  }
  EXPECT_EQ(al_->StreamPendingSamples(id + 1), 0u);  // no such stream
  al_->CloseStream(id);
}

TEST(WaveDevice, WritesWhatThePlayedClipsSound) {
  const auto file = WaveFile();
  {
    Scene sc;
    std::string error;
    AlAudio* al = AlAudio::Attach(sc.world, {}, error);
    if (!al) GTEST_SKIP() << "no wave device: " << error;
    sc.Source({0, 0, 1}, synth::Chime()).Play();
    sc.world.Step(0.02);
    // The wave writer mixes in real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }  // closing the device finishes the file
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 44u);
  ASSERT_EQ(std::string(bytes.data(), 4), "RIFF");
  ASSERT_EQ(std::string(bytes.data() + 8, 4), "WAVE");
  // Find the data chunk and measure its level (16-bit or float, whatever the device chose).
  std::size_t pos = 12;
  uint16_t format = 0, bits = 0;
  double sumSq = 0;
  std::size_t count = 0;
  while (pos + 8 <= bytes.size()) {
    std::string id(bytes.data() + pos, 4);
    uint32_t len;
    std::memcpy(&len, bytes.data() + pos + 4, 4);
    const char* body = bytes.data() + pos + 8;
    std::size_t avail = std::min<std::size_t>(len, bytes.size() - pos - 8);
    if (id == "fmt ") {
      std::memcpy(&format, body, 2);
      std::memcpy(&bits, body + 14, 2);
    } else if (id == "data") {
      for (std::size_t i = 0; i + bits / 8 <= avail; i += bits / 8) {
        double v = 0;
        if (bits == 16) {
          int16_t x;
          std::memcpy(&x, body + i, 2);
          v = x / 32768.0;
        } else if (bits == 32) {
          float x;
          std::memcpy(&x, body + i, 4);
          v = x;
        } else if (bits == 8) {
          v = (static_cast<unsigned char>(body[i]) - 128) / 128.0;
        }
        sumSq += v * v;
        ++count;
      }
      break;
    }
    pos += 8 + len + (len & 1);
  }
  ASSERT_GT(count, 1000u) << "the file holds no samples";
  EXPECT_GT(std::sqrt(sumSq / count), 0.01) << "the chime is not in the file";
  std::filesystem::remove_all(file.parent_path());
}

}  // namespace
}  // namespace sb
