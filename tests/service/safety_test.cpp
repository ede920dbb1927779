// Hostile peers: every malformed, oversized, unknown or forbidden message disconnects only
// its sender, with a reason; the others keep their room, objects and properties.
#include <cmath>
#include <limits>

#include "service/client/room_client.h"
#include "service/server/log_line.h"
#include "tests/service/sim.h"

namespace sb::test {
namespace {

using namespace sb::proto;

// A protocol-level client the test steers by hand.
struct Hostile {
  client::RoomClient rc;
  std::string bye;
  std::function<void(const ServerMessage&)> heard;  // everything else it is sent, if set
  explicit Hostile(Sim& sim) : rc(sim.net->CreateClient()) {
    sim.harness.AddTicker([this](double) {
      rc.Service([this](const ServerMessage& m) {
        if (auto* b = std::get_if<Bye>(&m)) bye = b->reason;
        if (heard) heard(m);
      });
      rc.Flush();
    });
  }
  void Connect(const std::string& name = "Mallory") {
    client::ConnectParams p;
    p.appId = kAppEu;
    p.voiceAppId = kVoiceEu;
    p.region = "eu";
    p.nickName = name;
    ASSERT_TRUE(rc.Connect(p, nullptr));
  }
  void Send(const ClientMessage& m) { rc.SendRaw(ChannelOf(m), Encode(m)); }
};

std::vector<uint8_t> Bytes(const ClientMessage& m) {
  return Encode(m);
}

// One way to misbehave, run in a room of its own by the test below.
struct Case {
  const char* name;
  // Builds the offending packet; gets the victim's avatar id.
  std::function<void(Hostile&, int32_t victimAvatar)> send;
  // A fragment, not the full text: it has to occur both in the farewell the sender receives and in
  // a line of the server's log.
  const char* reason;
};

// The ids below count on the order of joining in the test: the two regular clients are actors 1
// and 2, and the hostile peer is actor 3. Ids from 3 * kIdsPerActor are thus its own, those from 1
// * kIdsPerActor belong to the first client, and view id 1 is the lobby object of the scene.
std::vector<Case> Cases() {
  // Sends exact bytes on a chosen channel. Both are captured by copy because the returned function
  // runs long after this call has ended.
  auto raw = [](std::vector<uint8_t> b, Channel ch = Channel::Reliable) {
    return [b, ch](Hostile& h, int32_t) { h.rc.SendRaw(ch, b); };
  };
  // Sends a well-formed message on its proper channel, so that only its content or timing can be
  // the reason for the drop.
  auto msg = [](ClientMessage m) { return [m](Hostile& h, int32_t) { h.Send(m); }; };
  std::vector<uint8_t> truncated = Bytes(Rpc{1, "Ping", RpcGroup::All, {int32_t{1}}});
  // One byte short of a valid call, so decoding runs out of input inside the message.
  truncated.pop_back();
  std::vector<uint8_t> trailing = Bytes(JoinLobby{});
  // The mirror case: a complete message with one byte left over.
  trailing.push_back(0);
  std::vector<uint8_t> badUtf8 = Bytes(Rpc{1, "Ping", RpcGroup::All, {std::string("ok")}});
  // The text "ok" ends the packet, so the last byte but one is its 'o'. C3 is then followed by 'k'
  // (6B), which lies outside the continuation range 80 to BF.
  badUtf8[badUtf8.size() - 2] = 0xC3;  // a lead byte without its continuation
  float nan = std::numeric_limits<float>::quiet_NaN();
  // One more than the eight arguments the server takes.
  Values nine(9, int32_t{1});
  // 33 distinct keys, one over the limit of 32, so a single message is already too much.
  Properties many;
  for (int i = 0; i < 33; ++i) many["k" + std::to_string(i)] = int32_t{i};
  // Exactly 32 keys, which is still allowed; the case that uses it needs this first message to be
  // accepted.
  Properties grow;
  for (int i = 0; i < 32; ++i) grow["g" + std::to_string(i)] = true;
  return {
      {"garbage", raw({0xFF, 0x00}), "unknown message type"},
      {"truncated", raw(truncated), "message ends early"},
      {"trailing bytes", raw(trailing), "trailing bytes"},
      {"oversized", raw(std::vector<uint8_t>(5000, 1)), "over the limit"},
      {"oversized unreliable", raw(std::vector<uint8_t>(1300, 1), Channel::Unreliable),
       "over the limit"},
      {"invalid UTF-8", raw(badUtf8), "not UTF-8"},
      {"wrong channel", raw(Bytes(JoinLobby{}), Channel::Unreliable), "wrong channel"},
      {"second hello", msg(Hello{kProtocolVersion, kAppEu, kVoiceEu, "eu", "Again"}),
       "second hello"},
      {"unlisted call", msg(Rpc{1, "Explode", RpcGroup::All, {}}), "not in the policy table"},
      {"owner-only call on another's avatar",
       [](Hostile& h, int32_t victim) {
         // The victim's avatar belongs to actor 2, and SyncBody is open only to an object's owner,
         // so a well-formed call is refused for who sends it.
         h.Send(Rpc{victim, "SyncBody", RpcGroup::All, {Vec3{1, 2, 3}}});
       },
       "is for owner"},
      {"master-only call from a non-master",
       msg(Rpc{1, "AnimPlay", RpcGroup::All, {std::string("x")}}), "is for master"},
      {"kept start call from a non-master",
       msg(Rpc{1, "RpcStartGame", RpcGroup::AllBufferedViaServer, {}}), "is for master"},
      {"latest-value call of a call that is not one", msg(RpcLatest{1, "Ping", {int32_t{1}}}),
       "may not travel as a latest value"},
      {"latest-value call on the reliable channel",
       raw(Bytes(RpcLatest{1, "Ping", {int32_t{1}}}), Channel::Reliable), "wrong channel"},
      {"malformed bundle", raw({0x00, 0x05, 0x00, 0x02}), "bundle ends inside a message"},
      {"kept call of a call that is never kept",
       msg(Rpc{1, "Ping", RpcGroup::AllBufferedViaServer, {int32_t{1}}}), "may not be kept"},
      {"unknown delivery group", raw([] {
         auto b = Bytes(Rpc{1, "Ping", RpcGroup::All, {}});
         // With an empty argument list the group is the last byte but one; 7 is no group the
         // server knows.
         b[b.size() - 2] = 7;
         return b;
       }()),
       "unknown delivery group"},
      {"too many arguments", msg(Rpc{1, "Ping", RpcGroup::All, nine}), "too many arguments"},
      {"string argument too long", msg(Rpc{1, "Ping", RpcGroup::All, {std::string(300, 'x')}}),
       "string too long"},
      {"not-a-number vector", msg(Rpc{1, "Ping", RpcGroup::All, {Vec3{nan, 0, 0}}}), "not finite"},
      {"unregistered template", msg(Instantiate{3 * kIdsPerActor + 9, "Monster", {}, {}, 0}),
       "may not be created"},
      {"object id of another actor",
       msg(Instantiate{1 * kIdsPerActor + 9, "flarebullet", {}, {}, 0}),
       "not in the sender's range"},
      {"scene object id", msg(Instantiate{5, "flarebullet", {}, {}, 0}),
       "not in the sender's range"},
      {"second avatar", msg(Instantiate{3 * kIdsPerActor + 2, "Player", {}, {}, 0}),
       "at most 1 \"Player\""},
      {"interest group", msg(Instantiate{3 * kIdsPerActor + 3, "flarebullet", {}, {}, 2}),
       "interest group"},
      {"non-unit rotation",
       msg(Instantiate{3 * kIdsPerActor + 3, "flarebullet", {}, {0, 0, 0, 5}, 0}),
       "unit quaternion"},
      {"sync of another's avatar",
       [](Hostile& h, int32_t victim) {
         // The position differs from the avatar's (4, 5, 6), so the check after the drop would
         // notice if this sync had been applied.
         h.Send(Sync{1, {{victim, {9, 9, 9}, {}}}});
       },
       "it does not own"},
      {"removal of another's avatar", [](Hostile& h, int32_t victim) { h.Send(Destroy{victim}); },
       "owner or the master"},
      {"room properties from a non-master", msg(SetRoomProperties{{{"GAME_STARTED", false}}}),
       "only be set by the master"},
      {"room flags from a non-master", msg(SetRoomFlags{false, false}),
       "only be set by the master"},
      {"another player's properties", msg(SetPlayerProperties{1, {{"IsPlayerReady", false}}}),
       "only be set by that player"},
      {"too many properties at once", msg(SetPlayerProperties{3, many}), "too many properties"},
      {"properties growing past the limit",
       [grow](Hostile& h, int32_t) {
         // Fills the table to exactly 32 entries. The next message holds a single property and
         // would pass on its own; it fails only because the stored total would become 33. The two
         // must arrive in this order.
         h.Send(SetPlayerProperties{3, grow});
         h.Send(SetPlayerProperties{3, {{"one more", true}}});
       },
       "more than 32 properties"},
      {"flood",
       [](Hostile& h, int32_t) {
         // Syncs of a scene object from a non-master are skipped quietly, so only the rate trips.
         for (int i = 0; i < 700; ++i) h.Send(Sync{static_cast<uint16_t>(i), {{1, {}, {}}}});
       },
       "too many messages"},
  };
}

// Builds a new simulation for each case, so that a drop, a log line or a changed property cannot
// leak into the next one. A failed ASSERT ends the whole loop, while a failed EXPECT lets the
// remaining cases run.
TEST(Safety, HostileMessagesDropOnlyTheirSender) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Sim sim(2);
    sim.Gather(2);
    // The first client created the room and is its master, so it may set this. One case tries to
    // turn the value to false, and the check for true further down shows that the attempt had no
    // effect.
    ASSERT_TRUE(sim.client(0).SetRoomProperties({{"GAME_STARTED", true}}));
    GameObject* victim = sim.client(1).Instantiate("Player", {4, 5, 6}, {});
    ASSERT_NE(victim, nullptr);
    // View ids are the same in every world, so this one number finds the victim's copies later.
    int32_t victimId = victim->GetComponent<NetworkIdentity>()->viewId;
    Hostile h(sim);
    h.Connect();
    // Joining a room is possible only after the welcome, hence the wait between the two.
    ASSERT_TRUE(sim.Until([&] { return h.rc.state() == client::State::ConnectedToMasterServer; }));
    ASSERT_TRUE(h.rc.JoinRoom("Room 1"));
    ASSERT_TRUE(sim.Until([&] { return h.rc.inRoom(); }));
    // The hostile peer gets a legitimate avatar first. The "second avatar" case depends on it, and
    // its disappearance later shows that a dropped peer's objects are cleaned up.
    ASSERT_TRUE(h.rc.SendInstantiate(3 * kIdsPerActor + 1, "Player", {}, {}));
    // Gives the other clients time to hear of the third player before they are counted.
    sim.Step(3);
    ASSERT_EQ(sim.client(0).PlayerList().size(), 3u);

    c.send(h, victimId);
    // The drop has to arrive within the default two simulated seconds.
    ASSERT_TRUE(sim.Until([&] { return !h.bye.empty(); })) << "not dropped";
    EXPECT_NE(h.bye.find(c.reason), std::string::npos) << h.bye;
    EXPECT_TRUE(sim.ServerLogged(c.reason));
    EXPECT_EQ(h.rc.state(), client::State::Disconnected);
    // The others learn of the departure from messages that still have to travel.
    sim.Step(3);

    // Nobody else lost anything.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(sim.client(i).PlayerList().size(), 2u);
      EXPECT_TRUE(sim.lobby(i).Saw("left 3"));
      NetworkIdentity* avatar = sim.client(i).FindIdentity(victimId);
      ASSERT_NE(avatar, nullptr);
      EXPECT_EQ(avatar->transform().position(), (Vec3{4, 5, 6}));
      // The dropped peer's own avatar is gone from the remaining worlds, while the victim's
      // survived.
      EXPECT_EQ(sim.client(i).FindIdentity(3 * kIdsPerActor + 1), nullptr);
      EXPECT_TRUE(std::get<bool>(sim.client(i).CurrentRoom()->customProperties.at("GAME_STARTED")));
      // Player 1 has set no such property, so its presence would mean that another player's write
      // got through.
      EXPECT_FALSE(sim.client(i).FindPlayer(1)->customProperties.count("IsPlayerReady"));
    }
    // Several cases aim calls at scene object 1, which is this recorder's object. An empty list
    // shows that none of them was carried out.
    EXPECT_TRUE(sim.lobby(0).calls.empty());
    EXPECT_TRUE(sim.lobby(1).calls.empty());
    // The server keeps serving the room.
    ASSERT_TRUE(sim.lobby(1).GetComponent<NetworkIdentity>()->Call(calls::Ping, RpcTarget::All,
                                                                   int32_t{1}));
    sim.Step(3);
    // Compares the whole list: the ping arrived once and nothing came before it.
    EXPECT_EQ(sim.lobby(0).calls, std::vector<std::string>{"Ping 1"});
  }
}

// The counterpart of the refusals: a client that is neither owner nor master sends what the policy
// leaves open, and it must arrive without costing the sender its connection.
TEST(Safety, AllowedCallsFromOthersPassThePolicy) {
  Sim sim(2);
  sim.Gather(2);
  GameObject* avatar0 = sim.client(0).Instantiate("Player", {}, {});
  ASSERT_NE(avatar0, nullptr);
  sim.Step(3);
  // Anyone may damage anyone's avatar; anyone may call an "anyone" call on a scene object.
  NetworkIdentity* copy =
      sim.client(1).FindIdentity(avatar0->GetComponent<NetworkIdentity>()->viewId);
  ASSERT_NE(copy, nullptr);
  // Called on the second client's copy of an avatar that the first client owns; the effect is then
  // looked for on the owner's side.
  ASSERT_TRUE(copy->Call(calls::ApplyDamage, RpcTarget::All, int32_t{25}));
  ASSERT_TRUE(
      sim.lobby(1).GetComponent<NetworkIdentity>()->Call(calls::Ping, RpcTarget::All, int32_t{2}));
  sim.Step(3);
  EXPECT_EQ(avatar0->GetComponent<Recorder>()->calls, std::vector<std::string>{"ApplyDamage 25"});
  EXPECT_EQ(sim.lobby(0).calls, std::vector<std::string>{"Ping 2"});
  EXPECT_EQ(sim.client(1).state(), ClientState::Joined);
  EXPECT_EQ(sim.server->stats().peersDropped, 0u);
}

// Uses bare transports, because a RoomClient introduces itself with a hello built from its connect
// parameters and could not stay silent or speak too soon.
TEST(Safety, PeersThatNeverSayHelloOrSpeakAnotherVersionAreDropped) {
  Sim sim(1);
  // Speaks before introducing itself.
  auto early = sim.net->CreateClient();
  ASSERT_TRUE(early->Connect("", 0, nullptr));
  auto join = Encode(ClientMessage{JoinLobby{}});
  early->Send(Channel::Reliable, join.data(), join.size());
  // Never says anything.
  auto silent = sim.net->CreateClient();
  ASSERT_TRUE(silent->Connect("", 0, nullptr));
  // Another protocol version.
  auto old = sim.net->CreateClient();
  ASSERT_TRUE(old->Connect("", 0, nullptr));
  auto hello = Encode(ClientMessage{Hello{kProtocolVersion + 1, kAppEu, kVoiceEu, "eu", "Old"}});
  old->Send(Channel::Reliable, hello.data(), hello.size());
  sim.Step(2);
  EXPECT_TRUE(sim.ServerLogged("join lobby before hello"));
  EXPECT_TRUE(sim.ServerLogged("protocol version " + std::to_string(kProtocolVersion + 1) +
                               " is not served"));
  // The Sim's own client has not connected, so of the three peers opened here only the silent one
  // is left.
  EXPECT_EQ(sim.server->peerCount(), 1u);
  // Simulated time, long enough to run past the deadline for the hello.
  sim.harness.RunFor(10.5);
  EXPECT_TRUE(sim.ServerLogged("no hello in time"));
  EXPECT_EQ(sim.server->peerCount(), 0u);
}

// Players' slots are counted at the hello: connections on their way to it (or that never say
// it) do not take them, and are gone after the hello's short deadline.
TEST(Safety, TheServerIsFullWhenItsPlayersAreWelcomedNotWhenPeersConnect) {
  server::ServerConfig c = TestConfig();
  c.limits.maxPeers = 2;
  Sim sim(3, c);
  std::vector<std::unique_ptr<net::ClientTransport>> silent;
  // Three connections are already one more than maxPeers. If they counted as players, Ann and Bob
  // could not log in below.
  for (int i = 0; i < 3; ++i) {
    silent.push_back(sim.net->CreateClient());
    ASSERT_TRUE(silent.back()->Connect("", 0, nullptr));
  }
  sim.Step(2);
  sim.Login(0, "Ann");
  sim.Login(1, "Bob");
  sim.client(2).SetNickName("Cy");
  ASSERT_TRUE(sim.client(2).ConnectUsingSettings());
  ASSERT_TRUE(sim.Until([&] { return sim.client(2).state() == ClientState::Disconnected; }));
  EXPECT_TRUE(sim.lobby(2).Saw("disconnected: server full"));
  // Only Cy was refused; the silent connections do not show up in this count.
  EXPECT_EQ(sim.server->stats().refusedConnections, 1u);
  // The silent peers connected before this wait began, so the half second of slack puts them past
  // their deadline.
  sim.harness.RunFor(c.limits.helloTimeoutSeconds + 0.5);
  EXPECT_EQ(sim.server->peerCount(), 2u) << "the silent ones are gone";
  EXPECT_EQ(sim.client(0).state(), ClientState::ConnectedToMasterServer);
}

// A server shutting down lets its players go and counts them gone: a client that comes back
// while the goodbyes leave (its link dropped before it heard) is told the same reason, not
// that the server is full.
TEST(Safety, AConnectionDuringShutdownIsToldTheShutdownsReason) {
  server::ServerConfig c = TestConfig();
  c.limits.maxPeers = 1;
  Sim sim(2, c);
  sim.Login(0, "Ann");
  sim.server->Shutdown("the server is restarting");
  ASSERT_TRUE(sim.Until([&] { return sim.client(0).state() == ClientState::Disconnected; }));
  EXPECT_TRUE(sim.lobby(0).Saw("disconnected: the server is restarting"));
  EXPECT_EQ(sim.server->peerCount(), 0u);
  sim.client(1).SetNickName("Bob");
  ASSERT_TRUE(sim.client(1).ConnectUsingSettings());
  ASSERT_TRUE(sim.Until([&] { return sim.client(1).state() == ClientState::Disconnected; }));
  EXPECT_TRUE(sim.lobby(1).Saw("disconnected: the server is restarting"))
      << sim.lobby(1).events.back();
  EXPECT_FALSE(sim.lobby(1).Saw("connected"));
  EXPECT_TRUE(sim.ServerLogged(": the server is restarting"));
  EXPECT_EQ(sim.server->peerCount(), 0u);
}

TEST(Safety, VoiceNeedsTheApplicationsVoiceId) {
  Sim sim(2);
  // Has to happen before Gather, which connects with the settings as they are at that moment.
  sim.client(1).settings().appIdVoice = "";
  sim.Gather(2);
  std::vector<uint8_t> frame(60, 1);
  // This client is in the room like the other, yet sending a voice frame reports failure.
  EXPECT_FALSE(VoiceTransport::Get(sim.world(1))->SendVoiceFrame(frame.data(), frame.size()));
  Sim other(1);
  other.client(0).settings().appIdVoice = kVoiceUs;  // belongs to another application
  other.client(0).SetNickName("Eve");
  ASSERT_TRUE(other.client(0).ConnectUsingSettings());
  ASSERT_TRUE(other.Until([&] { return other.client(0).state() == ClientState::Disconnected; }));
  EXPECT_EQ(other.lobby(0).events.back(),
            "disconnected: voice application id does not belong to the application");
}

}  // namespace
}  // namespace sb::test

namespace sb::test {
namespace {

// Names, room names, regions, template names and property values come from peers: none of
// them puts a line break, an escape sequence or a bidirectional override into the log.
TEST(Safety, WhatPeersSayIsEscapedInTheLog) {
  Sim sim(1);
  sim.Gather(1, "Camp");
  // A line break followed by text in the shape of a log entry, then an escape sequence, then
  // U+202E in UTF-8. Written out raw, the middle part would look like a separate entry.
  const std::string forged = "x\n2025-01-01T00:00:00Z info welcomed peer 9 \x1b[2J\xe2\x80\xae";
  struct Case {
    const char* what;
    ClientMessage message;
    bool hello;  // sent in place of the hello
  } cases[] = {
      {"a region", Hello{kProtocolVersion, kAppEu, kVoiceEu, forged, "Eve"}, true},
      {"a room to join", JoinRoom{forged}, false},
      {"a template", Instantiate{200001, forged, {}, {}, 0}, false},
  };
  // Held by pointer because each ticker captures the address of its Hostile; growing a vector of
  // values would move them.
  std::vector<std::unique_ptr<Hostile>> peers;  // they tick with the simulation
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hostile& h = *peers.emplace_back(std::make_unique<Hostile>(sim));
    if (c.hello) {
      // The hello carries the region from these parameters, so the forged text travels in the
      // client's regular introduction.
      client::ConnectParams p;
      p.appId = kAppEu;
      p.region = std::get<Hello>(c.message).region;
      p.nickName = "Eve";
      ASSERT_TRUE(h.rc.Connect(p, nullptr));
    } else {
      h.Connect("Eve");
      // Lets the hello be answered first; otherwise the message would be refused for coming before
      // it and its text would not be examined.
      sim.Step(2);
      h.Send(c.message);
    }
    sim.Step(2);
  }
  // A property value is logged with the table a master sets.
  ASSERT_TRUE(sim.client(0).SetRoomProperties({{"note", forged}}));
  sim.Step(2);
  bool quoted = false;
  for (const std::string& line : sim.serverLog) {
    // The cast matters: where char is signed, the bytes of non-ASCII text would be negative and
    // fail the comparison.
    for (char ch : line) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << line;
    EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
    quoted |= line.find("x\\n2025-01-01T00:00:00Z info welcomed peer 9 \\x1B[2J\\u{202E}") !=
              std::string::npos;
  }
  EXPECT_TRUE(quoted) << "the forged text is shown, escaped";
  // A backslash is doubled, so that text containing one cannot pass for an escape. The tab becomes
  // \t, and a byte that is not valid UTF-8 becomes \xFF.
  EXPECT_EQ(server::Printable("a\\b\tc\xff"), "a\\\\b\\tc\\xFF");
  // Quotes and valid non-ASCII text come through unchanged.
  EXPECT_EQ(server::Printable("Snow \"Owl\" ✓"), "Snow \"Owl\" ✓");
}

// Actor numbers come round again, so a room outlives any number of comings and goings.
TEST(Safety, ARoomServesMoreComingsAndGoingsThanThereAreActorNumbers) {
  server::ServerConfig config = TestConfig();
  config.limits.messagesPerSecond = 100000;
  config.limits.messageBurst = 1000000;
  config.limits.bytesPerSecond = config.limits.addressBytesPerSecond = 1e9;
  config.limits.byteBurst = config.limits.addressByteBurst = 1e10;
  config.limits.replyBytesPerSecond = config.limits.addressReplyBytesPerSecond = 1e9;
  config.limits.replyByteBurst = config.limits.addressReplyByteBurst = 1e10;
  Sim sim(1, config);
  sim.Gather(1, "Camp");
  Hostile h(sim);  // a well-behaved one, coming and going
  h.Connect("Yo-yo");
  sim.Step(2);
  const int cycles = kMaxActorNumber + 5000;
  for (int done = 0; done < cycles; done += 500) {
    for (int i = 0; i < 500; ++i) {
      h.Send(JoinRoom{"Camp"});
      h.Send(LeaveRoom{});
    }
    sim.Step(1);
  }
  EXPECT_TRUE(h.bye.empty()) << h.bye;
  ASSERT_TRUE(h.rc.JoinRoom("Camp"));
  ASSERT_TRUE(sim.Until([&] { return h.rc.inRoom(); }));
  EXPECT_GE(h.rc.localActor(), 1);
  EXPECT_LE(h.rc.localActor(), kMaxActorNumber);
  EXPECT_NE(h.rc.localActor(), 1) << "the host's number is not handed out twice";
  EXPECT_EQ(sim.client(0).PlayerList().size(), 2u);
  EXPECT_EQ(sim.client(0).LocalPlayer()->actorNumber, 1);
}

// The client refuses what the server would drop it for, says why, and stays connected.
TEST(Safety, TheClientRefusesWhatTheServerWouldRefuse) {
  Sim sim(2);
  sim.Gather(2, "Camp");
  NetworkIdentity* lobby = sim.lobby(0).GetComponent<NetworkIdentity>();
  // Default limits, which are also the server's here because TestConfig leaves them alone.
  const server::Limits limits;
  struct Case {
    const char* what;
    std::function<bool()> send;
    // Looked for in the client's own log. The 60 KB text also exceeds the limit for a single
    // string, but the error expected there is the one about the whole message, 4096 bytes.
    const char* error;
  } cases[] = {
      {"a 60 KB remote call",
       [&] { return lobby->RPC("Ping", RpcTarget::All, {std::string(60 * 1024, 'x')}); },
       "over the server's limit of 4096"},
      {"a text argument over the limit",
       [&] {
         // 257 bytes, the shortest text that is too long.
         return lobby->RPC("Ping", RpcTarget::All, {std::string(limits.maxStringLength + 1, 'x')});
       },
       "is over the server's limit of 256 bytes"},
      {"too many arguments",
       [&] { return lobby->RPC("Ping", RpcTarget::All, Args(limits.maxArgs + 1, int32_t{1})); },
       "the server takes 8"},
      {"a property value over the limit",
       [&] {
         return sim.client(0).SetLocalPlayerProperties(
             {{"bio", std::string(limits.maxStringLength + 1, 'x')}});
       },
       "property \"bio\" is over the server's limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, an error left by an earlier case could satisfy the search.
    sim.world(0).log().Clear();
    EXPECT_FALSE(c.send());
    EXPECT_TRUE(sim.world(0).log().Contains(c.error)) << sim.world(0).log().lines().back().text;
  }
  sim.Step(3);
  EXPECT_TRUE(sim.client(0).InRoom());
  EXPECT_EQ(sim.client(1).PlayerList().size(), 2u);
  // The refusals happened on the client, so the server had no cause to drop it.
  EXPECT_FALSE(sim.ServerLogged("dropped"));
  EXPECT_TRUE(lobby->RPC("Ping", RpcTarget::All, {int32_t{1}})) << "and goes on sending";
}

// A token guesser: each wrong rejoin is refused, the log names the cause once per interval
// with how many came since, and past its refusal budget the guesser is dropped. An honest
// player refused once (a missing room) stays.
TEST(Safety, RefusalsAreLoggedOncePerCauseAndARepeatedlyRefusedPeerIsDropped) {
  server::ServerConfig c = TestConfig();
  c.limits.refusalBurst = 10;
  c.limits.refusalsPerSecond = 1;
  Sim sim(1, c);
  sim.Login(0, "Ann");
  ASSERT_TRUE(sim.client(0).JoinRoom("Nowhere"));
  sim.Step(5);
  Hostile guesser(sim);
  guesser.Connect("Guesser");
  sim.Step(5);
  for (int i = 0; i < 30 && guesser.bye.empty(); ++i) {
    guesser.Send(Rejoin{"Camp", 1, std::vector<uint8_t>(kRejoinTokenBytes, uint8_t(i))});
    sim.Step(1);
  }
  sim.Step(5);
  EXPECT_EQ(guesser.bye.rfind("refused too often (", 0), 0u) << guesser.bye;
  std::size_t lines = 0;
  for (const std::string& l : sim.serverLog)
    lines += l.find("\"Guesser\"") != std::string::npos &&
             l.find("no slot to take back") != std::string::npos;
  EXPECT_EQ(lines, 1u) << "one line for the cause, not one per attempt";
  EXPECT_EQ(sim.client(0).state(), ClientState::ConnectedToMasterServer);
  EXPECT_TRUE(sim.ServerLogged("\"Ann\"): no room named \"Nowhere\""));
  // After the interval the cause is logged again, with the count of those in between.
  Hostile slow(sim);
  slow.Connect("Slow");
  sim.Step(5);
  for (int i = 0; i < 4; ++i) {
    slow.Send(Rejoin{"Camp", 1, std::vector<uint8_t>(kRejoinTokenBytes, 0)});
    sim.Step(1);
  }
  sim.harness.RunFor(c.limits.refusalLogSeconds + 0.5);
  slow.Send(Rejoin{"Camp", 1, std::vector<uint8_t>(kRejoinTokenBytes, 0)});
  sim.Step(5);
  EXPECT_TRUE(slow.bye.empty()) << slow.bye;
  EXPECT_TRUE(sim.ServerLogged("(and 3 more like it since the last line)"));
}

// The lobby's whole list costs its bytes from a reply budget: a client asking for the lobby
// over and over gets it as often as the budget allows, and the last one it asked for still
// comes once the budget has refilled.
TEST(Safety, AskingForTheLobbyAgainAndAgainIsBoundedByItsReplyBudget) {
  server::ServerConfig c = TestConfig();
  c.limits.replyBytesPerSecond = 1024;
  c.limits.replyByteBurst = 16384;
  c.limits.refusalBurst = 100;
  Sim sim(0, c);
  std::vector<std::unique_ptr<Hostile>> holders;
  for (int i = 0; i < 12; ++i) {
    holders.push_back(std::make_unique<Hostile>(sim));
    holders.back()->Connect("Holder" + std::to_string(i));
    sim.Step(2);
    holders.back()->Send(CreateRoom{std::string(60, 'a' + i), {8, 0, 0, true, true}});
  }
  sim.Step(5);
  ASSERT_EQ(sim.server->roomCount(), 12u);
  Hostile asker(sim);
  int lists = 0;
  asker.heard = [&](const ServerMessage& m) {
    if (auto* l = std::get_if<RoomList>(&m)) lists += l->rooms.size() == 12;
  };
  asker.Connect("Asker");
  sim.Step(5);
  // 12 rooms of 60-byte names cost about 800 bytes a list: the burst holds about 20.
  for (int i = 0; i < 100; ++i) {
    asker.Send(JoinLobby{});
    sim.Step(1);
  }
  EXPECT_GE(lists, 15);
  EXPECT_LE(lists, 30) << "a list per request would be 100";
  const int before = lists;
  for (int i = 0; i < 200 && lists == before; ++i) sim.Step(1);
  EXPECT_EQ(lists, before + 1) << "the list asked for last arrives once the budget allows";
  EXPECT_TRUE(asker.bye.empty()) << asker.bye;
}

// A room's state is a reply that grows with the room: a client that joins and leaves a room
// full of kept calls over and over is refused once its reply budget is spent ("joined rooms
// too often"), and dropped if it keeps on; its joins cost what the server sent for them.
TEST(Safety, JoiningARoomAgainAndAgainIsBoundedByItsReplyBudget) {
  server::ServerConfig c = TestConfig();
  c.limits.replyBytesPerSecond = 1024;
  c.limits.replyByteBurst = 16384;
  c.limits.messagesPerSecond = 100000;
  c.limits.messageBurst = 1000000;
  c.remoteCalls["Note"] = {server::Who::Anyone, server::Who::Anyone, true};
  Sim sim(1, c);
  sim.Gather(1, "Camp");
  Hostile keeper(sim);
  keeper.Connect("Keeper");
  sim.Step(2);
  keeper.Send(JoinRoom{"Camp"});
  sim.Step(2);
  for (int i = 0; i < 40; ++i)
    keeper.Send(Rpc{1, "Note", RpcGroup::AllBufferedViaServer, {std::string(200, 'k')}});
  sim.Step(5);
  ASSERT_TRUE(keeper.bye.empty()) << keeper.bye;
  Hostile h(sim);
  int joined = 0, refused = 0;
  h.heard = [&](const ServerMessage& m) {
    joined += std::holds_alternative<Joined>(m);
    if (auto* f = std::get_if<OpFailed>(&m))
      refused += f->message == "joined rooms too often: try again in a moment";
  };
  h.Connect("Yo-yo");
  sim.Step(2);
  for (int i = 0; i < 40 && h.bye.empty(); ++i) {
    h.Send(JoinRoom{"Camp"});
    h.Send(LeaveRoom{});
    sim.Step(1);
  }
  // 40 kept calls of 200 bytes make a join cost about 9 KB: the burst holds two.
  EXPECT_GE(joined, 2);
  EXPECT_LE(joined, 4);
  EXPECT_GE(refused, 1);
  EXPECT_EQ(h.bye.rfind("refused too often", 0), 0u) << h.bye;
  EXPECT_EQ(sim.client(0).PlayerList().size(), 2u) << "the host and the keeper stay";
}

}  // namespace
}  // namespace sb::test
