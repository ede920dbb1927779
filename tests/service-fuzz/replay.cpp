// Runs the fuzz target over every file of the given corpus directories, or over the given
// files (a CI replay that needs no fuzzing engine); "--write-seeds DIR" writes the seeds.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "net/claims.h"
#include "net/messages.h"
#include "service/protocol/bundle.h"
#include "service/protocol/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A seed is a list of steps: the acting peer, the operation, then the bytes the operation
// reads (see fuzz_server.cpp for what each reads).
using Step = std::vector<uint8_t>;

std::vector<uint8_t> Join(std::initializer_list<Step> steps) {
  std::vector<uint8_t> out;
  for (const Step& s : steps) out.insert(out.end(), s.begin(), s.end());
  return out;
}

Step Connect(uint8_t who) {
  return {who, 0, 1, 1, 1, 1};
}
Step Create(uint8_t who, uint8_t keepAbsent) {
  return {who, 2, 4, keepAbsent, 0, 1, 0};
}
Step JoinCamp(uint8_t who) {
  return {who, 3, 1, 0};
}
Step Start(uint8_t who) {
  return {who, 8, 0, 0, 0, 0};
}
Step MakeAvatar(uint8_t who) {
  return {who, 9, 0};
}
Step SyncAll(uint8_t who) {
  return {who, 11, 1, 1};
}
Step MarkStarted(uint8_t who) {
  return {who, 5, 1, 1, 0};
}
Step Ready(uint8_t who) {
  return {who, 6, 1, 1, 0};
}
Step Cut(uint8_t who, uint8_t serverNotices) {
  return {who, 15, serverNotices};
}
Step Wait(uint8_t halfSeconds) {
  return {0, 19, halfSeconds};
}
Step Leave(uint8_t who) {
  return {who, 4};
}
Step Quit(uint8_t who) {
  return {who, 16};
}
Step Quiet(uint8_t who) {  // the link goes quiet, or comes back
  return {who, 20};
}
Step Speak(uint8_t who) {  // a frame of 508 bytes
  Step out = {who, 12, 127};
  out.resize(out.size() + 508, 0x5A);
  return out;
}
Step Shutdown() {
  return {0, 22, 0};
}

// The same steps against a server with small limits (fuzz_server.cpp: kTight).
std::vector<uint8_t> Tight(std::vector<uint8_t> steps) {
  steps.insert(steps.begin(), 0xD6);
  return steps;
}

// A message the client library would never send, as raw bytes on its own channel, in a
// packet whose length the step's byte count (four at a time) can say: on the reliable
// channel one bundle filled up with requests to leave the lobby (three bytes each in the
// bundle); on the others the message alone or a bundle of a few copies of it, where one has
// such a length (else it goes on the reliable channel, and is refused there).
Step Forged(uint8_t who, const sb::proto::ClientMessage& m) {
  using namespace sb::proto;
  Channel channel = ChannelOf(m);
  const std::vector<uint8_t> message = Encode(m), filler = Encode(ClientMessage{LeaveLobby{}});
  Bundle b;
  b.Add(message.data(), message.size());
  for (int copies = 1; channel != Channel::Reliable && (b.size() % 4) != 0; ++copies) {
    b.Add(message.data(), message.size());
    if (copies == 4) {  // no such packet: the reliable one, refused as on the wrong channel
      channel = Channel::Reliable;
      b.Clear();
      b.Add(message.data(), message.size());
    }
  }
  if (channel == Channel::Reliable) {
    b.Add(filler.data(), filler.size());
    while ((b.size() % 4) != 0) b.Add(filler.data(), filler.size());
  }
  Step out = {who, 13, static_cast<uint8_t>(channel), static_cast<uint8_t>(b.size() / 4)};
  out.insert(out.end(), b.data(), b.data() + b.size());
  return out;
}

// A voice frame of about `bytes` as raw bytes (on the voice channel, as a lone message).
Step RawVoice(uint8_t who, std::size_t bytes) {
  using namespace sb::proto;
  for (;; ++bytes) {
    const ClientMessage m{sb::proto::Voice{std::vector<uint8_t>(bytes, 0x5A)}};
    if (Encode(m).size() % 4 == 0) return Forged(who, m);
  }
}

// 337 requests to leave the lobby in one packet of 1012 bytes, as raw bytes.
Step Flood(uint8_t who) {
  using namespace sb::proto;
  const std::vector<uint8_t> filler = Encode(ClientMessage{LeaveLobby{}});
  Bundle b;
  for (int i = 0; i < 337; ++i) b.Add(filler.data(), filler.size());
  Step out = {who, 13, 0, static_cast<uint8_t>(b.size() / 4)};
  out.insert(out.end(), b.data(), b.data() + b.size());
  return out;
}

// Forged messages from the second player of a room whose first has an avatar (id 100001),
// then from the first (the master), unless the message would be honest from it: the
// harness learns of objects only through the client library.
std::vector<uint8_t> Hostile(const sb::proto::ClientMessage& m, bool fromMasterToo = true) {
  std::vector<uint8_t> out = Join({Connect(0), Create(0, 1), Connect(1), JoinCamp(1), MakeAvatar(0),
                                   Forged(1, m), Connect(2), JoinCamp(2)});
  if (fromMasterToo) out = Join({out, Forged(0, m)});
  return out;
}

// What the game's calls claim (the server's checks of them), as forged messages: peers 0, 1
// and 2 are actors 1, 2 and 3 of one room, each with its avatar (see Match below).
constexpr int32_t kCarViewId = 160;  // the car's scene object, where the parts go
int32_t AvatarOf(uint8_t who) {
  return (who + 1) * sb::proto::kIdsPerActor + 1;
}
Step Call(uint8_t who, int32_t viewId, std::string_view method, sb::proto::Values args,
          sb::proto::RpcGroup group = sb::proto::RpcGroup::All) {
  using namespace sb::proto;
  return Forged(who, ClientMessage{Rpc{viewId, std::string(method), group, std::move(args)}});
}
// A sync of an avatar, or from the master of a creature, as raw bytes on its own channel: in a
// bundle with as many of the sender's honest latest-value calls on its avatar as make a packet
// whose length the step can say.
Step Place(uint8_t who, sb::Vec3 at, int32_t viewId = 0) {
  using namespace sb::proto;
  const ClientMessage m{Sync{1, {{viewId ? viewId : AvatarOf(who), at, {}}}}};
  const ClientMessage body{RpcLatest{AvatarOf(who), std::string(sb::msg::SyncBody.name), {at}}};
  const std::vector<uint8_t> sync = Encode(m), filler = Encode(body);
  Bundle b;
  b.Add(sync.data(), sync.size());
  while (b.size() % 4 != 0) b.Add(filler.data(), filler.size());
  Step out = {who, 13, static_cast<uint8_t>(ChannelOf(m)), static_cast<uint8_t>(b.size() / 4)};
  out.insert(out.end(), b.data(), b.data() + b.size());
  return out;
}
Step Hold(uint8_t who, int32_t kind) {
  return Call(who, AvatarOf(who), sb::msg::ChangeEquipment.name, {kind});
}
Step State(uint8_t who, sb::msg::PlayerState s) {
  using namespace sb::proto;
  return Forged(who,
                ClientMessage{SetPlayerProperties{
                    who + 1, {{std::string(sb::msg::PlayerStateKey), static_cast<int32_t>(s)}}}});
}
Step Hit(uint8_t who, uint8_t target, int32_t amount) {
  return Call(who, AvatarOf(target), sb::msg::ApplyDamage.name, {amount});
}
Step End(uint8_t who, int32_t ending) {
  return Call(who, sb::msg::kHubViewId, sb::msg::RpcFinishedTheGame.name, {ending},
              sb::proto::RpcGroup::AllBufferedViaServer);
}
Step Wheel(uint8_t who, bool gasoline) {
  return Call(who, kCarViewId, sb::msg::RpcSyncWheels.name, {gasoline});
}
// Brings one part: holds it, empties the hands (as the game does) and says it is in the car.
std::vector<uint8_t> Bring(uint8_t who, bool gasoline) {
  return Join({Hold(who, gasoline ? sb::msg::kItemGasoline : sb::msg::kItemWheel), Hold(who, -1),
               Wheel(who, gasoline)});
}
// Three players in one room, each with its avatar, their weapons' first rounds filled.
std::vector<uint8_t> Match(std::initializer_list<std::vector<uint8_t>> then) {
  std::vector<uint8_t> out =
      Join({Connect(0), Create(0, 1), Connect(1), JoinCamp(1), Connect(2), JoinCamp(2),
            MakeAvatar(0), MakeAvatar(1), MakeAvatar(2), Wait(6)});
  for (const auto& s : then) out.insert(out.end(), s.begin(), s.end());
  return out;
}

void WriteSeeds(const std::filesystem::path& dir) {
  using namespace sb::proto;
  auto call = [](int32_t viewId, std::string method, Values args = {}) {
    return ClientMessage{Rpc{viewId, std::move(method), RpcGroup::All, std::move(args)}};
  };
  const std::vector<std::vector<uint8_t>> seeds = {
      // A match: start, avatars, sync, properties; a player's link drops and it comes back.
      Join({Connect(0), Create(0, 1), Connect(1), JoinCamp(1), Start(0), MakeAvatar(0),
            MakeAvatar(1), SyncAll(1), MarkStarted(0), Ready(1), Cut(1, 1), Wait(4), Ready(1),
            Connect(2), JoinCamp(2), Leave(0), SyncAll(2)}),
      // The master's link drops unnoticed by the server; it comes back on a new connection.
      Join({Connect(0), Create(0, 1), Connect(1), JoinCamp(1), MakeAvatar(0), Cut(0, 0), Wait(2),
            MakeAvatar(1), Quit(1)}),
      // A slot that is never taken back, an empty room that expires, a lobby.
      Join({Connect(0),
            Create(0, 1),
            Connect(1),
            JoinCamp(1),
            {1, 18, 0},
            Cut(1, 1),
            Wait(130),
            {1, 18, 1},
            {2, 0, 1, 1, 1, 1},
            {2, 1, 1},
            Leave(0),
            Wait(20)}),
      // Hostile: raw bytes, a forged rejoin, a call on someone else's avatar.
      Join({Connect(0),
            Create(0, 1),
            Connect(1),
            JoinCamp(1),
            MakeAvatar(0),
            {1, 17, 0, 1},
            {1, 13, 0, 2, 0xEE, 1, 2, 3, 4, 5, 6, 7},
            {2, 0, 1, 1, 1, 1},
            {2, 3, 1, 0},
            {2, 8, 1, 1, 0, 0, 0}}),
      // Calls, creations and removals past the client library's own checks.
      Hostile(call(1, "NoSuchCall")),
      Hostile(call(1, "")),
      Hostile(call(-5, "RpcStartGame")),
      Hostile(call(1, "RpcStartGame", Values(12, int32_t{1}))),
      Hostile(call(1, "RpcStartGame", {std::string(300, 's')})),
      Hostile(ClientMessage{RpcLatest{1, "RpcStartGame", {}}}),
      Hostile(ClientMessage{RpcLatest{100001, "SyncBody", {sb::Vec3{1, 2, 3}}}}),
      Hostile(ClientMessage{RpcLatest{200001, "SyncBody", {sb::Vec3{1, 2, 3}}}}),
      Hostile(ClientMessage{Instantiate{200005, "NoSuchThing", {}, {}, 0}}),
      Hostile(ClientMessage{Instantiate{100007, "Player", {}, {}, 0}}),
      Hostile(ClientMessage{Instantiate{100001, "Player", {}, {}, 0}}),
      Hostile(ClientMessage{Destroy{100001}}, false),
      Hostile(ClientMessage{JoinLobby{}}),
      Hostile(ClientMessage{SetRoomProperties{{{"bad key\n", 1}}}}),
      // Past the small limits: a value too long, more properties than a player may have.
      Tight(Hostile(ClientMessage{SetPlayerProperties{2, {{"k", std::string(20, 's')}}}})),
      Tight(Hostile(call(1, "RpcStartGame", {std::string(40, 's')}))),
      Tight(Join({Hostile(ClientMessage{SetPlayerProperties{2, {{"a", 1}, {"b", 2}}}}, false),
                  Forged(1, ClientMessage{SetPlayerProperties{2, {{"c", 3}, {"d", 4}}}})})),
      Hostile(ClientMessage{RpcLatest{100001, "RpcSyncWheels", {}}}),
      // More messages at once than a peer's burst allows; a call past its rate.
      Join({Connect(0), Create(0, 1), Connect(1), JoinCamp(1), Flood(1), Flood(1), Flood(1),
            Start(0), Start(0), Start(0), Start(0), Start(0), Start(0), Start(0), Start(0)}),
      // Small limits: the master's link goes quiet and the role moves on; the other player's
      // link goes quiet while voice for it piles up; a voice burst; the server shuts down.
      Tight(Join({Connect(0), Create(0, 1), Connect(1), JoinCamp(1), MakeAvatar(0), Quiet(0),
                  Wait(4), SyncAll(1), Quiet(0), MakeAvatar(1)})),
      Tight(Join({Connect(0), Create(0, 1), Connect(1), JoinCamp(1), Quiet(1), Speak(0), Speak(0),
                  Speak(0), Speak(0), Speak(0), Connect(2), Shutdown()})),
      // A match's look-target updates, as the client library sends them (latest values).
      Join({Connect(0),
            Create(0, 1),
            Connect(1),
            JoinCamp(1),
            MakeAvatar(0),
            {0, 8, 4, 1, 0, 1, 3, 0, 0, 0, 0, 1},
            {0, 8, 4, 1, 0, 1, 3, 0, 0, 0, 0, 1}}),
      // Small limits: a room's voice over its traffic cap; bytes over a peer's budget and over
      // its address's (peers 2 and 3 share one); more kept calls than a room keeps; a second
      // room by a client whose first is still open.
      Tight(Join({Connect(0), Create(0, 1), Connect(1), JoinCamp(1), Speak(0), Speak(0), Speak(0),
                  Speak(0), Speak(0), Speak(0), Speak(0), Speak(0)})),
      Tight(Join({Connect(0), RawVoice(0, 500), RawVoice(0, 500), RawVoice(0, 500),
                  RawVoice(0, 500), RawVoice(0, 500), RawVoice(0, 500), RawVoice(0, 500),
                  Connect(2), Connect(3), RawVoice(2, 500), RawVoice(2, 500), RawVoice(2, 500),
                  RawVoice(2, 500), RawVoice(2, 500), RawVoice(3, 500), RawVoice(3, 500),
                  RawVoice(3, 500), RawVoice(3, 500)})),
      Tight(Join({Connect(0),
                  Create(0, 1),
                  Connect(1),
                  JoinCamp(1),
                  Start(0),
                  Start(0),
                  Start(0),
                  Start(0),
                  Leave(0),
                  {0, 2, 4, 1, 0, 1, 1}})),
      // Small limits: a full server, the rooms an address and a client may make, a room traffic
      // over its cap.
      Tight(Join({Connect(2),
                  Create(2, 1),
                  Connect(3),
                  {3, 2, 4, 1, 0, 1, 1},
                  Create(2, 1),
                  Connect(0),
                  Connect(1),
                  JoinCamp(0),
                  Flood(0),
                  Flood(0),
                  Flood(0),
                  Flood(0)})),
  };
  namespace claims = sb::msg::claims;
  using sb::msg::PlayerState;
  constexpr int32_t kPistol = 0, kShotgun = 1, kRifle = 2, kKit = claims::kItemFirstAidKit;
  constexpr int32_t kMonster = 302;  // a scene object the master moves
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> claimSeeds = {
      {"claims-shots", Match({Hold(1, kRifle),
                              Place(2, {40, 0, 0}),
                              Hit(1, 2, 45),
                              Hit(1, 2, 45),
                              Hit(1, 2, 45),
                              Hit(1, 2, 45),
                              Hold(1, kPistol),
                              Hit(1, 2, 45),
                              Place(2, {0, 0, 100}),
                              Hit(1, 2, 15),
                              Wait(2),
                              Hold(1, kShotgun),
                              Place(2, {5, 0, 0}),
                              Hit(1, 2, 12),
                              Hit(1, 2, 12),
                              Hold(1, -1),
                              Hit(1, 2, 12),
                              Place(0, {10, 0, 0}, kMonster),
                              Wait(2),
                              Hold(1, kPistol),
                              Call(1, kMonster, sb::msg::ApplyDamage.name, {int32_t{20}})})},
      {"claims-hits-of-any-kind",
       Match({Hit(1, 1, 30), Hit(1, 2, 30), Hit(1, 2, -5), State(1, PlayerState::Down),
              Hold(1, kRifle), Hit(1, 2, 40), State(2, PlayerState::Out), Hold(2, kRifle),
              Call(2, 555, sb::msg::ApplyDamage.name, {int32_t{40}})})},
      {"claims-monster-blows",
       Match({Place(2, {50, 0, 50}), Place(0, {51, 0, 50}, kMonster), Hit(0, 2, 20),
              Place(0, {-50, 0, -50}, kMonster), Hit(0, 2, 20), Hit(0, 2, 13),
              Call(0, 777, sb::msg::ApplyDamage.name, {int32_t{25}}), Hold(0, kPistol),
              Hit(0, 2, 15), Hit(1, 2, 20)})},
      {"claims-healing",
       Match(
           {Hold(1, kKit),
            Call(1, AvatarOf(1), sb::msg::PlayAnim.name, {std::string(claims::kHealAnimation)}),
            Hit(1, 0, sb::msg::kHealingAmount), Place(2, {40, 0, 0}),
            Hit(1, 2, sb::msg::kHealingAmount), Hold(1, -1),
            Call(1, AvatarOf(1), sb::msg::PlayAnim.name, {std::string("Wave")}),
            Call(1, AvatarOf(1), sb::msg::PlayAnim.name, {std::string(claims::kHealAnimation)}),
            Wait(8), Hit(1, 0, sb::msg::kHealingAmount),
            Call(2, AvatarOf(2), sb::msg::PlayAnim.name, {std::string(claims::kHealAnimation)})})},
      {"claims-the-car",
       Match({Wheel(1, false), Hold(1, sb::msg::kItemWheel), Wheel(1, false),
              Place(1, claims::kCarPlace), Hold(1, sb::msg::kItemWheel), Wheel(1, false),
              Bring(1, false), Wheel(1, false), End(2, 0), Bring(1, false), Bring(1, false),
              Bring(1, true), End(2, sb::msg::kEndingCar), End(1, 1)})},
      {"claims-a-part-without-an-avatar",
       Match({Hold(1, sb::msg::kItemWheel),
              Forged(1, sb::proto::ClientMessage{sb::proto::Destroy{AvatarOf(1)}}),
              Wheel(1, false)})},
      {"claims-the-flare",
       Match({Hold(1, sb::msg::kItemFlareGun), End(1, sb::msg::kEndingFlare),
              Place(1, claims::kFlarePlace), End(2, sb::msg::kEndingFlare + 1)})},
      {"claims-nobody-left",
       Match({State(0, PlayerState::Down), State(1, PlayerState::Out),
              End(0, sb::msg::kEndingNobodyLeft), State(2, PlayerState::Down),
              End(1, sb::msg::kEndingNobodyLeft), State(2, PlayerState::Playing),
              End(0, sb::msg::kEndingNobodyLeft)})},
      {"claims-nobody-left-too-late",
       Match({State(0, PlayerState::Down), State(1, PlayerState::Down), State(2, PlayerState::Down),
              State(2, PlayerState::Playing), Wait(4), End(0, sb::msg::kEndingNobodyLeft)})},
  };
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : claimSeeds)
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  int i = 0;
  for (const auto& bytes : seeds)
    std::ofstream(dir / ("steps-" + std::to_string(i++)), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
    WriteSeeds(argv[2]);
    return 0;
  }
  int files = 0;
  auto replay = [&](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    ++files;
  };
  for (int a = 1; a < argc; ++a) {
    if (std::filesystem::is_regular_file(argv[a])) {
      replay(argv[a]);
      continue;
    }
    for (const auto& e : std::filesystem::directory_iterator(argv[a]))
      if (e.is_regular_file()) replay(e.path());
  }
  std::printf("replayed %d inputs\n", files);
  return files > 0 ? 0 : 1;
}
