// Inside a room: players, master client, properties, remote calls, networked objects, sync,
// voice.
#include "platform/data.h"
#include "tests/service/sim.h"

namespace sb::test {
namespace {

int CountNamed(World& w, const std::string& name) {
  int n = 0;
  for (GameObject* o : w.Roots()) n += o->name() == name && !o->destroyed();
  return n;
}

TEST(Room, PlayersInActorOrderWithDistinctNumbersAndMasterSwitch) {
  Sim sim(3);
  sim.Gather(3);
  for (int i = 0; i < 3; ++i) {
    auto players = sim.client(i).PlayerList();
    ASSERT_EQ(players.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(players[k].actorNumber, k + 1);
      EXPECT_EQ(players[k].nickName, "Player " + std::to_string(k + 1));
      EXPECT_EQ(players[k].playerNumber, k);
      EXPECT_EQ(players[k].isLocal, k == i);
      EXPECT_EQ(players[k].isMasterClient, k == 0);
    }
    EXPECT_EQ(sim.client(i).IsMasterClient(), i == 0);
  }
  EXPECT_TRUE(sim.lobby(0).Saw("entered 2"));
  EXPECT_TRUE(sim.lobby(0).Saw("entered 3"));
  // The master leaves: the lowest remaining actor takes over, everyone hears it.
  sim.client(0).LeaveRoom();
  sim.Step(3);
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(sim.lobby(i).Saw("left 1"));
    EXPECT_TRUE(sim.lobby(i).Saw("master 2"));
    EXPECT_EQ(sim.client(i).MasterClientActor(), 2);
  }
  EXPECT_TRUE(sim.client(1).IsMasterClient());
  EXPECT_TRUE(sim.lobby(0).Saw("left room"));
  // Leaving a room returns to the master server.
  EXPECT_EQ(sim.lobby(0).events.back(), "connected");
  // A newcomer takes the freed number 0 and a fresh actor number.
  sim.Join(0, "Room 1");
  const Player* me = sim.client(0).LocalPlayer();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->actorNumber, 4);
  EXPECT_EQ(me->playerNumber, 0);
  EXPECT_FALSE(sim.client(0).IsMasterClient());
}

TEST(Room, PropertiesReachEveryoneAndJoinersSeeCurrentValuesFirst) {
  Sim sim(3);
  sim.Gather(2);
  ASSERT_TRUE(sim.client(1).SetLocalPlayerProperties({{"IsPlayerReady", true}}));
  ASSERT_TRUE(sim.client(0).SetRoomProperties({{"GAME_STARTED", true}}));
  sim.Step(3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(sim.lobby(i).Saw("player props 2 {IsPlayerReady=true}"));
    EXPECT_TRUE(sim.lobby(i).Saw("room props {GAME_STARTED=true}"));
    EXPECT_EQ(std::get<bool>(sim.client(i).CurrentRoom()->customProperties.at("GAME_STARTED")),
              true);
    EXPECT_EQ(std::get<bool>(sim.client(i).FindPlayer(2)->customProperties.at("IsPlayerReady")),
              true);
  }
  // Only the master writes room properties.
  EXPECT_FALSE(sim.client(1).SetRoomProperties({{"GAME_STARTED", false}}));
  // A joiner has the values when it is told it joined, before any later event.
  sim.Login(2, "Cy");
  struct Probe : Component, NetworkCallbacks {
    std::string seen;
    void OnJoinedRoom() override {
      Network* n = Network::Get(world());
      seen = ToString(n->CurrentRoom()->customProperties) + " " +
             ToString(n->FindPlayer(2)->customProperties);
    }
  };
  Probe& probe = sim.world(2).CreateObject("probe").AddComponent<Probe>();
  sim.Join(2, "Room 1");
  EXPECT_EQ(probe.seen, "{GAME_STARTED=true} {IsPlayerReady=true}");
  // Changes are told in the order they were made.
  ASSERT_TRUE(sim.client(1).SetLocalPlayerProperties({{"IsPlayerReady", false}}));
  ASSERT_TRUE(sim.client(1).SetLocalPlayerProperties({{"IsPlayerReady", true}}));
  sim.Step(3);
  std::vector<std::string> ready;
  for (auto& e : sim.lobby(2).events)
    if (e.rfind("player props 2", 0) == 0) ready.push_back(e);
  EXPECT_EQ(ready, (std::vector<std::string>{"player props 2 {IsPlayerReady=false}",
                                             "player props 2 {IsPlayerReady=true}"}));
}

TEST(Room, AllCallsRunInsideTheSendAndArriveInOrder) {
  Sim sim(3);
  sim.Gather(3);
  NetworkIdentity* lobbyId = sim.lobby(0).GetComponent<NetworkIdentity>();
  for (int n = 1; n <= 5; ++n) {
    ASSERT_TRUE(lobbyId->Call(calls::Ping, RpcTarget::All, int32_t{n}));
    ASSERT_EQ(sim.lobby(0).calls.back(), "Ping " + std::to_string(n));  // already ran
  }
  sim.Step(3);
  std::vector<std::string> want = {"Ping 1", "Ping 2", "Ping 3", "Ping 4", "Ping 5"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sim.lobby(i).calls, want) << "client " << i;
  // A call not kept is not seen by a later joiner.
  sim.AddWorld();
  sim.Login(3, "Dee");
  sim.Join(3, "Room 1");
  EXPECT_TRUE(sim.lobby(3).calls.empty());
}

// The hub: switched on by the kept start call, it counts the avatars when it starts.
class Hub : public Component {
 public:
  int avatarsAtStart = -1;
  void Start() override {
    avatarsAtStart = 0;
    for (GameObject* o : world().Roots()) avatarsAtStart += o->name() == "Player";
  }
};
class StartGame : public Component {
 public:
  GameObject* hub = nullptr;
  void Awake() override { HandleMessage("RpcStartGame", &StartGame::RpcStartGame); }
  void RpcStartGame() { hub->SetActive(true); }
};

TEST(Room, KeptCallReachesLaterJoinersWhileItsSenderStays) {
  Sim sim(2);
  for (int i = 0; i < 2; ++i) {
    GameObject& hub = sim.world(i).CreateObject("Hub");
    hub.AddComponent<Hub>();
    hub.SetActive(false);
    sim.lobby(i).gameObject().AddComponent<StartGame>().hub = &hub;
  }
  sim.Gather(2);
  NetworkIdentity* lobbyId = sim.lobby(0).GetComponent<NetworkIdentity>();
  ASSERT_TRUE(lobbyId->RPC("RpcStartGame", RpcTarget::AllBufferedViaServer));
  EXPECT_EQ(sim.lobby(0).startGames, 0);  // the sender runs it when it comes back
  sim.Step(3);
  EXPECT_EQ(sim.lobby(0).startGames, 1);
  EXPECT_EQ(sim.lobby(1).startGames, 1);
  // Both hubs started and each creates its avatar.
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(sim.client(i).Instantiate("Player", {}, {}), nullptr);
  }
  sim.Step(3);
  // A later joiner: the start call, then both avatars, in one batch; its hub starts after the
  // batch and sees every avatar.
  World& late = sim.AddWorld();
  GameObject& hub = late.CreateObject("Hub");
  Hub& lateHub = hub.AddComponent<Hub>();
  hub.SetActive(false);
  sim.lobby(2).gameObject().AddComponent<StartGame>().hub = &hub;
  sim.Login(2, "Late");
  sim.Join(2, "Room 1");
  EXPECT_EQ(sim.lobby(2).startGames, 1);
  EXPECT_EQ(lateHub.avatarsAtStart, 2);
  EXPECT_EQ(CountNamed(late, "Player"), 2);
  // Once the sender has left, newcomers no longer receive it.
  sim.client(0).LeaveRoom();
  sim.Step(3);
  sim.AddWorld();
  sim.Login(3, "Later");
  sim.Join(3, "Room 1");
  EXPECT_EQ(sim.lobby(3).startGames, 0);
  EXPECT_EQ(CountNamed(sim.world(3), "Player"), 1);  // the avatar of the sender went with it
}

TEST(Room, CreatedObjectsAreEverywhereOwnedByTheirCreatorAndGoWithThem) {
  Sim sim(3);
  sim.Gather(3);
  GameObject* mine = sim.client(1).Instantiate("Player", {1, 2, 3}, {});
  ASSERT_NE(mine, nullptr);
  NetworkIdentity* id = mine->GetComponent<NetworkIdentity>();
  EXPECT_TRUE(id->IsMine());
  EXPECT_EQ(id->OwnerActor(), 2);
  EXPECT_GE(id->viewId, 2 * 100000);
  GameObject* flare = sim.client(0).Instantiate("flarebullet", {}, {});
  ASSERT_NE(flare, nullptr);
  sim.Step(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CountNamed(sim.world(i), "Player"), 1) << i;
    EXPECT_EQ(CountNamed(sim.world(i), "flarebullet"), 1) << i;
  }
  NetworkIdentity* copy = sim.client(2).FindIdentity(id->viewId);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->IsMine());
  EXPECT_EQ(copy->transform().position(), (Vec3{1, 2, 3}));
  // A timed removal of one's own object removes it everywhere.
  sim.world(0).Destroy(*flare, 0.1);
  sim.harness.RunFor(0.3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CountNamed(sim.world(i), "flarebullet"), 0) << i;
  // The creator leaves: its avatar goes on every client, and a joiner never sees it.
  sim.client(1).LeaveRoom();
  sim.Step(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CountNamed(sim.world(i), "Player"), 0) << i;
  sim.Join(1, "Room 1");
  EXPECT_EQ(CountNamed(sim.world(1), "Player"), 0);
}

TEST(Room, ScenesObjectsBelongToTheMaster) {
  Sim sim(2);
  sim.Gather(2);
  NetworkIdentity* a = sim.lobby(0).GetComponent<NetworkIdentity>();
  NetworkIdentity* b = sim.lobby(1).GetComponent<NetworkIdentity>();
  EXPECT_TRUE(a->IsMine());
  EXPECT_FALSE(b->IsMine());
  EXPECT_EQ(b->OwnerActor(), 1);
  // Master-only world decisions from the master reach everyone.
  ASSERT_TRUE(a->Call(calls::AnimPlay, RpcTarget::All, std::string("Attack1")));
  sim.Step(3);
  EXPECT_EQ(sim.lobby(1).calls, std::vector<std::string>{"AnimPlay Attack1"});
  sim.client(0).LeaveRoom();
  sim.Step(3);
  EXPECT_TRUE(b->IsMine());
}

TEST(Room, OwnerStreamsPositionsAndOthersInterpolate) {
  Sim sim(2);
  sim.Gather(2);
  GameObject* avatar = sim.client(0).Instantiate("Player", {}, {});
  ASSERT_NE(avatar, nullptr);
  sim.Step(3);
  NetworkIdentity* copy =
      sim.client(1).FindIdentity(avatar->GetComponent<NetworkIdentity>()->viewId);
  ASSERT_NE(copy, nullptr);
  // The owner walks along +X at 1 m/s for two seconds.
  for (int f = 0; f < 100; ++f) {
    avatar->transform().SetPosition({f * 0.02f, 0, 0});
    avatar->transform().SetRotation(Quat::Euler(0, f * 0.9f, 0));
    sim.Step();
  }
  Vec3 seen = copy->transform().position();
  // The mirror trails the owner by about one or two sync intervals, never ahead.
  EXPECT_GT(seen.x, 1.98f - 0.45f);
  EXPECT_LE(seen.x, 1.98f + 1e-4f);
  EXPECT_NEAR(seen.y, 0, 1e-5);
  EXPECT_LT(Angle(copy->transform().rotation(), avatar->transform().rotation()), 30.0f);
  // Standing still, it settles exactly on the last state.
  sim.Step(30);
  EXPECT_NEAR(copy->transform().position().x, 1.98f, 1e-4);
  // At 10 Hz the owner sent about 10 states a second, not one per frame.
  NetworkTransform* t = copy->GetComponent<NetworkTransform>();
  EXPECT_GE(t->received, 25);
  EXPECT_LE(t->received, 35);
  // The mirror's own moves are not streamed back.
  copy->transform().SetPosition({50, 0, 0});
  sim.Step(10);
  EXPECT_NEAR(avatar->transform().position().x, 1.98f, 1e-4);
}

TEST(Room, VoiceFramesReachTheOthersTaggedWithTheSpeaker) {
  Sim sim(3);
  sim.Gather(3);
  VoiceTransport* v0 = VoiceTransport::Get(sim.world(0));
  ASSERT_NE(v0, nullptr);
  std::vector<uint8_t> frame(60, 0xAB);
  ASSERT_TRUE(v0->SendVoiceFrame(frame.data(), frame.size()));
  std::vector<uint8_t> tooBig(VoiceTransport::kMaxFrameBytes + 1);
  EXPECT_FALSE(v0->SendVoiceFrame(tooBig.data(), tooBig.size()));
  EXPECT_FALSE(v0->SendVoiceFrame(frame.data(), 0));
  sim.Step(3);
  EXPECT_TRUE(v0->TakeVoiceFrames().empty());
  for (int i = 1; i < 3; ++i) {
    auto got = VoiceTransport::Get(sim.world(i))->TakeVoiceFrames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].actorNumber, 1);
    EXPECT_EQ(got[0].data, frame);
  }
}

TEST(Room, AVanishedPeerLeavesLikeOneThatLeft) {
  Sim sim(3);
  sim.Gather(3);
  ASSERT_NE(sim.client(0).Instantiate("Player", {}, {}), nullptr);
  sim.Step(3);
  EXPECT_EQ(CountNamed(sim.world(2), "Player"), 1);
  // Client 1 is the first connection the memory network handed out.
  sim.net->Vanish(1);
  sim.Step(3);
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(sim.lobby(i).Saw("left 1"));
    EXPECT_TRUE(sim.lobby(i).Saw("master 2"));
    EXPECT_EQ(CountNamed(sim.world(i), "Player"), 0);
  }
  EXPECT_TRUE(sim.ServerLogged("lost its connection"));
}

TEST(Room, ALocalPlayerOutsideARoomOwnsEverythingAndCallsStayLocal) {
  Sim sim(1);
  NetworkIdentity* id = sim.lobby(0).GetComponent<NetworkIdentity>();
  EXPECT_TRUE(id->IsMine());
  EXPECT_TRUE(id->Call(calls::Ping, RpcTarget::All, int32_t{7}));
  EXPECT_EQ(sim.lobby(0).calls, std::vector<std::string>{"Ping 7"});
  EXPECT_EQ(sim.client(0).Instantiate("Player", {}, {}), nullptr);
}

TEST(Room, IdentitiesComeFromSceneAndTemplateData) {
  auto types = std::make_shared<TypeRegistry>();
  RegisterNetworkTypes(*types);
  types->Register<Recorder>("Recorder");
  auto assets = std::make_shared<Assets>();
  auto content = std::make_shared<Content>();
  content->templates["Player"] = TemplateFromData(R"({"name": "Player", "components": [
      {"type": "NetworkIdentity"}, {"type": "NetworkTransform", "syncRotation": false},
      {"type": "Recorder"}]})",
                                                  types, assets);
  content->scenes[1] = SceneFromData(R"({"objects": [{"name": "Blizzard", "components": [
      {"type": "NetworkIdentity", "viewId": 42}, {"type": "Recorder"}]}]})",
                                     types, assets);
  Sim sim(2, TestConfig(), content);
  for (int i = 0; i < 2; ++i) sim.world(i).LoadScene(1);
  sim.Step();
  sim.Gather(2);
  GameObject* blizzard = sim.world(1).Find("Blizzard");
  ASSERT_NE(blizzard, nullptr);
  ASSERT_TRUE(sim.world(0)
                  .Find("Blizzard")
                  ->GetComponent<NetworkIdentity>()
                  ->Call(calls::Ping, RpcTarget::All, int32_t{3}));
  GameObject* avatar = sim.client(1).Instantiate("Player", {}, {});
  ASSERT_NE(avatar, nullptr);
  EXPECT_FALSE(avatar->GetComponent<NetworkTransform>()->syncRotation);
  sim.Step(3);
  EXPECT_EQ(blizzard->GetComponent<Recorder>()->calls, std::vector<std::string>{"Ping 3"});
  EXPECT_EQ(CountNamed(sim.world(0), "Player"), 1);
}

}  // namespace
}  // namespace sb::test
