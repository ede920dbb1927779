// Clips written and read back, damaged clips refused, and the video player on the shipped intro.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/video/clip_writer.h"
#include "engine/video/webm_video.h"
#include "platform/audio.h"
#include "platform/ui.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

// Writes small clips with known colours and a known tone, reads them back through the decoder, and
// then runs a video player inside a world that is stepped by hand. Decoding happens on its own
// thread, so the tests poll with a sleep and a bounded number of tries instead of expecting a
// result at once. Tests that need files declare the temporary folder first; C++ destroys locals in
// reverse order, so the folder is removed only after the decoder, streams and worlds that read
// from it are gone.
struct TempDir {
  fs::path path;
  TempDir() {
    // The clock count keeps folders apart when several tests of one run, which share the same
    // random seed, each make their own.
    path = fs::temp_directory_path() /
           ("sb-video-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// A small clip: picture k is one flat colour of the table, a 440 Hz tone plays throughout.
const uint8_t kColours[4][3] = {{220, 40, 40}, {40, 200, 60}, {40, 60, 220}, {230, 230, 230}};
// Eight pictures at 10 per second make a clip of 0.8 s. With four colours, pictures 4 to 7 repeat
// the colours of 0 to 3.
constexpr int kW = 64, kH = 48, kFps = 10, kPictures = 8;

// Returns the writer's state besides recording a failure, so that callers can wrap it in
// ASSERT_TRUE and stop before they open a clip that was not written.
bool WriteTestClip(const fs::path& file, bool withSound = true) {
  video::ClipWriter::Options o;
  o.width = kW;
  o.height = kH;
  o.fps = kFps;
  o.videoKbps = 400;
  video::ClipWriter w(o);
  std::vector<uint8_t> rgba(kW * kH * 4);
  for (int k = 0; k < kPictures; ++k) {
    for (int i = 0; i < kW * kH; ++i)
      for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = kColours[k % 4][c];
    w.AddPicture(rgba.data());
  }
  if (withSound) {
    // Multiplying before dividing keeps the integer arithmetic exact: 48000 * 8 / 10 is 38400
    // samples per channel, doubled for interleaved stereo. AddSound is given the count per
    // channel, hence size() / 2.
    std::vector<float> pcm(48000 * kPictures / kFps * 2);
    for (std::size_t i = 0; i < pcm.size() / 2; ++i)
      pcm[i * 2] = pcm[i * 2 + 1] = 0.5f * std::sin(2 * 3.14159265 * 440 * double(i) / 48000);
    w.AddSound(pcm.data(), pcm.size() / 2);
  }
  EXPECT_TRUE(w.Finish(file)) << w.error();
  return w.ok();
}

// Gives the opening thread at least 5 s (500 waits of 10 ms). On a timeout it returns Opening,
// which makes the caller's comparison with Ready fail.
VideoStream::Status WaitOpened(VideoStream& s) {
  for (int i = 0; i < 500 && s.status() == VideoStream::Status::Opening; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return s.status();
}

TEST(Clips, WrittenPicturesAndSoundComeBackInOrderAndOnTime) {
  TempDir dir;
  ASSERT_TRUE(WriteTestClip(dir.path / "test.webm"));
  WebmVideo decoder(dir.path);
  std::string error;
  auto s = decoder.Open("test.webm", error);
  ASSERT_TRUE(s) << error;
  ASSERT_EQ(WaitOpened(*s), VideoStream::Status::Ready) << s->error();
  EXPECT_NEAR(s->length(), double(kPictures) / kFps, 0.02);
  // The sound: mono, 48 kHz, the clip's length, a 440 Hz tone (counted by its rising edges).
  AudioClipRef sound = s->sound();
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->frequency, 48000);
  EXPECT_NEAR(sound->length(), double(kPictures) / kFps, 0.03);
  int rising = 0;
  // The window from 4800 to 24000 is 19200 samples or 0.4 s, which holds 440 * 0.4 = 176 periods.
  // It leaves out the first 0.1 s, and the margin of 3 allows for a period cut at either edge.
  for (std::size_t i = 4800; i + 1 < 24000; ++i)
    rising += sound->samples[i] < 0 && sound->samples[i + 1] >= 0;
  EXPECT_NEAR(rising, 176, 3) << "0.4 s of 440 Hz";

  // Each picture is due at its own time, in its own colour; a late reader gets the newest.
  Texture frame;
  // Visits 0, 1, 2, 4, 5, 6, 7. Picture 3 is passed over on purpose: at 0.41 s both 3 and 4 are
  // due, and the reader must get the red of 4, not the light grey of 3.
  for (int k = 0; k < kPictures; k += (k == 2 ? 2 : 1)) {
    // Asking 10 ms after the due time keeps rounding from hiding the picture, while the next one
    // is still 90 ms away.
    const double t = double(k) / kFps + 0.01;
    bool got = false;
    for (int i = 0; i < 300 && !got; ++i) {
      got = s->TakeFrame(t, frame);
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(got) << "picture " << k;
    ASSERT_EQ(frame.width, kW);
    ASSERT_EQ(frame.height, kH);
    // The centre pixel, at byte (24 * 64 + 32) * 4 = 6272. The tolerance of 12 per channel leaves
    // room for what lossy coding and colour conversion change.
    const uint8_t* p = &frame.rgba[(kH / 2 * kW + kW / 2) * 4];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], kColours[k % 4][c], 12) << "picture " << k;
    EXPECT_FALSE(s->TakeFrame(t, frame)) << "nothing new is due at the same time";
  }
  // The last picture is due at 0.7 s and lasts 0.1 s, so the clip is unfinished at 0.71 s and
  // finished at 0.81 s.
  EXPECT_FALSE(s->Finished(double(kPictures - 1) / kFps + 0.01)) << "the last picture still shows";
  EXPECT_TRUE(s->Finished(double(kPictures) / kFps + 0.01));
}

TEST(Clips, DamagedMissingAndForbiddenClipsAreRefusedWithTheReason) {
  TempDir dir;
  ASSERT_TRUE(WriteTestClip(dir.path / "good.webm"));
  std::ifstream in(dir.path / "good.webm", std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  auto write = [&](const char* name, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before a decoder opens it.
    std::ofstream(dir.path / name, std::ios::binary) << content;
  };
  write("half.webm", bytes.substr(0, bytes.size() / 2));
  write("text.webm", "this is not a clip");
  // Keeps the real first four bytes, so a check of the file's opening signature alone cannot turn
  // this one down. The rest is a fixed pattern and thus the same in each run.
  std::string garbage = bytes.substr(0, 4);
  for (int i = 0; i < 5000; ++i) garbage += char(i * 7919 % 251);
  write("garbage.webm", garbage);
  // Pictures past the header's end turn to noise: the picture decoder refuses them.
  std::string noisy = bytes;
  for (std::size_t i = noisy.size() / 3; i < noisy.size(); i += 3) noisy[i] = char(noisy[i] ^ 0x5A);
  write("noisy.webm", noisy);

  WebmVideo decoder(dir.path);
  // A row with opening set must be refused by Open itself, which then returns no stream. The other
  // rows must yield a stream that reaches Failed later.
  struct Case {
    const char* url;
    const char* opening;   // refused at once, with this in the reason
    const char* decoding;  // or refused on the thread
  } cases[] = {
      {"missing.webm", "there is no clip", nullptr},
      {"../good.webm", "below the media folder", nullptr},
      {"/etc/passwd", "below the media folder", nullptr},
      {"https://example.org/intro.webm", "below the media folder", nullptr},
      {"", "below the media folder", nullptr},
      {"text.webm", nullptr, "not a WebM file"},
      {"half.webm", nullptr, ""},
      {"garbage.webm", nullptr, ""},
      {"noisy.webm", nullptr, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    auto s = decoder.Open(c.url, error);
    if (c.opening) {
      EXPECT_FALSE(s) << c.url;
      EXPECT_NE(error.find(c.opening), std::string::npos) << c.url << ": " << error;
      continue;
    }
    ASSERT_TRUE(s) << c.url << ": " << error;
    // A damaged clip fails while opening or, at the latest, while its pictures decode.
    Texture frame;
    for (int i = 0; i < 400 && s->status() != VideoStream::Status::Failed; ++i) {
      // A time far beyond the clip makes any decoded picture due, so the loop keeps taking
      // pictures and the decoder can reach damage that lies deep in the file.
      s->TakeFrame(1e9, frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(s->status(), VideoStream::Status::Failed) << c.url;
    EXPECT_FALSE(s->error().empty()) << c.url;
    EXPECT_NE(s->error().find(c.decoding), std::string::npos) << c.url << ": " << s->error();
  }
}

// Members are initialised in the order they are declared: the world must exist before Make adds
// the player to it, and the player before the sound source joins its object. The listener captures
// this, so a rig has to stay where it was built.
struct PlayerRig {
  World world{WorldOptions{.name = "video", .echoLog = false, .captureLog = true}};
  VideoPlayer& player;
  AudioSource& source;
  int ends = 0;
  PlayerRig() : player(Make()), source(player.gameObject().AddComponent<AudioSource>()) {
    player.audioSource = &source;
    player.loopPointReached.AddListener([this](VideoPlayer&) { ++ends; });
  }
  VideoPlayer& Make() { return world.CreateObject("introObj").AddComponent<VideoPlayer>(); }
  std::size_t Errors() { return world.log().ErrorCount(); }
  // Until the clip shows its first picture, within 20 s of real time (sanitizer builds are slow).
  bool WaitPrepared() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!player.isPrepared() && std::chrono::steady_clock::now() < end) {
      // A step of zero lets the player notice the decoder's progress without advancing game time,
      // so waiting does not eat into the clip.
      world.Step(0.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return player.isPrepared();
  }
  // Real time passes as the frames do, so that the decoder's thread keeps up as in the game.
  void Frames(int n, double dt = 0.02) {
    for (int i = 0; i < n; ++i) {
      world.Step(dt);
      std::this_thread::sleep_for(std::chrono::duration<double>(dt / 4));
    }
  }
};

TEST(VideoPlayer, TheShippedIntroPlaysItsPicturesAndSoundToItsEndOnce) {
  PlayerRig r;
  WebmVideo::Install(r.world, SB_MEDIA_DIR);
  r.player.url = "intro.webm";
  r.player.Play();
  EXPECT_TRUE(r.player.isPlaying());
  ASSERT_TRUE(r.WaitPrepared()) << "opened within the time";
  EXPECT_NEAR(r.player.length(), 8.0, 0.05);
  ASSERT_TRUE(r.source.clip);
  EXPECT_NEAR(r.source.clip->length(), 8.0, 0.05);
  EXPECT_TRUE(r.source.isPlaying()) << "the sound starts with the first picture";
  r.Frames(100);  // two seconds in: the valley, not a blank card
  TextureRef f = r.player.texture();
  ASSERT_EQ(f->width, 640);
  ASSERT_EQ(f->height, 360);
  int lo = 255, hi = 0;
  // Looks at the red byte of one pixel in 97. As 97 does not divide the width of 640, the samples
  // spread over the columns instead of running down a few of them.
  for (std::size_t i = 0; i < f->rgba.size(); i += 4 * 97)
    lo = std::min<int>(lo, f->rgba[i]), hi = std::max<int>(hi, f->rgba[i]);
  EXPECT_GT(hi - lo, 80) << "the picture has content";
  const uint64_t version = f->version;
  r.Frames(5);
  EXPECT_GT(r.player.texture()->version, version) << "new pictures keep coming";
  EXPECT_EQ(r.ends, 0);
  // Brings the total to 405 frames or 8.1 s, just past the clip's 8 s.
  r.Frames(300);
  // The end comes once every picture was shown (later, where the decoder falls behind).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (r.player.isPlaying() && std::chrono::steady_clock::now() < end) r.Frames(1);
  EXPECT_FALSE(r.player.isPlaying());
  EXPECT_EQ(r.ends, 1);
  EXPECT_FALSE(r.source.isPlaying());
  EXPECT_EQ(r.Errors(), 0u);
  // Further frames after the end must not report it again.
  r.Frames(20);
  EXPECT_EQ(r.ends, 1);
}

TEST(VideoPlayer, AClipThatCannotPlayEndsOnTheNextFrameWithOneErrorLine) {
  TempDir dir;
  std::ofstream(dir.path / "broken.webm") << "not a clip";
  // The last name is only a marker: that rig gets no decoder installed, so Play has nothing to
  // open the clip with.
  for (const char* url : {"missing.webm", "broken.webm", "no decoder"}) {
    PlayerRig r;
    if (std::string(url) != "no decoder") WebmVideo::Install(r.world, dir.path);
    r.player.url = url;
    r.player.Play();
    EXPECT_EQ(r.ends, 0) << url << ": the end is never reported inside Play";
    // The wait is needed for the broken file, whose failure is found on the decoder's thread and
    // may take several frames to arrive.
    for (int i = 0; i < 100 && r.ends == 0; ++i) r.Frames(1, 0.01);
    EXPECT_EQ(r.ends, 1) << url;
    EXPECT_FALSE(r.player.isPlaying()) << url;
    EXPECT_EQ(r.Errors(), 1u) << url;
    r.Frames(10);
    EXPECT_EQ(r.ends, 1) << url;
    EXPECT_EQ(r.Errors(), 1u) << url;
  }
}

TEST(VideoPlayer, StoppingAndPlayingAgainStartsOverAndADisabledPlayerStops) {
  PlayerRig r;
  WebmVideo::Install(r.world, SB_MEDIA_DIR);
  r.player.url = "intro.webm";
  r.player.Play();
  ASSERT_TRUE(r.WaitPrepared());
  r.Frames(50);
  // 50 frames of 0.02 s are 1 s of play; the bound allows a few frames of lag.
  EXPECT_GT(r.player.time(), 0.9);
  // Play on a running video goes back to zero at once and opens the clip anew, which is why the
  // test has to wait for it again.
  r.player.Play();
  EXPECT_EQ(r.player.time(), 0);
  ASSERT_TRUE(r.WaitPrepared());
  EXPECT_LT(r.player.time(), 0.1);
  r.player.gameObject().SetActive(false);
  EXPECT_FALSE(r.player.isPlaying());
  EXPECT_FALSE(r.source.isPlaying());
  r.Frames(5);
  EXPECT_EQ(r.ends, 0) << "a stopped video does not end";
}

}  // namespace
}  // namespace sb
