// Voice figures. Codec and network simulation need nothing; `--delay` also runs the real
// snowbound-server on 127.0.0.1 with two client worlds:
//   build/bench/voice/sb_voice_bench            bitrate, quality under loss, CPU
//   build/bench/voice/sb_voice_bench --delay    mouth-to-ear delay through the server, with
//                                               20 ms frames and with 10 ms frames
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/openal.h"
#include "engine/voice/voice_chat.h"
#include "platform/render.h"
#include "service/client/network_client.h"
#include "service/protocol/messages.h"
#include "service/transport/enet.h"

// Measures voice chat with generated signals: bitrate, codec time, the quality left after
// simulated loss and jitter, and, on request, the delay from one client world to another through a
// real server process. Bitrate, Cpu and Quality each make their own speech and codec objects.
// Quality hands each case to Received, which replays the packets in simulated time through a
// jitter buffer and a decoder. Delay runs in real time because the server is a separate process:
// it starts the server, brings both worlds into one room and matches the clicks in the rendered
// sound with the times they were spoken.
extern char** environ;

namespace sb::voice {
namespace {

using Clock = std::chrono::steady_clock;

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values,
// so 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// The index is p times the count, rounded down: 0.95 of 50 values picks index 47. For p = 1 the
// index would be one past the end, and the clamp turns it into the maximum.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

// ---- bitrate ----------------------------------------------------------------------------

void Talking(int frameMs) {
  const double seconds = 20;
  std::vector<float> speech = SpeechLike(seconds, 11);
  EncoderSettings es;
  es.frameMs = frameMs;
  VoiceEncoder enc(es);
  const auto n = static_cast<std::size_t>(enc.frameSamples());
  const double perSecond = double(kSampleRate) / double(n);
  std::size_t sent = 0, bytes = 0, talking = 0, talkBytes = 0;
  for (std::size_t i = 0; i + n <= speech.size(); i += n) {
    double e = 0;
    for (std::size_t j = 0; j < n; ++j) e += speech[i + j] * speech[i + j];
    const bool voiced = std::sqrt(e / double(n)) > 0.005;
    auto p = enc.Encode(speech.data() + i);
    if (p.empty()) continue;
    ++sent;
    bytes += kHeaderBytes + p.size();
    if (voiced) ++talking, talkBytes += kHeaderBytes + p.size();
  }
  // The message the client sends per frame: the protocol's voice message around the payload.
  const std::size_t message =
      proto::Encode(proto::ClientMessage{proto::Voice{std::vector<uint8_t>(50, 0)}}).size() - 50;
  constexpr std::size_t kUdpIpEnet = 28 + 4 + 8;  // IPv4 + UDP, ENet header and send command
  const double avgPayload = double(talkBytes) / std::max<std::size_t>(talking, 1);
  std::printf(
      "bitrate, talking, %d ms frames (voiced frames of a generated voice, 20 kbit/s Opus VBR, "
      "FEC):\n",
      frameMs);
  std::printf("  payload %.1f kbit/s (%.1f bytes a frame, %.0f frames/s)\n",
              avgPayload * perSecond * 8 / 1000, avgPayload, perSecond);
  std::printf("  on the wire %.1f kbit/s (+%zu bytes message, +%zu UDP/IP/ENet a frame)\n",
              (avgPayload + double(message + kUdpIpEnet)) * perSecond * 8 / 1000, message,
              kUdpIpEnet);
  std::printf("  whole 20 s with pauses: %.1f kbit/s payload, %zu of %zu frames sent\n",
              double(bytes) * 8 / seconds / 1000, sent, speech.size() / n);
}

void Bitrate() {
  Talking(20);
  Talking(10);
  const std::size_t message =
      proto::Encode(proto::ClientMessage{proto::Voice{std::vector<uint8_t>(50, 0)}}).size() - 50;
  constexpr std::size_t kUdpIpEnet = 28 + 4 + 8;
  struct Silent {
    const char* what;
    float noise;
  } silents[] = {{"digital silence", 0.0f}, {"room noise at -60 dBFS", 0.001f}};
  for (const Silent& s : silents) {
    VoiceEncoder quiet;
    std::vector<float> frame(kFrameSamples);
    uint64_t r = 99;
    std::size_t n = 0, b = 0;
    const int frames = 50 * 30;
    for (int f = 0; f < frames; ++f) {
      for (float& x : frame) {
        r ^= r << 13, r ^= r >> 7, r ^= r << 17;
        x = s.noise * (float(r % 2001) / 1000.0f - 1.0f);
      }
      auto p = quiet.Encode(frame.data());
      if (p.empty()) continue;
      ++n;
      b += kHeaderBytes + p.size();
    }
    std::printf(
        "bitrate, silent (%s, 30 s): %.2f kbit/s payload, %.2f on the wire, %.1f frames/s\n",
        s.what, double(b) * 8 / 30 / 1000, double(b + n * (message + kUdpIpEnet)) * 8 / 30 / 1000,
        double(n) / 30);
  }
}

// ---- quality under loss and jitter ------------------------------------------------------

double Correlation(const std::vector<float>& a, const std::vector<float>& b, long lag,
                   std::size_t from, std::size_t to) {
  // The sum of products is divided by the energy of both signals, so loudness cancels out: a copy
  // at half volume still scores 1.
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = from; i < std::min(to, a.size()); ++i) {
    const long j = long(i) + lag;
    // A sample whose partner lies outside b is left out of all three sums, so a lag near the edge
    // does not count as a mismatch.
    if (j < 0 || j >= long(b.size())) continue;
    ab += double(a[i]) * b[std::size_t(j)];
    aa += double(a[i]) * a[i];
    bb += double(b[std::size_t(j)]) * b[std::size_t(j)];
  }
  // Silence on either side would mean a division by zero, so it scores 0.
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// What the listener hears of `speech` when frames are lost at `loss` and each is delayed by
// 20 ms plus a uniform jitter of up to `jitter` seconds, through the jitter buffer and the
// decoder: every played frame is put back at the capture time it stands for (so the playout's
// own delay does not count), and the result is correlated with what was spoken at the codec's
// delay. 1 is identical; frames that were never played count as silence.
struct Heard {
  double all = 0;   // over the whole voice
  double lost = 0;  // over the frames the network lost alone
};

Heard Received(const std::vector<float>& speech, double loss, double jitter, bool fec, int frameMs,
               uint64_t seed, JitterBuffer::Stats* stats) {
  EncoderSettings es;
  es.fec = fec;
  es.frameMs = frameMs;
  VoiceEncoder enc(es);
  const auto n = static_cast<std::size_t>(enc.frameSamples());
  const int samples = enc.frameSamples();
  struct Flight {
    double at;
    VoicePacket p;
  };
  std::vector<Flight> flights;
  uint64_t r = seed;
  auto rnd = [&] {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    return double(r % 1000000) / 1000000.0;
  };
  uint16_t seq = 0;
  std::vector<bool> lost(speech.size(), false);
  for (std::size_t i = 0; i + n <= speech.size(); i += n) {
    auto opus = enc.Encode(speech.data() + i);
    const double spoken = double(i + n) / kSampleRate;
    if (opus.empty()) continue;
    VoicePacket p{seq++, uint32_t(i), std::move(opus), samples};
    if (rnd() < loss) {
      std::fill(lost.begin() + long(i), lost.begin() + long(i + n), true);
      continue;
    }
    flights.push_back({spoken + 0.02 + rnd() * jitter, std::move(p)});
  }
  std::sort(flights.begin(), flights.end(), [](auto& a, auto& b) { return a.at < b.at; });
  JitterBuffer jb;
  VoiceDecoder dec;
  std::vector<float> heard(speech.size() + kSampleRate, 0.0f), frame(n);
  std::size_t next = 0;
  const double end = double(speech.size()) / kSampleRate + 1.0;
  for (double t = 0; t < end; t += double(n) / kSampleRate) {
    while (next < flights.size() && flights[next].at <= t) {
      jb.Push(std::move(flights[next].p), flights[next].at);
      ++next;
    }
    JitterBuffer::Slot s;
    for (;;) {
      s = jb.Next(t);
      if (s.action != JitterBuffer::Action::Skip) break;
      dec.Decode(s.packet.opus, frame.data(), samples);
    }
    if (s.action == JitterBuffer::Action::None) continue;
    if (s.action == JitterBuffer::Action::Play) dec.Decode(s.packet.opus, frame.data(), samples);
    if (s.action == JitterBuffer::Action::Conceal) dec.Conceal(frame.data(), samples);
    if (s.action == JitterBuffer::Action::Fec) {
      if (fec)
        dec.DecodeFec(s.packet.opus, frame.data(), samples);
      else
        dec.Conceal(frame.data(), samples);
    }
    if (s.timestamp + n <= heard.size())
      std::copy(frame.begin(), frame.end(), heard.begin() + s.timestamp);
  }
  if (stats) *stats = jb.stats();
  // The codec's own delay, found on the first two seconds.
  long bestLag = 0;
  double best = -1;
  for (long lag = 0; lag < 960; ++lag) {
    double c = Correlation(speech, heard, lag, 0, 2 * kSampleRate);
    if (c > best) best = c, bestLag = lag;
  }
  std::vector<float> a, b;
  for (std::size_t i = 0; i < speech.size(); ++i)
    if (lost[i] && i + std::size_t(bestLag) < heard.size())
      a.push_back(speech[i]), b.push_back(heard[i + std::size_t(bestLag)]);
  return {Correlation(speech, heard, bestLag, 0, speech.size()), Correlation(a, b, 0, 0, a.size())};
}

void Quality() {
  std::vector<float> speech = SpeechLike(20, 21);
  std::printf(
      "quality: correlation of the heard voice with the spoken one, frame by frame at "
      "its capture time (1 = identical)\n");
  struct Case {
    const char* what;
    double loss, jitter;
    bool fec;
    int frameMs;
  } cases[] = {{"no loss, no jitter", 0, 0, true, 20},
               {"10 % loss, 50 ms jitter, with FEC", 0.10, 0.05, true, 20},
               {"10 % loss, 50 ms jitter, without FEC", 0.10, 0.05, false, 20},
               {"10 ms frames: no loss, no jitter", 0, 0, true, 10},
               {"10 ms frames: 10 % loss, 50 ms jitter, FEC", 0.10, 0.05, true, 10}};
  for (const Case& c : cases) {
    std::vector<double> all, lost;
    JitterBuffer::Stats st;
    for (uint64_t seed = 1; seed <= 5; ++seed) {
      Heard h = Received(speech, c.loss, c.jitter, c.fec, c.frameMs, seed * 7919, &st);
      all.push_back(h.all);
      lost.push_back(h.lost);
    }
    std::printf(
        "  %-44s median %.3f overall, %s over the lost frames (5 seeds; last: %llu "
        "played, %llu mended, %llu concealed, %llu late)\n",
        c.what, Median(all), c.loss > 0 ? std::to_string(Median(lost)).substr(0, 5).c_str() : "-",
        (unsigned long long)st.played, (unsigned long long)st.fec, (unsigned long long)st.concealed,
        (unsigned long long)st.late);
  }
}

// ---- CPU --------------------------------------------------------------------------------

void Cpu() {
  std::vector<float> speech = SpeechLike(10, 31);
  std::vector<double> encUs, decUs;
  // Each run starts with a new encoder and decoder and does the same work. The median keeps one
  // disturbed run from shifting the result.
  for (int run = 0; run < 7; ++run) {
    VoiceEncoder enc;
    VoiceDecoder dec;
    std::vector<std::vector<uint8_t>> packets;
    auto t0 = Clock::now();
    for (std::size_t i = 0; i + kFrameSamples <= speech.size(); i += kFrameSamples)
      packets.push_back(enc.Encode(speech.data() + i));
    auto t1 = Clock::now();
    std::vector<float> out(kFrameSamples);
    std::size_t n = 0;
    // Only packets with content are decoded and counted, so the decode time is per sent frame,
    // while the encode time is averaged over every frame.
    for (auto& p : packets)
      if (!p.empty()) dec.Decode(p, out.data()), ++n;
    auto t2 = Clock::now();
    encUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() /
                    double(packets.size()));
    decUs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / double(n));
  }
  const double e = Median(encUs), d = Median(decUs);
  // 20 ms is 20000 us, so dividing by 200 gives the percentage of a core: 100 us is 0.5 %.
  std::printf(
      "cpu per 20 ms frame (median of 7 runs): encode %.1f us (%.2f %% of a core per "
      "speaker), decode %.1f us (%.2f %% of a core per remote speaker)\n",
      e, e / 200.0, d, d / 200.0);
}

// ---- mouth-to-ear delay through the server -----------------------------------------------

struct ServerProcess {
  pid_t pid = -1;
  uint16_t port = 0;
  std::filesystem::path dir;
  static constexpr const char* kApp = "10000000-0000-4000-8000-000000000000";
  static constexpr const char* kVoice = "20000000-0000-4000-8000-000000000000";
  // Writes the configuration, spawns the server with its output on a pipe, and reads the port from
  // the first line it prints. Returns false if the pipe or the spawn fails or no colon turns up in
  // that output.
  bool Start() {
    dir = std::filesystem::temp_directory_path() / ("sb-voice-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Port 0 lets the system choose a free port, so runs do not collide. The unnamed stream closes
    // at the end of this statement, so the file is complete before the server is spawned.
    std::ofstream(dir / "server.json")
        << R"({"listen": {"address": "127.0.0.1", "port": 0}, "applications": [{"region": "eu", "realtime": ")"
        << kApp << R"(", "voice": ")" << kVoice << R"("}]})";
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child writes its standard output into the pipe and closes the read end, which only the
    // parent uses.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string log = (dir / "server.log").string(), cfg = (dir / "server.json").string();
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {SB_SERVER_BINARY, "--config", cfg, "--stats-interval", "0"};
    // argv only points into the strings of args, so args must stay alive and unchanged until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, SB_SERVER_BINARY, &fa, nullptr, argv.data(), environ) != 0) return false;
    posix_spawn_file_actions_destroy(&fa);
    // While the parent holds the write end open, a server that exits early would not show up as
    // end of file, and the poll would wait out its time limit.
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // One read may bring only part of a line, so reading goes on until a newline arrives, the pipe
    // closes or 5 s pass without output.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
      char c[256];
      ssize_t n = read(out[0], c, sizeof c);
      if (n <= 0) break;
      line.append(c, std::size_t(n));
    }
    close(out[0]);
    auto colon = line.rfind(':');
    if (colon == std::string::npos) return false;
    port = uint16_t(std::stoi(line.substr(colon + 1)));
    return true;
  }
  ~ServerProcess() {
    // Waiting for the process reaps it and makes sure that it no longer writes to the directory
    // removed next.
    if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    std::error_code ec;
    // The form with an error code reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
  }
};

void Delay(int frameMs) {
  ServerProcess server;
  if (!server.Start()) {
    std::printf("delay: the server did not start\n");
    return;
  }
  const double interval = 0.5;
  std::vector<float> clicks = ClickTrain(30, interval, 0.25);
  World speaker({.name = "speaker", .echoLog = false}),
      listener({.name = "listener", .echoLog = false});
  for (World* w : {&speaker, &listener}) {
    NetworkClient::Install(*w, [] { return net::CreateEnetClient(); });
    Network* n = Network::Get(*w);
    n->settings() = {ServerProcess::kApp, ServerProcess::kVoice, "eu", "127.0.0.1", server.port};
    n->SetNickName(w->name());
    n->ConnectUsingSettings();
  }
  // Each client keeps its own frame clock, as the game's does: a frame every 10 ms (it asks
  // for 100 frames a second), the next one due 10 ms after this one started, with the frame's
  // real length as its time step. The two clocks are not in step with each other.
  constexpr double kFrame = 0.01;
  using Seconds = std::chrono::duration<double>;
  const auto origin = Clock::now();
  auto at = [&](Clock::time_point t) { return Seconds(t - origin).count(); };
  // Mouth: the source hands out at a frame what was spoken since the frame before, so sample c
  // of the clicks is spoken at `speakFrom` + c / rate, `speakFrom` being the start of the
  // frame before the one that opened the microphone.
  double speakFrom = -1, speakerLast = 0;
  VoiceChatOptions so;
  so.encoder.frameMs = frameMs;
  so.openSource = [&](std::string&) -> std::unique_ptr<VoiceSource> {
    speakFrom = speakerLast;
    return std::make_unique<SignalSource>(clicks, false, "clicks");
  };
  auto& sv = VoiceChatSystem::Install(speaker, std::move(so));
  VoiceChatSystem::Install(listener, {});
  std::string error;
  AlOptions ao;
  ao.mode = AlOptions::Mode::Loopback;
  ao.loopbackRate = kSampleRate;
  AlAudio* al = AlAudio::Attach(listener, ao, error);
  if (!al) {
    std::printf("delay: %s\n", error.c_str());
    return;
  }
  GameObject& cam = listener.CreateObject("Main Camera");
  cam.SetTag("MainCamera");
  cam.AddComponent<Camera>();
  auto step = [&] {
    speaker.Step(kFrame);
    listener.Step(kFrame);
  };
  for (int i = 0;
       i < 500 && !(Network::Get(speaker)->IsConnected() && Network::Get(listener)->IsConnected());
       ++i)
    step(), usleep(2000);
  Network::Get(speaker)->CreateRoom("bench", {});
  for (int i = 0; i < 500 && !Network::Get(speaker)->InRoom(); ++i) step(), usleep(2000);
  Network::Get(listener)->JoinRoom("bench");
  for (int i = 0; i < 500 && !Network::Get(listener)->InRoom(); ++i) step(), usleep(2000);
  const int speakerActor = Network::Get(speaker)->LocalPlayer()->actorNumber;
  GameObject& head = listener.CreateObject("Voice");
  head.transform().SetPosition({0, 0, 2});
  head.AddComponent<VoicePlayback>().speakerActor = speakerActor;
  speaker.CreateObject("Recorder").AddComponent<VoiceRecorder>().transmitEnabled = true;
  // Ear: the listener's output is mixed after each of its frames up to one frame ahead of
  // now, as a sound device with a period of one frame would; output sample o sounds at
  // `earFrom` + o / rate.
  struct FrameClock {
    World* world;
    Clock::time_point due, last;
  };
  const auto begin = Clock::now();
  FrameClock clocks[2] = {{&speaker, begin, begin},
                          {&listener, begin + std::chrono::microseconds(3700), begin}};
  std::vector<float> out, left;
  double earFrom = -1;
  const auto end = begin + std::chrono::seconds(30);
  for (;;) {
    FrameClock& c = clocks[0].due <= clocks[1].due ? clocks[0] : clocks[1];
    if (c.due >= end) break;
    std::this_thread::sleep_until(c.due);
    const auto start = Clock::now();
    if (c.world == &speaker) speakerLast = at(c.last);
    c.world->Step(Seconds(start - c.last).count());
    c.last = start;
    c.due = start + std::chrono::duration_cast<Clock::duration>(Seconds(kFrame));
    if (c.world != &listener) continue;
    if (earFrom < 0) earFrom = at(start);
    const auto upTo = static_cast<std::size_t>((at(start) - earFrom + kFrame) * kSampleRate);
    if (upTo <= left.size()) continue;
    al->RenderLoopback(int(upTo - left.size()), out);
    for (std::size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
  }
  std::vector<double> delays;
  double lastHit = -1;
  for (std::size_t o = 0; o < left.size(); ++o) {
    const double ear = earFrom + double(o) / kSampleRate;
    if (std::fabs(left[o]) < 0.05 || ear - lastHit < interval / 2 || speakFrom < 0) continue;
    lastHit = ear;
    const double mouth =
        speakFrom + 0.25 + interval * std::floor((ear - speakFrom - 0.25) / interval);
    if (ear < mouth) continue;
    delays.push_back((ear - mouth) * 1000);
  }
  // A click heard more than half an interval late would be matched to the next one: the first
  // clicks (while the first talk spurt fills its 200 ms) are taken from the jitter figures.
  auto st = sv.stats();
  std::printf(
      "mouth-to-ear, %d ms frames, through the real server on loopback, clients at 100 frames a "
      "second, OpenAL loopback output (no device buffer): %zu clicks, median %.1f ms, p95 %.0f "
      "ms, max %.0f ms (%llu frames sent)\n",
      frameMs, delays.size(), Median(delays), Percentile(delays, 0.95), Percentile(delays, 1.0),
      (unsigned long long)st.framesSent);
  for (auto& s : listener.GetSystem<VoiceChatSystem>()->speakers())
    std::printf(
        "  listener's jitter buffer: target %d ms, %llu spurts, %llu played, %llu concealed\n",
        s.targetDelayMs, (unsigned long long)s.jitter.spurts, (unsigned long long)s.jitter.played,
        (unsigned long long)s.jitter.concealed);
}

}  // namespace
}  // namespace sb::voice

int main(int argc, char** argv) {
  bool delay = argc > 1 && std::strcmp(argv[1], "--delay") == 0;
  if (delay) {
    sb::voice::Delay(20);
    sb::voice::Delay(10);
    return 0;
  }
  sb::voice::Bitrate();
  sb::voice::Cpu();
  sb::voice::Quality();
  return 0;
}
