// A room server and several client worlds over the in-memory transport, stepped in lockstep.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/harness/harness.h"
#include "platform/network.h"
#include "service/client/network_client.h"
#include "service/server/server.h"
#include "service/transport/memory.h"

namespace sb::test {

// TestConfig pairs each application id with the voice id of the same suffix. Presenting one
// application's id with the other's voice id gets a client refused.
inline constexpr const char* kAppEu = "6a1f0c3e-2b4d-4e5f-8a9b-0c1d2e3f4a5b";
inline constexpr const char* kVoiceEu = "7b2e1d4f-3c5e-4f60-9bac-1d2e3f4a5b6c";
inline constexpr const char* kAppUs = "8c3f2e5a-4d6f-4071-acbd-2e3f4a5b6c7d";
inline constexpr const char* kVoiceUs = "9d4a3f6b-5e7a-4182-bdce-3f4a5b6c7d8e";

// The calls the service tests send (their own stand-in vocabulary, not the game's).
namespace calls {
// The strings are what travels and what the policy in TestConfig is keyed by, so a call renamed or
// added here needs the same change there.
inline constexpr Message<> RpcStartGame{"RpcStartGame"};
inline constexpr Message<int32_t> Ping{"Ping"};
inline constexpr Message<Vec3> SyncBody{"SyncBody"};
inline constexpr Message<std::string> AnimPlay{"AnimPlay"};
inline constexpr Message<int32_t> ApplyDamage{"ApplyDamage"};
}  // namespace calls

// Remembers every callback and remote call it receives, as short lines.
class Recorder : public Component, public NetworkCallbacks {
 public:
  // In order of arrival. Tests compare these texts exactly, so changing the wording of a callback
  // below breaks them.
  std::vector<std::string> events;
  std::vector<RoomInfo> rooms;  // the cached list the lobby would keep
  int startGames = 0;
  // Kept apart from events, so a test can compare the complete list of remote calls without
  // lifecycle callbacks in between.
  std::vector<std::string> calls;

  // Binds each call name to its method; a call without a binding here would not be recorded.
  void Awake() override {
    HandleMessage(calls::RpcStartGame, &Recorder::RpcStartGame);
    HandleMessage(calls::Ping, &Recorder::Ping);
    HandleMessage(calls::SyncBody, &Recorder::SyncBody);
    HandleMessage(calls::AnimPlay, &Recorder::AnimPlay);
    HandleMessage(calls::ApplyDamage, &Recorder::ApplyDamage);
  }
  void RpcStartGame() {
    ++startGames;
    calls.push_back("RpcStartGame");
  }
  void Ping(int32_t n) { calls.push_back("Ping " + std::to_string(n)); }
  void SyncBody(Vec3) { calls.push_back("SyncBody"); }
  void AnimPlay(std::string s) { calls.push_back("AnimPlay " + s); }
  void ApplyDamage(int32_t d) { calls.push_back("ApplyDamage " + std::to_string(d)); }

  void OnConnectedToMaster() override { events.push_back("connected"); }
  void OnDisconnected(const std::string& cause) override {
    events.push_back("disconnected: " + cause);
  }
  void OnJoinedLobby() override { events.push_back("joined lobby"); }
  void OnLeftLobby() override {
    events.push_back("left lobby");
    // The list is maintained by updates received in the lobby, so it is discarded on leaving
    // rather than kept while it goes stale.
    rooms.clear();
  }
  // Receives only the rooms that changed and merges them into the cached list.
  void OnRoomListUpdate(const std::vector<RoomInfo>& changed) override {
    events.push_back("room list");
    for (const RoomInfo& r : changed) {
      // Removing by name first keeps one entry per room: an open room that gains a player is
      // replaced, and one that was closed, hidden or removed is erased and not added again.
      std::erase_if(rooms, [&](const RoomInfo& x) { return x.name == r.name; });
      if (r.isOpen && r.isVisible && !r.removedFromList) rooms.push_back(r);
    }
  }
  void OnCreatedRoom() override { events.push_back("created room"); }
  void OnCreateRoomFailed(int code, const std::string&) override {
    events.push_back("create failed " + std::to_string(code));
  }
  void OnJoinRoomFailed(int code, const std::string&) override {
    events.push_back("join failed " + std::to_string(code));
  }
  void OnJoinRandomFailed(int code, const std::string&) override {
    events.push_back("join random failed " + std::to_string(code));
  }
  void OnJoinedRoom() override { events.push_back("joined room"); }
  void OnLeftRoom() override { events.push_back("left room"); }
  void OnPlayerEnteredRoom(const Player& p) override {
    events.push_back("entered " + std::to_string(p.actorNumber));
  }
  void OnPlayerLeftRoom(const Player& p) override {
    events.push_back("left " + std::to_string(p.actorNumber));
  }
  void OnMasterClientSwitched(const Player& p) override {
    events.push_back("master " + std::to_string(p.actorNumber));
  }
  void OnPlayerPropertiesUpdate(const Player& p, const Properties& changed) override {
    events.push_back("player props " + std::to_string(p.actorNumber) + " " + ToString(changed));
  }
  void OnRoomPropertiesUpdate(const Properties& changed) override {
    events.push_back("room props " + ToString(changed));
  }
  // Compares whole entries, so "left 3" does not match "left 30". ServerLogged, in contrast,
  // searches for fragments.
  bool Saw(const std::string& e) const {
    for (auto& x : events)
      if (x == e) return true;
    return false;
  }
};

// Sets applications, templates and call policy and leaves the limits at their defaults, which
// several tests count on.
inline server::ServerConfig TestConfig() {
  server::ServerConfig c;
  c.applications = {{"eu", kAppEu, kVoiceEu}, {"us", kAppUs, kVoiceUs}};
  // The number is how many objects of the template a player may have at once: a second "Player" is
  // refused.
  c.templates = {{"Player", {1}}, {"flarebullet", {4}}};
  using server::Who;
  // The first entry says who may call it on a player's object, the second who may on a scene
  // object, and the third whether the call may be kept for later joiners. The last flag of
  // SyncBody marks it as a latest-value call.
  c.remoteCalls = {
      {"RpcStartGame", {Who::Nobody, Who::Master, true}},
      {"Ping", {Who::Owner, Who::Anyone, false}},
      {"SyncBody", {Who::Owner, Who::Nobody, false, false, true}},
      {"AnimPlay", {Who::Nobody, Who::Master, false}},
      {"ApplyDamage", {Who::Anyone, Who::Anyone, false}},
  };
  return c;
}

// Templates: "Player" and "flarebullet" carry an identity, a synced transform and a recorder.
inline std::shared_ptr<Content> TestContent() {
  auto c = std::make_shared<Content>();
  for (const char* name : {"Player", "flarebullet"}) {
    // Captures the pointer by value; it refers to a string literal, so it stays valid after the
    // loop.
    c->templates[name] = [name](World& w) -> GameObject& {
      GameObject& o = w.CreateObject(name);
      o.AddComponent<NetworkIdentity>();
      o.AddComponent<NetworkTransform>();
      o.AddComponent<Recorder>();
      return o;
    };
  }
  return c;
}

struct Sim {
  std::shared_ptr<net::MemoryNetwork> net = net::MemoryNetwork::Create();
  std::unique_ptr<server::RoomServer> server;
  std::vector<std::string> serverLog;
  Harness harness;
  // Not owned, and in the same order as the worlds: index i means the same world here, in lobbies
  // and in the harness.
  std::vector<NetworkClient*> clients;
  std::vector<Recorder*> lobbies;  // a recorder on a scene object with identity 1 per world
  // The server's clock in simulated seconds. It moves only when the harness ticks, so timeouts can
  // be tested without real waiting.
  double now = 0;

  explicit Sim(int worlds, server::ServerConfig config = TestConfig(),
               std::shared_ptr<const Content> content = TestContent())
      : harness(Harness::Options{worlds, 7, 0.02, std::move(content), false}) {
    server = std::make_unique<server::RoomServer>(
        std::move(config), net->CreateServer(),
        [this](server::LogKind, const std::string& line) { serverLog.push_back(line); });
    harness.AddTicker([this](double dt) {
      now += dt;
      net->SetTime(now);
      server->Service(now);
    });
    for (std::size_t i = 0; i < harness.size(); ++i) SetUpWorld(harness.world(i));
  }
  World& AddWorld() {
    World& w = harness.AddWorld();
    SetUpWorld(w);
    return w;
  }
  void SetUpWorld(World& w) {
    auto n = net;
    NetworkClient& c = NetworkClient::Install(w, [n] { return n->CreateClient(); });
    c.settings().appIdRealtime = kAppEu;
    c.settings().appIdVoice = kVoiceEu;
    c.settings().fixedRegion = "eu";
    clients.push_back(&c);
    GameObject& lobby = w.CreateObject("Lobby");
    lobby.AddComponent<NetworkIdentity>().viewId = 1;
    lobbies.push_back(&lobby.AddComponent<Recorder>());
  }
  NetworkClient& client(std::size_t i) { return *clients.at(i); }
  Recorder& lobby(std::size_t i) { return *lobbies.at(i); }
  World& world(std::size_t i) { return harness.world(i); }

  // Returns false if the condition is not met in the given simulated time, so callers have to
  // check the result.
  bool Until(const std::function<bool()>& done, double seconds = 2) {
    return harness.RunUntil(done, seconds);
  }
  void Step(int frames = 1) { harness.Step(frames); }

  // Waits for the welcome, so a room can be created or joined right after. As in the helpers
  // below, a failed assertion ends only this function and the test carries on.
  void Login(std::size_t i, const std::string& name) {
    client(i).SetNickName(name);
    ASSERT_TRUE(client(i).ConnectUsingSettings());
    ASSERT_TRUE(Until([&] { return client(i).state() == ClientState::ConnectedToMasterServer; }));
  }
  void Create(std::size_t i, const std::string& room, int maxPlayers = 8) {
    RoomOptions o;
    o.maxPlayers = maxPlayers;
    ASSERT_TRUE(client(i).CreateRoom(room, o));
    ASSERT_TRUE(Until([&] { return client(i).InRoom(); })) << "could not create " << room;
  }
  void Join(std::size_t i, const std::string& room) {
    ASSERT_TRUE(client(i).JoinRoom(room));
    ASSERT_TRUE(Until([&] { return client(i).InRoom(); })) << "could not join " << room;
  }
  // Logs clients 0..n-1 in and puts them all in one room created by client 0.
  void Gather(std::size_t n, const std::string& room = "Room 1") {
    // Everyone is connected before the room exists. Client 0 then creates it and the rest join one
    // at a time, which fixes the actor numbers: client i becomes actor i + 1, and client 0 is the
    // master.
    for (std::size_t i = 0; i < n; ++i) Login(i, "Player " + std::to_string(i + 1));
    Create(0, room);
    for (std::size_t i = 1; i < n; ++i) Join(i, room);
    // Lets the members who were there earlier hear of the last one to join.
    Step(2);
  }
  bool ServerLogged(const std::string& fragment) const {
    for (auto& l : serverLog)
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }
};

}  // namespace sb::test
