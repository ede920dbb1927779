// What the game's calls claim, checked by the real server process (the shipped settings, the
// game's own checks) over UDP loopback: a table of honest and cheating calls, each in a room of
// its own with raw protocol players, a call relayed or held back as the case says, and a
// refused one logged with its reason.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/claims.h"
#include "net/messages.h"
#include "service/client/room_client.h"
#include "service/transport/enet.h"
#include "tests/support/example_settings.h"
#include "tests/support/server_process.h"

namespace sb::test {
namespace {

using namespace sb::proto;
namespace claims = sb::msg::claims;

constexpr const char* kApp = "6b7c8d9e-0f1a-4b2c-8d3e-f4a5b6c7d8e9";
constexpr const char* kVoice = "7c8d9e0f-1a2b-4c3d-9e4f-a5b6c7d8e9f0";

// The shipped example settings on a free loopback port, with ids of the test's own.
std::string ShippedSettings() {
  return test::ExampleSettingsOnLoopback(
      std::string(SB_SOURCE_DIR) + "/apps/snowbound-server/snowbound-server.example.json", kApp,
      kVoice);
}

// One player of a room, speaking the protocol: its avatar, what it has seen relayed.
struct Player {
  std::unique_ptr<client::RoomClient> rc;
  int32_t avatar = 0;
  std::vector<RpcEvent> calls;  // relayed to it
  std::string bye;
  int syncs = 0;    // sync events seen
  int avatars = 0;  // the others' avatars seen made
};

// A room of `n` players (the first is master), each with its avatar at the origin.
class Match {
 public:
  Match(uint16_t port, const std::string& room, int n)
      : port_(port), room_(room), made_(std::chrono::steady_clock::now()) {
    for (int i = 0; i < n; ++i) Add();
    // Every avatar is on the server before the case begins: the first player, there before
    // the others came, has seen theirs made (its own went before any of them joined).
    EXPECT_TRUE(Until([&] { return players_[0]->avatars >= n - 1; }));
    made_ = std::chrono::steady_clock::now();  // every player has joined
  }
  Player& operator[](std::size_t i) { return *players_.at(i); }

  void Add() {
    auto& p = *players_.emplace_back(std::make_unique<Player>());
    p.rc = std::make_unique<client::RoomClient>(net::CreateEnetClient());
    client::ConnectParams c;
    c.port = port_;
    c.appId = kApp;
    c.voiceAppId = kVoice;
    c.region = "eu";
    c.nickName = "P" + std::to_string(players_.size());
    ASSERT_TRUE(p.rc->Connect(c, nullptr));
    ASSERT_TRUE(Until([&] { return p.rc->state() == client::State::ConnectedToMasterServer; }));
    if (players_.size() == 1)
      p.rc->CreateRoom(room_, {8, 0, 0, true, true});
    else
      p.rc->JoinRoom(room_);
    ASSERT_TRUE(Until([&] { return p.rc->state() == client::State::Joined; }));
    p.avatar = p.rc->localActor() * kIdsPerActor + 1;
    p.rc->SendInstantiate(p.avatar, std::string(msg::PlayerTemplate), {}, {});
  }

  // Puts the player's avatar (or, from the master, a monster) at `at`, and waits until the
  // others have seen it: the server has it.
  void Place(std::size_t who, Vec3 at, int32_t viewId = 0) {
    Player& p = (*this)[who];
    Player& seer = Seer(who);
    const int before = seer.syncs;
    p.rc->SendSync({{viewId ? viewId : p.avatar, at, {}}});
    EXPECT_TRUE(Until([&] { return seer.syncs > before; }));
  }
  void Hold(std::size_t who, int32_t kind) {
    Call(who, (*this)[who].avatar, msg::ChangeEquipment.name, {kind});
  }
  void State(std::size_t who, msg::PlayerState s) {
    (*this)[who].rc->SetLocalPlayerProperties(
        {{std::string(msg::PlayerStateKey), static_cast<int32_t>(s)}});
  }
  // Sends a call and then a marker on the sender's avatar; true when the watcher saw the call
  // before the marker (the channel is ordered), false when only the marker came.
  bool Call(std::size_t who, int32_t viewId, std::string_view method, const Values& args,
            RpcGroup group = RpcGroup::All) {
    Player& p = (*this)[who];
    Player& seer = Seer(who);
    const std::string mark = "mark " + std::to_string(++marks_);
    p.rc->SendRpc(viewId, std::string(method), group, args);
    p.rc->SendRpc(p.avatar, std::string(msg::PlayAnim.name), RpcGroup::All, {mark});
    const std::size_t from = seer.calls.size();
    bool marked = Until([&] {
      for (std::size_t i = from; i < seer.calls.size(); ++i)
        if (seer.calls[i].method == msg::PlayAnim.name && seer.calls[i].args.size() == 1 &&
            std::get<std::string>(seer.calls[i].args[0]) == mark)
          return true;
      return !p.bye.empty();
    });
    if (!marked) return false;
    for (std::size_t i = from; i < seer.calls.size(); ++i)
      if (seer.calls[i].method == method && seer.calls[i].viewId == viewId &&
          seer.calls[i].args == args)
        return true;
    return false;
  }
  // Plays on until the room is `seconds` old: a weapon's rounds fill from the join, as no
  // player takes a weapon and fires it the moment it comes.
  void Ready(double seconds) {
    const auto at = made_ + std::chrono::duration<double>(seconds + 0.05);
    Until([&] { return std::chrono::steady_clock::now() >= at; }, seconds + 1);
  }
  bool Until(const std::function<bool()>& done, double seconds = 5) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      Pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  // The first other player still in the room: it sees what `who` sends.
  Player& Seer(std::size_t who) {
    for (std::size_t i = 0; i < players_.size(); ++i)
      if (i != who && players_[i]->rc->inRoom()) return *players_[i];
    return *players_.at(who);
  }
  void Pump() {
    for (auto& p : players_) {
      p->rc->Flush();
      p->rc->Service([&](const ServerMessage& m) {
        if (auto* c = std::get_if<RpcEvent>(&m)) p->calls.push_back(*c);
        if (std::holds_alternative<SyncEvent>(m)) ++p->syncs;
        if (std::holds_alternative<InstantiateEvent>(m)) ++p->avatars;
        if (auto* b = std::get_if<Bye>(&m)) p->bye = b->reason;
      });
    }
  }
  uint16_t port_;
  std::string room_;
  std::chrono::steady_clock::time_point made_;
  std::vector<std::unique_ptr<Player>> players_;
  int marks_ = 0;
};

class Claims : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(ShippedSettings()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static inline ServerProcess* server_ = nullptr;
};

constexpr int32_t kPistol = 0, kShotgun = 1, kRifle = 2;
constexpr int32_t kSixEyes = 302;  // a monster's scene view id
const Vec3 kHere{0, 0, 0};

// One row: what the room looks like (players 0, master, 1 and 2 at the origin), the call, and
// whether it is relayed; a refused one names `refusal` in the server's log.
struct Row {
  const char* name;
  std::function<bool(Match&)> play;  // true: the call (the last one, if several) was relayed
  bool relayed;
  const char* refusal;  // "" for an honest call
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"a rifle shot within its reach",
       [](Match& m) {
         m.Ready(claims::kWeapons[kRifle].roundSeconds);
         m.Hold(1, kRifle);
         m.Place(2, {40, 0, 0});
         return m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{45}});
       },
       true, ""},
      {"a shotgun round of eight pellets",
       [](Match& m) {
         m.Ready(claims::kWeapons[kShotgun].roundSeconds);
         m.Hold(1, kShotgun);
         bool all = true;
         for (int i = 0; i < 8; ++i)
           all = m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{12}}) && all;
         return all;
       },
       true, ""},
      {"a fall on one's own avatar, hands empty",
       [](Match& m) { return m.Call(1, m[1].avatar, msg::ApplyDamage.name, {int32_t{30}}); }, true,
       ""},
      {"a pistol shot at a monster the master placed",
       [](Match& m) {
         m.Ready(claims::kWeapons[kPistol].roundSeconds);
         m.Place(0, {10, 0, 0}, kSixEyes);
         m.Hold(1, kPistol);
         return m.Call(1, kSixEyes, msg::ApplyDamage.name, {int32_t{20}});
       },
       true, ""},
      {"three rifle shots in one moment",
       [](Match& m) {
         m.Ready(claims::kWeapons[kRifle].roundSeconds);
         m.Hold(1, kRifle);
         m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{45}});
         m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{45}});
         return m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{45}});
       },
       false, "hits faster than its weapon fires"},
      {"a hit with empty hands",
       [](Match& m) { return m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{45}}); }, false,
       "hits without a weapon in hand"},
      {"a pistol dealing the rifle's damage",
       [](Match& m) {
         m.Hold(1, kPistol);
         return m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{45}});
       },
       false, "which its weapon cannot"},
      {"a rifle shot beyond its reach",
       [](Match& m) {
         m.Hold(1, kRifle);
         m.Place(2, {0, 0, 100});
         return m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{40}});
       },
       false, "(its weapon reaches 60.0 m)"},
      {"a shot from a player who is down",
       [](Match& m) {
         m.Hold(1, kRifle);
         m.State(1, msg::PlayerState::Down);
         return m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{40}});
       },
       false, "hits while its player is down or out"},
      {"a rifle shot the moment its shooter joined (a cheater coming back)",
       [](Match& m) {
         m.Hold(1, kRifle);
         return m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{45}});
       },
       false, "hits faster than its weapon fires"},
      {"a weapon that changed hands",
       [](Match& m) {
         m.Ready(claims::kWeapons[kRifle].roundSeconds);
         m.Hold(1, kRifle);
         m.Hold(1, -1);
         m.Hold(2, kRifle);
         m.Place(1, {20, 0, 0});
         if (!m.Call(2, m[1].avatar, msg::ApplyDamage.name, {int32_t{40}})) return false;
         return m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{40}});
       },
       false, "hits without a weapon in hand"},
      {"a monster's blow from the master, the monster beside the victim",
       [](Match& m) {
         m.Place(2, {50, 0, 50});
         m.Place(0, {51, 0, 50}, kSixEyes);
         return m.Call(0, m[2].avatar, msg::ApplyDamage.name, {int32_t{20}});
       },
       true, ""},
      {"a monster's blow from the master, no such monster near",
       [](Match& m) {
         m.Place(2, {50, 0, 50});
         m.Place(0, {-50, 0, -50}, kSixEyes);
         return m.Call(0, m[2].avatar, msg::ApplyDamage.name, {int32_t{20}});
       },
       false, "with no monster in its reach"},
      {"a monster's blow from a player who is not master",
       [](Match& m) {
         m.Place(0, {1, 0, 0}, kSixEyes);
         return m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{20}});
       },
       false, "hits without a weapon in hand"},
      {"the first-aid kit used by its holder",
       [](Match& m) {
         m.Hold(1, claims::kItemFirstAidKit);
         return m.Call(1, m[1].avatar, msg::PlayAnim.name, {std::string(claims::kHealAnimation)});
       },
       true, ""},
      {"the healing played without a kit",
       [](Match& m) {
         return m.Call(1, m[1].avatar, msg::PlayAnim.name, {std::string(claims::kHealAnimation)});
       },
       false, "heals without a first-aid kit in hand"},
      {"a heal call from afar with the kit",
       [](Match& m) {
         m.Hold(1, claims::kItemFirstAidKit);
         m.Place(2, {40, 0, 0});
         return m.Call(1, m[2].avatar, msg::ApplyDamage.name, {msg::kHealingAmount});
       },
       false, "(the kit reaches 5.0 m)"},
      {"a wheel carried into the car",
       [](Match& m) {
         m.Place(1, claims::kCarPlace);
         m.Hold(1, msg::kItemWheel);
         m.Hold(1, -1);  // the game empties the hands first
         return m.Call(1, 160, msg::RpcSyncWheels.name, {false});
       },
       true, ""},
      {"the same wheel counted twice",
       [](Match& m) {
         m.Place(1, claims::kCarPlace);
         m.Hold(1, msg::kItemWheel);
         m.Hold(1, -1);
         m.Call(1, 160, msg::RpcSyncWheels.name, {false});
         return m.Call(1, 160, msg::RpcSyncWheels.name, {false});
       },
       false, "brings a part its player does not carry"},
      {"a wheel sent from afar",
       [](Match& m) {
         m.Hold(1, msg::kItemWheel);
         return m.Call(1, 160, msg::RpcSyncWheels.name, {false});
       },
       false, "away from where it goes"},
      {"the car's ending after three wheels and the gasoline",
       [](Match& m) {
         m.Place(1, claims::kCarPlace);
         for (int32_t part :
              {msg::kItemWheel, msg::kItemWheel, msg::kItemWheel, msg::kItemGasoline}) {
           m.Hold(1, part);
           m.Hold(1, -1);
           m.Call(1, 160, msg::RpcSyncWheels.name, {part == msg::kItemGasoline});
         }
         return m.Call(2, msg::kHubViewId, msg::RpcFinishedTheGame.name, {msg::kEndingCar},
                       RpcGroup::AllBufferedViaServer);
       },
       true, ""},
      {"the car's ending with two wheels",
       [](Match& m) {
         m.Place(1, claims::kCarPlace);
         for (int i = 0; i < 2; ++i) {
           m.Hold(1, msg::kItemWheel);
           m.Hold(1, -1);
           m.Call(1, 160, msg::RpcSyncWheels.name, {false});
         }
         return m.Call(1, msg::kHubViewId, msg::RpcFinishedTheGame.name, {msg::kEndingCar},
                       RpcGroup::AllBufferedViaServer);
       },
       false, "before every part was brought"},
      {"the flare ending seen by a team-mate of the carrier",
       [](Match& m) {
         m.Hold(1, msg::kItemFlareGun);
         m.Place(1, claims::kFlarePlace);
         return m.Call(2, msg::kHubViewId, msg::RpcFinishedTheGame.name, {msg::kEndingFlare},
                       RpcGroup::AllBufferedViaServer);
       },
       true, ""},
      {"the flare ending with nobody at the flare point",
       [](Match& m) {
         m.Hold(1, msg::kItemFlareGun);
         return m.Call(1, msg::kHubViewId, msg::RpcFinishedTheGame.name, {msg::kEndingFlare},
                       RpcGroup::AllBufferedViaServer);
       },
       false, "while nobody carries its item at its place"},
      {"everyone down: the master ends the match",
       [](Match& m) {
         for (std::size_t i = 0; i < 3; ++i) m.State(i, msg::PlayerState::Down);
         m.Place(0, kHere);  // a round trip: the states are in
         return m.Call(0, msg::kHubViewId, msg::RpcFinishedTheGame.name, {msg::kEndingNobodyLeft},
                       RpcGroup::AllBufferedViaServer);
       },
       true, ""},
      {"everyone down claimed while a player stands",
       [](Match& m) {
         m.State(0, msg::PlayerState::Down);
         m.State(1, msg::PlayerState::Out);
         return m.Call(0, msg::kHubViewId, msg::RpcFinishedTheGame.name, {msg::kEndingNobodyLeft},
                       RpcGroup::AllBufferedViaServer);
       },
       false, "while a player can still act"},
      {"everyone down claimed by a player who is not master",
       [](Match& m) {
         for (std::size_t i = 0; i < 3; ++i) m.State(i, msg::PlayerState::Down);
         m.Place(0, kHere);
         return m.Call(1, msg::kHubViewId, msg::RpcFinishedTheGame.name, {msg::kEndingNobodyLeft},
                       RpcGroup::AllBufferedViaServer);
       },
       false, "which only the master sends"},
  };
  return rows;
}

TEST_F(Claims, HonestCallsAreRelayedAndCheatingOnesAreRefusedWithTheirReason) {
  ASSERT_NE(server_->port(), 0);
  int n = 0;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    Match m(server_->port(), "room " + std::to_string(++n), 3);
    const std::size_t logged = server_->Log().size();
    EXPECT_EQ(row.play(m), row.relayed);
    m.Place(0, kHere);  // the server has written what it logs for the case
    const std::string log = server_->Log().substr(logged);
    if (*row.refusal)
      EXPECT_NE(log.find(row.refusal), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("refused"), std::string::npos) << log;
  }
}

// After the room's ending every client sends what it saw, wherever the carrier is by then:
// relayed unchecked (each client shows the first), never refused.
TEST_F(Claims, EndingsAfterTheRoomsFirstPassWithoutARefusal) {
  Match m(server_->port(), "ended", 3);
  m.Hold(1, msg::kItemFlareGun);
  m.Place(1, claims::kFlarePlace);
  const std::size_t logged = server_->Log().size();
  ASSERT_TRUE(m.Call(1, msg::kHubViewId, msg::RpcFinishedTheGame.name, {msg::kEndingFlare},
                     RpcGroup::AllBufferedViaServer));
  m.Place(1, {0, 0, 0});
  EXPECT_TRUE(m.Call(2, msg::kHubViewId, msg::RpcFinishedTheGame.name, {msg::kEndingFlare},
                     RpcGroup::AllBufferedViaServer));
  EXPECT_TRUE(m.Call(0, msg::kHubViewId, msg::RpcFinishedTheGame.name, {msg::kEndingCar},
                     RpcGroup::AllBufferedViaServer));
  EXPECT_EQ(server_->Log().substr(logged).find("refused"), std::string::npos);
}

// The master role moves: the new master's monsters strike, the old one's calls are its own.
TEST_F(Claims, AfterTheMasterLeavesTheNextMastersMonstersStrike) {
  Match m(server_->port(), "hand-over", 3);
  m.Place(0, {5, 0, 5}, kSixEyes);
  m.Place(2, {5, 0, 6});
  m[0].rc->LeaveRoom();
  ASSERT_TRUE(m.Until([&] { return m[1].rc->IsMaster(); }));
  m.Place(1, {5, 0, 5}, kSixEyes);
  EXPECT_TRUE(m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{20}}));
  EXPECT_FALSE(m.Call(2, m[1].avatar, msg::ApplyDamage.name, {int32_t{20}}));
}

// A sender that keeps failing its checks goes, with the reason.
TEST_F(Claims, ASenderThatKeepsCheatingIsDropped) {
  Match m(server_->port(), "cheater", 3);
  for (int i = 0; i < 40 && m[1].bye.empty(); ++i)
    m.Call(1, m[2].avatar, msg::ApplyDamage.name, {int32_t{45}});
  EXPECT_NE(m[1].bye.find("refused too often"), std::string::npos) << m[1].bye;
  EXPECT_TRUE(m[2].bye.empty());
}

}  // namespace
}  // namespace sb::test
