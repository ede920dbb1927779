// The game's remote-call policy: every call has a rule, and the shipped server settings
// say the same as the game's table; the shipped data names only catalogued messages.
#include <algorithm>
#include <fstream>
#include <set>

#include "apps/game-policy/game_policy.h"
#include "content/monster_content.h"
#include "content/player_content.h"
#include "match.h"
#include "service/server/config.h"

namespace sb::test {
namespace {

// Holds three things in step: the remote-call table compiled into the game, the server's example
// settings, and the shipped JSON content. The settings are parsed and compared rule by rule with
// what UseGamePolicy fills in. The content is walked recursively by two collectors, one for
// message names and one for damage values, and the tests check their lists against the message
// catalogue and the damage bounds. The last test needs a running match, because it checks who may
// write a room property.
TEST(Policy, TheShippedServerSettingsMatchTheGamesTable) {
  std::ifstream in(std::string(SB_SOURCE_DIR) +
                   "/apps/snowbound-server/snowbound-server.example.json");
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The example's ids are placeholders that the server refuses; put valid ones in.
  for (std::size_t at; (at = text.find("REPLACE0")) != std::string::npos;)
    text.replace(at, 8, "ABCDEF01");
  std::string error;
  auto file = server::ParseConfig(text, &error);
  ASSERT_TRUE(file) << error;
  server::ServerConfig game;
  UseGamePolicy(game);
  // Equal sizes, together with every game name being found in the file, prove that both hold the
  // same names, so looping over one side is enough.
  ASSERT_EQ(file->remoteCalls.size(), game.remoteCalls.size());
  for (const auto& [name, rule] : game.remoteCalls) {
    auto it = file->remoteCalls.find(name);
    ASSERT_NE(it, file->remoteCalls.end()) << name;
    EXPECT_EQ(it->second.onPlayerObject, rule.onPlayerObject) << name;
    EXPECT_EQ(it->second.onSceneObject, rule.onSceneObject) << name;
    EXPECT_EQ(it->second.kept, rule.kept) << name;
    EXPECT_EQ(it->second.roomOwned, rule.roomOwned) << name;
    EXPECT_EQ(it->second.latest, rule.latest) << name;
    EXPECT_EQ(it->second.perSecond, rule.perSecond) << name;
    EXPECT_EQ(it->second.burst, rule.burst) << name;
    // Both argument lists must be present before they are dereferenced below.
    ASSERT_TRUE(it->second.args && rule.args) << name;
    ASSERT_EQ(it->second.args->size(), rule.args->size()) << name;
    for (std::size_t i = 0; i < rule.args->size(); ++i) {
      const server::ArgRule &a = (*it->second.args)[i], &b = (*rule.args)[i];
      SCOPED_TRACE(name + " argument " + std::to_string(i + 1));
      EXPECT_EQ(a.type, b.type);
      EXPECT_EQ(a.min, b.min);
      EXPECT_EQ(a.max, b.max);
      EXPECT_EQ(a.low, b.low);
      EXPECT_EQ(a.high, b.high);
      EXPECT_EQ(a.points, b.points);
    }
  }
  // Templates are checked one way only: each of the game's must be in the file, but the file may
  // list more without failing here.
  for (const auto& [name, rule] : game.templates) {
    ASSERT_TRUE(file->templates.count(name)) << name;
    EXPECT_EQ(file->templates.at(name).perActor, rule.perActor) << name;
  }
}

TEST(Policy, OnlyTheStartAndTheEndingAreKeptAndOnlyTheMasterMayStart) {
  std::set<std::string_view> kept;
  for (const msg::CallPolicy& p : msg::kCallPolicies) {
    if (p.kept) kept.insert(p.name);
    EXPECT_NE(p.onSceneObject, msg::Sender::Owner) << p.name;  // the room owns scene objects
    // Both belong to the room: they outlive the player who sent them.
    EXPECT_EQ(p.roomOwned, p.kept) << p.name;
  }
  EXPECT_EQ(kept,
            (std::set<std::string_view>{msg::RpcStartGame.name, msg::RpcFinishedTheGame.name}));
  EXPECT_EQ(msg::kCallPolicies[0].name, "RpcStartGame");
  EXPECT_EQ(msg::kCallPolicies[0].onSceneObject, msg::Sender::Master);
  const msg::CallPolicy& end = msg::kCallPolicies.back();
  ASSERT_EQ(end.name, msg::RpcFinishedTheGame.name);
  // Whoever reaches an ending may say so, on the hub's scene object only, with a shown ending.
  EXPECT_EQ(end.onSceneObject, msg::Sender::Anyone);
  EXPECT_EQ(end.onPlayerObject, msg::Sender::Nobody);
  EXPECT_EQ(end.args.args[0].bound.min, 0);
  EXPECT_EQ(end.args.args[0].bound.max, msg::kLastEnding);
}

// Every message name the data holds: scene buttons (ClickSends) and animation events.
void MessagesNamedIn(const Data& d, const std::string& file, std::vector<std::string>& out) {
  // Lists are walked element by element, maps value by value, and anything else ends the
  // recursion. A map that names a message is still searched further, so nested ones are found too.
  if (const Data::List* l = d.asList())
    for (const Data& e : *l) MessagesNamedIn(e, file, out);
  const Data::Map* m = d.asMap();
  if (!m) return;
  const Data* type = d.Get("type");
  if (const Data* message = d.Get("message");
      type && type->asString() && *type->asString() == "ClickSends" && message)
    out.push_back(file + ": " + *message->asString());
  // Any map with a string "function" counts, whatever its type.
  if (const Data* function = d.Get("function"); function && function->asString())
    out.push_back(file + ": " + *function->asString());
  for (const auto& [key, value] : *m) MessagesNamedIn(value, file, out);
}

TEST(Policy, TheShippedDataNamesOnlyCataloguedLocalMessages) {
  std::vector<std::string> named;
  auto scan = [&](const std::string& file, std::string_view text) {
    Data doc;
    std::string error;
    ASSERT_TRUE(ParseData(text, doc, error)) << file << ": " << error;
    MessagesNamedIn(doc, file, named);
  };
  for (const char* f : {"startup_scene.json", "main_scene.json", "valley.json", "room_row.json",
                        "player_row.json", "intro_sequence.json", "intro_monster.json"})
    scan(f, ContentFile(f));
  for (const char* f : {"player.json", "player_animator.json", "first_person_view.json"})
    scan(f, PlayerContentFile(f));
  for (const char* f : {"small_mutant.json", "rino_monster.json", "sxi_eyes.json", "vladimir.json",
                        "small_mutant_animator.json", "rino_animator.json",
                        "sxi_eyes_animator.json", "vladimir_animator.json"})
    scan(f, MonsterContentFile(f));
  ASSERT_GE(named.size(), 15u);  // the lobby's and spectator's buttons, the body's events
  const std::set<std::string_view> local(msg::local::kNames.begin(), msg::local::kNames.end());
  for (const std::string& n : named)
    EXPECT_TRUE(local.count(std::string_view(n).substr(n.find(": ") + 2))) << n;
  // A local name is never a remote call's: the server's policy would not know which it is.
  EXPECT_EQ(local.size(), msg::local::kNames.size());
  for (const msg::CallPolicy& p : msg::kCallPolicies) EXPECT_FALSE(local.count(p.name)) << p.name;
}

// Every damage a shipped component sends through the network: a weapon's hits (maxDamage is
// exclusive) and a monster's blows (attackDamage, truncated). Damage zones and falls are
// local calls and never reach the server.
void DamagesIn(const Data& d, const std::string& file,
               std::vector<std::pair<std::string, int>>& out) {
  if (const Data::List* l = d.asList())
    for (const Data& e : *l) DamagesIn(e, file, out);
  const Data::Map* m = d.asMap();
  if (!m) return;
  for (const auto& [key, value] : *m) {
    // The upper limit itself is never dealt, so a maxDamage of 30 is recorded as 29. The other two
    // keys are recorded as they are, cut to whole numbers.
    if (key == "maxDamage" && value.asNumber())
      out.emplace_back(file + " " + key, static_cast<int>(*value.asNumber()) - 1);
    else if ((key == "minDamage" || key == "attackDamage") && value.asNumber())
      out.emplace_back(file + " " + key, static_cast<int>(*value.asNumber()));
    DamagesIn(value, file, out);
  }
}

TEST(Policy, TheDamageBoundIsTheLargestDamageTheShippedContentDeals) {
  std::vector<std::pair<std::string, int>> damages;
  for (const char* f : {"player.json"}) {
    Data doc;
    std::string error;
    ASSERT_TRUE(ParseData(PlayerContentFile(f), doc, error)) << f << ": " << error;
    DamagesIn(doc, f, damages);
  }
  for (const char* f : {"main_scene.json", "startup_scene.json", "valley.json"}) {
    Data doc;
    std::string error;
    ASSERT_TRUE(ParseData(ContentFile(f), doc, error)) << f << ": " << error;
    DamagesIn(doc, f, damages);
  }
  // Like the count of names above, this fails if the keys are renamed and the walker finds too
  // little to judge.
  ASSERT_GE(damages.size(), 8u);  // the four weapons' ranges
  int largest = 0;
  for (const auto& [where, d] : damages) {
    // The healing amount is the low end of the allowed range, so every shipped damage must lie
    // between it and kMaxDamage.
    EXPECT_GE(d, msg::kHealingAmount) << where;
    EXPECT_LE(d, msg::kMaxDamage) << where;
    largest = std::max(largest, d);
  }
  // The loop catches content that exceeds the bound; this equality catches a bound left too high
  // after a weapon or monster was weakened. Changing the strongest damage therefore means changing
  // kMaxDamage with it.
  EXPECT_EQ(largest, msg::kMaxDamage) << "the bound is looser than what the game deals";
  const msg::CallPolicy* damage = nullptr;
  for (const msg::CallPolicy& p : msg::kCallPolicies)
    if (p.name == msg::ApplyDamage.name) damage = &p;
  // Stops the test before the pointer is used if the table has no entry under ApplyDamage's name.
  ASSERT_NE(damage, nullptr);
  EXPECT_EQ(damage->args.args[0].bound.min, msg::kHealingAmount);
  EXPECT_EQ(damage->args.args[0].bound.max, msg::kMaxDamage);
}

TEST(Policy, OnlyTheMasterWritesTheRoomsStartedMark) {
  Match m(2);
  m.Gather(2);
  // The second client is not the master, so its request is refused at the call. The steps after it
  // give any message time to arrive, and the first client's view of the room must still lack the
  // mark.
  EXPECT_FALSE(m.client(1).SetRoomProperties({{"GAME_STARTED", true}}));
  m.Step(10);
  EXPECT_FALSE(m.client(0).CurrentRoom()->customProperties.count("GAME_STARTED"));
}

}  // namespace
}  // namespace sb::test
