// Players of a match talk to each other over the real snowbound-server process on 127.0.0.1:
// who hears whom, at which gain and from where, the microphone toggle, muting, leaving, and
// what the server and the clients do with malformed frames and floods.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "content/content.h"
#include "engine/audio/openal.h"
#include "engine/harness/harness.h"
#include "engine/voice/voice_chat.h"
#include "net/deployment.h"
#include "net/game_hub.h"
#include "net/lobby.h"
#include "platform/audio.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "service/client/network_client.h"
#include "service/client/room_client.h"
#include "service/transport/enet.h"
#include "tests/support/server_process.h"
#include "tests/support/udp_lobby.h"

namespace sb::test {
namespace {

using voice::VoiceChatSystem;

// Loudness of what is voiced: the RMS over the 20 ms frames above a floor.
double VoicedRms(const std::vector<float>& x, double floor) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i + 960 <= x.size(); i += 960) {
    double e = 0;
    for (std::size_t j = 0; j < 960; ++j) e += double(x[i + j]) * x[i + j];
    if (std::sqrt(e / 960) < floor) continue;
    sum += e;
    n += 960;
  }
  return n ? std::sqrt(sum / double(n)) : 0;
}

// The generated voice with its pauses between phrases taken out: a speaker who never stops,
// so that whatever stretch of it a test listens to is voiced. The speaker's encoder sends
// nothing in a pause, and a pause of the generated voice lasts up to 1.2 s; where a test's
// stretch falls in the voice depends on how many frames the players took to join.
std::vector<float> Unbroken(const std::vector<float>& speech) {
  std::vector<float> out;
  for (std::size_t i = 0; i + 960 <= speech.size(); i += 960) {
    double e = 0;
    for (std::size_t j = 0; j < 960; ++j) e += double(speech[i + j]) * speech[i + j];
    if (std::sqrt(e / 960) >= 0.02)
      out.insert(out.end(), speech.begin() + std::ptrdiff_t(i),
                 speech.begin() + std::ptrdiff_t(i + 960));
  }
  return out;
}

// A match of `players` clients over the real server; each may speak a generated voice, each
// records what it plays of every other player (gain applied, before 3D attenuation).
struct VoiceMatch {
  ServerProcess server{UdpServerSettings()};
  Harness h;
  std::vector<std::map<int, std::vector<float>>> heard;
  std::vector<float> speech;

  VoiceMatch(int players, std::vector<int> speakers, std::function<void(World&, int)> setUp = {},
             std::vector<float> voice = voice::SpeechLike(20, 5), int frameMs = 20)
      : h(Harness::Options{players, 5, 0.02, GameContent(), false}),
        heard(players),
        speech(std::move(voice)) {
    for (int i = 0; i < players; ++i) {
      World& w = h.world(i);
      w.log().SetCapture(true);
      Physics::Install(w);
      NetworkClient::Install(w, [] { return net::CreateEnetClient(); });
      w.AddSystem<Deployment>(UdpDeployment(server.port()));
      if (setUp) setUp(w, i);
      voice::VoiceChatOptions vo;
      vo.encoder.frameMs = frameMs;
      if (std::count(speakers.begin(), speakers.end(), i)) {
        auto samples = speech;
        vo.openSource = [samples](std::string&) -> std::unique_ptr<voice::VoiceSource> {
          return std::make_unique<voice::SignalSource>(samples, true, "speech");
        };
      }
      vo.tap = [this, i](int actor, const float* s, std::size_t n) {
        heard[i][actor].insert(heard[i][actor].end(), s, s + n);
      };
      VoiceChatSystem::Install(w, std::move(vo));
      w.LoadScene(0);
    }
  }
  World& world(int i) { return h.world(i); }
  VoiceChatSystem& voice(int i) { return *world(i).GetSystem<VoiceChatSystem>(); }
  int actor(int i) { return Network::Get(world(i))->LocalPlayer()->actorNumber; }
  GameHub& hub(int i) { return *GameHub::instance(world(i)); }

  // Frames of 20 ms paced at real time, so the server's voice budget sees a real speaker.
  void Run(double seconds) {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (int f = 0; f < int(seconds / 0.02); ++f) {
      h.Step(1);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }
  bool Wait(const std::function<bool()>& f, int steps = 600) {
    for (int i = 0; i < steps && !f(); ++i) {
      h.Step(1);
      ::usleep(2000);
    }
    return f();
  }
  // Everyone logs in and joins one room; the first starts the match unless told not to.
  void Start(bool match = true) {
    h.Step(4);
    for (std::size_t i = 0; i < h.size(); ++i) {
      LobbyMainPanel& l = LobbyOf(world(int(i)));
      l.regions->SetValue(1);
      l.PlayerNameInput->SetText("Talker " + std::to_string(i));
      ButtonOf(l, "LoginPanel/LoginButton").Click();
    }
    ASSERT_TRUE(Wait([&] {
      for (std::size_t i = 0; i < h.size(); ++i)
        if (!LobbyOf(world(int(i))).SelectionPanel->activeSelf()) return false;
      return true;
    })) << server.Log();
    ButtonOf(LobbyOf(world(0)), "SelectionPanel/JoinRandomRoomButton").Click();
    ASSERT_TRUE(Wait([&] { return Network::Get(world(0))->InRoom(); })) << server.Log();
    for (std::size_t i = 1; i < h.size(); ++i)
      ButtonOf(LobbyOf(world(int(i))), "SelectionPanel/JoinRandomRoomButton").Click();
    ASSERT_TRUE(Wait([&] {
      for (std::size_t i = 0; i < h.size(); ++i)
        if (!Network::Get(world(int(i)))->InRoom()) return false;
      return true;
    }));
    h.Step(2);
    if (!match) return;
    ASSERT_TRUE(LobbyOf(world(0)).StartGameButton->Click());
    ASSERT_TRUE(Wait([&] {
      for (std::size_t i = 0; i < h.size(); ++i)
        if (world(int(i)).FindGameObjectsWithTag("Player").size() != h.size()) return false;
      return true;
    })) << server.Log();
    h.Step(5);
  }
  std::size_t Heard(int listener, int speaker) { return heard[listener][actor(speaker)].size(); }
};

TEST(VoiceOverUdp, ThreePlayersHearTheSpeakerAtTheirOwnVolumeAndNotThemselves) {
  // The third player stored a voice volume of 1: its hub's gain is 3 x (1 + 1) = 6.
  VoiceMatch m(3, {0}, [](World& w, int i) {
    if (i == 2) w.prefs().SetFloat("VoiceChatVolume", 1.0f);
  });
  m.Start();
  m.Run(4);
  const int a0 = m.actor(0);
  ASSERT_GT(m.Heard(1, 0), 48000u) << m.server.Log();
  ASSERT_GT(m.Heard(2, 0), 48000u);
  EXPECT_TRUE(m.heard[0].empty());  // nobody else spoke, and a speaker never hears itself
  const double source = VoicedRms(m.speech, 0.02);
  const double at1 = VoicedRms(m.heard[1][a0], 0.06), at2 = VoicedRms(m.heard[2][a0], 0.12);
  EXPECT_NEAR(at1 / source, 3.0, 0.75);
  EXPECT_NEAR(at2 / at1, 2.0, 0.2);
  // Frames carry their sender: the playback is the speaker's avatar's own, at its head.
  for (int l = 1; l < 3; ++l) {
    auto speakers = m.voice(l).speakers();
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_EQ(speakers[0].actor, a0);
    EXPECT_EQ(speakers[0].jitter.late + speakers[0].jitter.overflow, 0u);
  }
  EXPECT_GT(m.voice(0).stats().framesSent, 100u);
  EXPECT_EQ(m.voice(1).stats().malformed, 0u);
}

// A speaker who sends 10 ms frames (twice the packets) is relayed whole by the server's voice
// budget and heard in full, frame by frame at that length.
TEST(VoiceOverUdp, ASpeakerOf10MsFramesIsRelayedWholeAndHeard) {
  VoiceMatch m(2, {0}, {}, Unbroken(voice::SpeechLike(20, 5)), 10);
  m.Start();
  m.Run(0.5);  // joining ran faster than real time; from here the speaker keeps its pace
  const uint64_t sent0 = m.voice(0).stats().framesSent;
  const uint64_t got0 = m.voice(1).stats().framesReceived;
  m.Run(3);
  ASSERT_GT(m.Heard(1, 0), 96000u) << m.server.Log();
  const uint64_t sent = m.voice(0).stats().framesSent - sent0;
  EXPECT_GT(sent, 250u);  // 100 a second
  EXPECT_GE(double(m.voice(1).stats().framesReceived - got0), 0.97 * double(sent));
  auto speakers = m.voice(1).speakers();
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(speakers[0].jitter.late + speakers[0].jitter.overflow, 0u);
  EXPECT_EQ(m.voice(1).stats().malformed, 0u);
}

TEST(VoiceOverUdp, PlayersInARoomHearEachOtherBeforeTheMatchUntilTheMicrophoneIsOff) {
  VoiceMatch m(2, {0});
  m.Start(false);
  m.Run(2);
  EXPECT_GT(m.Heard(1, 0), 24000u) << m.server.Log();
  auto* mic = LobbyOf(m.world(0))
                  .InsideRoomPanel->transform()
                  .Find("Microphone")
                  ->gameObject()
                  .GetComponent<Toggle>();
  ASSERT_TRUE(mic);
  mic->SetIsOn(false);
  m.Run(1);
  const std::size_t stopped = m.Heard(1, 0);
  m.Run(1);
  EXPECT_EQ(m.Heard(1, 0), stopped);
  EXPECT_FALSE(m.voice(0).transmitting());
}

TEST(VoiceOverUdp, TheMicrophoneToggleStopsAndRestartsTransmission) {
  VoiceMatch m(2, {0});
  m.Start();
  m.Run(1.5);
  ASSERT_TRUE(m.voice(0).transmitting());
  const std::size_t before = m.Heard(1, 0);
  ASSERT_GT(before, 0u);
  m.hub(0).MicStateSwitch();
  m.Run(1);  // what was on its way plays out
  const uint64_t sent = m.voice(0).stats().framesSent;
  const std::size_t stopped = m.Heard(1, 0);
  m.Run(1.5);
  EXPECT_FALSE(m.voice(0).transmitting());
  EXPECT_FALSE(m.voice(0).IsSpeaking(m.actor(0)));
  EXPECT_EQ(m.voice(0).stats().framesSent, sent);
  EXPECT_EQ(m.Heard(1, 0), stopped);
  EXPECT_FALSE(m.voice(1).IsSpeaking(m.actor(0)));
  m.hub(0).MicStateSwitch();
  m.Run(1.5);
  EXPECT_TRUE(m.voice(0).transmitting());
  EXPECT_GT(m.Heard(1, 0), stopped);
}

TEST(VoiceOverUdp, MutingSilencesASpeakerForThatListenerOnly) {
  VoiceMatch m(3, {0}, {}, Unbroken(voice::SpeechLike(20, 5)));
  m.Start();
  m.Run(1);
  m.voice(1).SetListenerLevel(m.actor(0), 1.0f, true);
  m.Run(0.5);
  const std::size_t muted = m.Heard(1, 0), other = m.Heard(2, 0);
  m.Run(2);
  EXPECT_EQ(m.Heard(1, 0), muted);
  EXPECT_GT(m.Heard(2, 0), other + 48000);
  EXPECT_TRUE(m.voice(1).IsSpeaking(m.actor(0)));  // the row still shows who talks
}

TEST(VoiceOverUdp, ASpeakerWhoLeavesFreesTheirBuffer) {
  VoiceMatch m(3, {0, 1});
  m.Start();
  m.Run(1.5);
  ASSERT_EQ(m.voice(2).speakers().size(), 2u);
  Network::Get(m.world(0))->LeaveRoom();
  ASSERT_TRUE(m.Wait([&] { return m.voice(2).speakers().size() == 1; })) << m.server.Log();
  EXPECT_EQ(m.voice(2).speakers()[0].actor, m.actor(1));
  m.Run(0.5);
  EXPECT_EQ(m.voice(1).speakers().size(), 0u);
}

// A raw client in the match's room sends what it likes on the voice channel.
struct RawPeer {
  client::RoomClient c{net::CreateEnetClient()};
  RawPeer(uint16_t port, const std::string& room) {
    const RegionEntry r = UdpDeployment(port).regions[1];
    std::string error;
    EXPECT_TRUE(c.Connect({"127.0.0.1", port, r.realtimeId, r.voiceId, r.region, "Raw"}, &error))
        << error;
    for (int i = 0; i < 500 && c.state() != client::State::ConnectedToMasterServer; ++i) Pump();
    c.JoinRoom(room);
    for (int i = 0; i < 500 && !c.inRoom(); ++i) Pump();
  }
  void Pump() {
    c.Service([](const proto::ServerMessage&) {});
    c.Flush();
    ::usleep(2000);
  }
};

TEST(VoiceOverUdp, MalformedFramesAreDroppedAndAnOversizedOneDropsOnlyItsSender) {
  VoiceMatch m(2, {0}, {}, Unbroken(voice::SpeechLike(20, 5)));
  m.Start();
  RawPeer raw(m.server.port(), Network::Get(m.world(0))->CurrentRoom()->name);
  ASSERT_TRUE(raw.c.inRoom()) << m.server.Log();
  m.Run(0.5);
  std::vector<std::vector<uint8_t>> bad = {{1, 2, 3},
                                           {9, 0, 0, 0, 0, 0, 0, 0x08},
                                           {1, 0, 0, 0, 0, 0, 0, 0xfb, 0},
                                           {1, 0, 0, 0, 0, 0, 0}};
  for (int k = 0; k < 20; ++k) {  // paced like a speaker, inside the server's voice budget
    for (auto& b : bad) raw.c.SendVoice(b.data(), b.size());
    raw.Pump();
    m.Run(0.1);
  }
  m.Run(0.5);
  const std::size_t heard = m.Heard(1, 0);
  EXPECT_EQ(m.voice(1).stats().malformed, 80u);
  EXPECT_EQ(m.world(1).log().Count("voice: dropped a frame from player"), 1);
  // Over the server's frame limit: the server drops that peer, and only that peer.
  std::vector<uint8_t> huge(900, 1);
  raw.c.SendVoice(huge.data(), huge.size());
  raw.Pump();
  m.Run(1.5);
  // The end comes once the server's goodbye is acknowledged, which waits up to the client's
  // acknowledgement hold (100 ms) for data to ride on.
  for (int i = 0; i < 200 && raw.c.inRoom(); ++i) raw.Pump();
  EXPECT_NE(m.server.Log().find("malformed message"), std::string::npos) << m.server.Log();
  EXPECT_FALSE(raw.c.inRoom());
  EXPECT_TRUE(Network::Get(m.world(1))->InRoom());
  EXPECT_GT(m.Heard(1, 0), heard + 48000);
}

TEST(VoiceOverUdp, AFloodOfVoiceFromOnePeerIsHeldToItsBudgetByTheServer) {
  VoiceMatch m(2, {});
  m.Start();
  RawPeer raw(m.server.port(), Network::Get(m.world(0))->CurrentRoom()->name);
  ASSERT_TRUE(raw.c.inRoom()) << m.server.Log();
  const int rawActor = raw.c.localActor();
  m.Run(0.3);
  // Valid frames, 400 of them at once: ten times what a second of speech holds.
  voice::VoiceEncoder enc;
  std::vector<float> tone = voice::SpeechLike(1, 2);
  std::vector<uint8_t> opus;
  for (std::size_t i = 0; opus.empty(); i += 960) opus = enc.Encode(tone.data() + 960 * 10 + i);
  for (int k = 0; k < 400; ++k) {
    auto p = voice::EncodePayload({uint16_t(k), uint32_t(k * 960), opus});
    raw.c.SendVoice(p.data(), p.size());
  }
  raw.Pump();
  m.Run(1);
  raw.Pump();
  const uint64_t got = m.voice(1).stats().framesReceived;
  EXPECT_GE(got, 20u);
  EXPECT_LE(got, 40u);  // the burst of 25 and what a second refills, at most
  EXPECT_NE(m.server.Log().find("over its budget"), std::string::npos) << m.server.Log();
  EXPECT_TRUE(raw.c.inRoom());  // a flood of voice costs frames, not the connection
  EXPECT_EQ(m.server.Log().find("dropped peer"), std::string::npos);
  (void)rawActor;
}

// The voice comes from the speaker's avatar's head: louder on the side it stands, fainter far.
TEST(VoiceOverUdp, TheVoiceSoundsFromTheSpeakersHeadThroughTheListenersEars) {
  VoiceMatch m(2, {0}, [](World& w, int i) {
    if (i != 1) return;
    std::string error;
    AlOptions o;
    o.mode = AlOptions::Mode::Loopback;
    o.loopbackRate = 48000;
    ASSERT_TRUE(AlAudio::Attach(w, o, error)) << error;
  });
  m.Start();
  World& lw = m.world(1);
  AlAudio* al = lw.GetSystem<AlAudio>();
  // The speaker's mirror on the listener: held where the test puts it.
  GameObject* mirror = nullptr;
  for (NetworkIdentity* id : lw.FindObjectsOfType<NetworkIdentity>())
    if (id->creatorActor == m.actor(0)) mirror = &id->gameObject();
  ASSERT_TRUE(mirror);
  mirror->GetComponent<NetworkTransform>()->syncPosition = false;
  VoicePlayback* head = mirror->GetComponentInChildren<VoicePlayback>();
  ASSERT_TRUE(head);
  // The valley's own sounds (the wind, the fire) are silenced: only the voice is measured.
  for (AudioSource* s : lw.FindObjectsOfType<AudioSource>()) s->mute = true;
  // Per ear: the output's RMS over the RMS of what was played into the stream, so the figure
  // is the attenuation and panning alone, whatever the voice said meanwhile.
  auto listen = [&](Vec3 offsetFromEar, double seconds) {
    std::vector<float> mix, out;
    std::vector<float>& fed = m.heard[1][m.actor(0)];
    fed.clear();
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (int f = 0; f < int(seconds / 0.02); ++f) {
      Camera* cam = Camera::main(lw);
      const Transform& ear = cam->transform();
      Vec3 at = ear.position() + ear.right() * offsetFromEar.x + ear.forward() * offsetFromEar.z;
      mirror->transform().SetPosition(
          at - (head->transform().position() - mirror->transform().position()));
      m.h.Step(1);
      al->RenderLoopback(960, out);
      mix.insert(mix.end(), out.begin(), out.end());
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    double l = 0, r = 0, in = 0;
    for (std::size_t i = 0; i + 1 < mix.size(); i += 2)
      l += mix[i] * mix[i], r += mix[i + 1] * mix[i + 1];
    for (float x : fed) in += x * x;
    if (in <= 0) return std::pair{0.0, 0.0};
    return std::pair{std::sqrt(l / in), std::sqrt(r / in)};
  };
  listen({5, 0, 0}, 1.0);  // the talk spurt starts
  auto [l5, r5] = listen({5, 0, 0}, 3.0);
  auto [lf, rf] = listen({0, 0, 40}, 3.0);
  ASSERT_GT(r5, 0.1) << "nothing heard";
  EXPECT_GT(r5, l5 * 1.5) << "a voice to the right sounds right";
  // Inverse distance from 3 m: at 5 m 3/5, at 40 m 3/40 of full; 40 m is an eighth as loud.
  const double ratio = std::hypot(lf, rf) / std::hypot(l5, r5);
  EXPECT_GT(ratio, 0.06);
  EXPECT_LT(ratio, 0.25);
  EXPECT_EQ(al->streamCount(), 1);
}

}  // namespace
}  // namespace sb::test
