// A match of three bot clients and the room server over the in-memory transport: within a
// bounded number of frames every client sees every avatar where its owner has it, and every
// item taken or dropped is where, and held by whom, its taker says. On the shipped valley as the
// game builds it; every remote call the match sends fits the game's own policy.
#include <map>

#include "bot_match.h"
#include "net/messages.h"
#include "player/player_animator.h"
#include "player/use_objects.h"
#include "service/server/call_schema.h"

namespace sb::test {
namespace {

constexpr int kBots = 3;
constexpr double kMatchSeconds = 90;  // at 50 frames a second: 4500 frames at most

GameObject* Held(GameObject* avatar) {
  auto* use = avatar ? avatar->GetComponentInChildren<UseObjects>(true) : nullptr;
  return use ? use->myEquipment.get() : nullptr;
}

int ShownModel(GameObject* copy) {
  auto* look = copy ? copy->GetComponentInChildren<PlayerAnimator>(true) : nullptr;
  if (!look) return -2;
  for (std::size_t k = 0; k < look->objects.size(); ++k)
    if (k != 4 && look->objects[k] && look->objects[k]->activeSelf()) return static_cast<int>(k);
  return -1;
}

int ViewId(const GameObject& o) {
  auto* id = o.GetComponent<NetworkIdentity>();
  return id ? id->viewId : 0;
}

// Whether the scene under the start point has ground a body can stand on.
bool GroundUnderStart(World& w) {
  GameObject* start = w.Find(msg::GameStartPoint);
  if (!start) return false;
  return Physics::Raycast(w, start->transform().position() + Vec3{0, 1, 0}, {0, -1, 0}, nullptr,
                          50.0f);
}

// What every client must agree on; "" when they do, else the first disagreement.
std::string Disagreement(BotMatch& m) {
  for (std::size_t on = 0; on < kBots; ++on) {
    if (m.world(on).FindGameObjectsWithTag(msg::TagPlayer).size() != kBots)
      return "client " + std::to_string(on) + " does not see every avatar";
    for (std::size_t owner = 0; owner < kBots; ++owner) {
      GameObject* own = m.avatar(owner);
      GameObject* copy = m.Copy(owner, on);
      if (!own || !copy) return "no copy of avatar " + std::to_string(owner);
      float d = Distance(own->transform().position(), copy->transform().position());
      if (d > 1.5f)
        return "avatar " + std::to_string(owner) + " is " + std::to_string(d) + " m off on " +
               std::to_string(on);
      GameObject* held = Held(own);
      int kind = held ? held->GetComponent<Item>()->id : -1;
      if (on != owner && ShownModel(copy) != kind)
        return "avatar " + std::to_string(owner) + " holds " + std::to_string(kind) +
               " but shows " + std::to_string(ShownModel(copy)) + " on " + std::to_string(on);
    }
  }
  // Items: the same place on every client (parked for taken ones, fallen to rest for dropped).
  for (GameObject* item : m.world(0).FindGameObjectsWithTag(msg::TagItem)) {
    Vec3 p = item->transform().position();
    for (std::size_t on = 1; on < kBots; ++on) {
      NetworkIdentity* there = m.client(on).FindIdentity(ViewId(*item));
      if (!there) return item->name() + " is missing on " + std::to_string(on);
      Vec3 q = there->transform().position();
      // A dropped item comes to rest under each client's own physics, so near, not exact.
      if ((p == msg::kParking) != (q == msg::kParking) || Distance(p, q) > 1.0f)
        return item->name() + " is elsewhere on " + std::to_string(on);
    }
  }
  return "";
}

TEST(BotMatch, ThreeBotsOnTheShippedValleyAgreeOnAvatarsAndItems) {
  // Every call the game sends fits the schema of the game's own policy: none drops its
  // sender or goes over its rate.
  const server::ServerConfig policy = GameServerConfig();
  std::map<std::string, int> checked;
  std::vector<std::string> unfit;
  auto check = [&](const proto::Rpc& rpc) {
    auto rule = policy.remoteCalls.find(rpc.method);
    if (rule == policy.remoteCalls.end()) return unfit.push_back(rpc.method + ": no rule");
    ++checked[rpc.method];
    if (std::string why = server::CheckArgs(*rule->second.args, rpc.args); !why.empty())
      unfit.push_back(rpc.method + " " + why);
  };
  BotMatch m({.worlds = kBots, .onCall = check});
  m.Gather(true);
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 10)) << m.Progress();
  ASSERT_TRUE(GroundUnderStart(m.world(0)));

  // Every bot takes something, and one of them holds what it took. The valley's monsters hunt
  // them meanwhile: a bot that goes down drops what it holds and a kit is used up, so they need
  // not hold theirs at the same moment.
  std::size_t holder = kBots;
  ASSERT_TRUE(m.Until(
      [&] {
        for (std::size_t i = 0; i < kBots; ++i)
          if (!m.Said("Bot " + std::to_string(i + 1) + " took the ")) return false;
        for (holder = 0; holder < kBots && !Held(m.avatar(holder)); ++holder) {
        }
        return holder < kBots;
      },
      kMatchSeconds))
      << m.Progress();
  // A person's hand on that bot's controls: it stops and drops what it holds.
  bots::Bot& bot = *bots::Bot::Of(m.world(holder));
  bot.SetEnabled(false);
  GameObject* dropped = Held(m.avatar(holder));
  ASSERT_TRUE(dropped);
  const int droppedId = ViewId(*dropped);
  m.harness.Step(2);
  bot.input().Tap("Drop");
  ASSERT_TRUE(m.Until([&] { return !Held(m.avatar(holder)); }, 1));
  EXPECT_TRUE(m.Said("Bot " + std::to_string(holder + 1) + " dropped the " + dropped->name()))
      << m.Progress();

  // Within a bounded time every client agrees, the dropped item lies in the world everywhere.
  std::string why = "not checked";
  EXPECT_TRUE(m.Until([&] { return (why = Disagreement(m)).empty(); }, 5)) << why;
  for (std::size_t on = 0; on < kBots; ++on) {
    NetworkIdentity* item = m.client(on).FindIdentity(droppedId);
    ASSERT_TRUE(item);
    EXPECT_NE(item->transform().position(), msg::kParking) << on;
  }
  // Nobody fell through the world.
  for (std::size_t i = 0; i < kBots; ++i)
    EXPECT_GT(m.avatar(i)->transform().position().y, -5.0f) << i;

  EXPECT_TRUE(unfit.empty()) << unfit.front();
  for (const char* call : {"RpcStartGame", "Move", "ChangeEquipment", "SyncBody",
                           "AnimStateChanged", "SyncCustomVisualObjects"})
    EXPECT_GT(checked[call], 0) << call << " was never sent";
  EXPECT_EQ(m.server->stats().peersDropped, 0u);
  EXPECT_EQ(m.server->stats().callsOverRate, 0u);
}

}  // namespace
}  // namespace sb::test
