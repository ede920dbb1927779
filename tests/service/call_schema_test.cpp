// A remote call's arguments against its rule's schema (types, ranges, a position box with its
// exceptions) and its rate; the settings file's form of both.
#include "service/server/call_schema.h"
#include "service/client/room_client.h"
#include "tests/service/sim.h"

namespace sb::test {
namespace {

using namespace sb::proto;
using server::ArgRule;

namespace schema {
// Gives the test a typed handle for a remote call named "Move" with one Vec3, so it can be sent
// through the same Call path as the ones in calls.
inline constexpr Message<Vec3> Move{"Move"};
}  // namespace schema

// Leaves the type at its default, which the cases below show to be a whole number: int32_t values
// pass and a text is refused. Both ends belong to the range, so 45 and -100 fit while -101 does
// not.
ArgRule Damage() {
  ArgRule r;
  r.min = -100;
  r.max = 45;
  return r;
}
// A position fits if it lies in the box, faces included, or equals one of the listed points. So
// (10, 20, -10) passes as a corner of the box, and (-500, -500, -500) passes although each
// coordinate is far outside it.
ArgRule Place() {
  ArgRule r;
  r.type = ArgRule::Type::Vec3;
  r.low = {-10, -1, -10};
  r.high = {10, 20, 10};
  r.points = {{-500, -500, -500}};
  return r;
}

// Calls CheckArgs directly, without a server or a network, so each row depends on nothing but its
// rules and arguments.
TEST(CallSchema, ArgumentsOfTheWrongNumberTypeOrRangeAreNamed) {
  struct Case {
    const char* name;
    std::vector<ArgRule> rules;
    Values args;
    const char* fault;  // "" when the call fits
  };
  // Faults number arguments from 1: in the "second argument" row 7 passes the default rule and 46
  // breaks Damage's top of 45, so the text names argument 2. The text "45" is refused although it
  // reads as a number in range, since nothing is converted. A missing or extra argument is
  // reported as a wrong count.
  const std::vector<Case> cases = {
      {"in range", {Damage()}, {int32_t{45}}, ""},
      {"healing", {Damage()}, {int32_t{-100}}, ""},
      {"over the top", {Damage()}, {int32_t{1000}}, "argument 1 is 1000, outside -100 to 45"},
      {"under the bottom", {Damage()}, {int32_t{-101}}, "outside -100 to 45"},
      {"wrong type", {Damage()}, {std::string("45")}, "argument 1 is a text instead of a whole"},
      {"missing", {Damage()}, {}, "has 0 arguments instead of 1"},
      {"one too many", {Damage()}, {int32_t{1}, int32_t{2}}, "has 2 arguments instead of 1"},
      {"inside the box", {Place()}, {Vec3{10, 20, -10}}, ""},
      {"the parking position", {Place()}, {Vec3{-500, -500, -500}}, ""},
      {"far off", {Place()}, {Vec3{3e38f, 0, 0}}, "argument 1 is (3e+38, 0, 0), outside"},
      {"below", {Place()}, {Vec3{0, -1.5f, 0}}, "outside (-10, -1, -10) to (10, 20, 10)"},
      {"second argument", {ArgRule{}, Damage()}, {int32_t{7}, int32_t{46}}, "argument 2 is 46"},
      {"a truth value", {ArgRule{.type = ArgRule::Type::Bool}}, {true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = server::CheckArgs(c.rules, c.args);
    // A fitting call must give exactly the empty string. It needs its own branch because find("")
    // matches at position 0 of every string, so the substring check would pass whatever fault was
    // reported.
    if (*c.fault == 0)
      EXPECT_EQ(why, "");
    else
      EXPECT_NE(why.find(c.fault), std::string::npos) << why;
  }
}

// The two rules are set up differently. ApplyDamage is looked up by name and only its arguments
// and rate are changed, keeping whatever else TestConfig gave it, while Move is assigned as a
// whole new rule open to anyone. Tests that need another rate or range should change it here,
// since the expected texts and counts below are worked out from these numbers.
server::ServerConfig SchemaConfig() {
  server::ServerConfig c = TestConfig();
  c.remoteCalls["ApplyDamage"].args = std::vector<ArgRule>{Damage()};
  c.remoteCalls["ApplyDamage"].perSecond = 5;
  c.remoteCalls["ApplyDamage"].burst = 3;
  server::CallRule move{server::Who::Anyone, server::Who::Anyone};
  move.args = std::vector<ArgRule>{Place()};
  c.remoteCalls["Move"] = move;
  return c;
}

// A player who forges a blow or a move outside the game's bounds is dropped; the others keep
// their room and see nothing of it.
TEST(CallSchema, AForgedBlowOrMoveDropsItsSenderOnly) {
  // Each row holds the forged call and the start of the reason expected for it. The reason is
  // compared with both the server's log and the client's last event, so the two must carry the
  // same wording.
  for (const auto& [name, send, reason] :
       std::vector<std::tuple<const char*, std::function<bool(NetworkIdentity&)>, const char*>>{
           {"damage",
            [](NetworkIdentity& id) {
              return id.Call(calls::ApplyDamage, RpcTarget::All, int32_t{1000});
            },
            "remote call \"ApplyDamage\" argument 1 is 1000, outside -100 to 45"},
           {"move",
            [](NetworkIdentity& id) {
              // The middle coordinate 0 is inside the box's -1 to 20, and the other two are near
              // the ends of what a float can hold. The check has to refuse and print such values
              // without overflowing into something that fits.
              return id.Call(schema::Move, RpcTarget::All, Vec3{-3e38f, 0, 3e38f});
            },
            "remote call \"Move\" argument 1 is (-3e+38, 0, 3e+38), outside"}}) {
    SCOPED_TRACE(name);
    // A new server for each row keeps the drop counter at 1 and the logs apart.
    Sim sim(3, SchemaConfig());
    sim.Gather(3);
    GameObject* avatar = sim.client(0).Instantiate("Player", {1, 2, 3}, {});
    ASSERT_NE(avatar, nullptr);
    sim.Step(3);
    // Client 2 calls through its own copy of client 0's avatar, found by the shared view id. The
    // forger is therefore not the object's owner, which is the case of one player striking
    // another.
    NetworkIdentity* copy =
        sim.client(2).FindIdentity(avatar->GetComponent<NetworkIdentity>()->viewId);
    ASSERT_NE(copy, nullptr);
    // Call returns true because the client sends it without checking the schema; the refusal comes
    // later, from the server.
    ASSERT_TRUE(send(*copy));
    ASSERT_TRUE(sim.Until([&] { return sim.client(2).state() == ClientState::Disconnected; }));
    EXPECT_TRUE(sim.ServerLogged(reason));
    ASSERT_FALSE(sim.lobby(2).events.empty());
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix and
    // lets the rest of the range text follow.
    EXPECT_EQ(sim.lobby(2).events.back().rfind(std::string("disconnected: ") + reason, 0), 0u)
        << sim.lobby(2).events.back();
    sim.Step(3);
    // The call was aimed at All, so an empty recorder on the owner's side shows that it was
    // refused before being relayed, not merely punished afterwards.
    EXPECT_TRUE(avatar->GetComponent<Recorder>()->calls.empty());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(sim.client(i).state(), ClientState::Joined);
      EXPECT_EQ(sim.client(i).PlayerList().size(), 2u);
    }
    EXPECT_EQ(sim.server->stats().peersDropped, 1u);
  }
}

// The values 0 to 9 all lie within -100 to 45, so the schema passes them and only the rate can
// hold them back. Ten calls sent with no step between them meet a bucket of 3: three are relayed
// and seven counted in callsOverRate. Unlike a bad argument, this does not cost the sender its
// connection.
TEST(CallSchema, CallsOverTheirRateAreNotRelayedAndTheSenderStays) {
  Sim sim(2, SchemaConfig());
  sim.Gather(2);
  GameObject* avatar = sim.client(0).Instantiate("Player", {}, {});
  ASSERT_NE(avatar, nullptr);
  sim.Step(3);
  NetworkIdentity* copy =
      sim.client(1).FindIdentity(avatar->GetComponent<NetworkIdentity>()->viewId);
  ASSERT_NE(copy, nullptr);
  // A burst of 3, then 5 a second.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(copy->Call(calls::ApplyDamage, RpcTarget::All, i));
  sim.Step(3);
  // Taken by reference, so the check after the refill sees the calls that arrive later.
  auto& seen = avatar->GetComponent<Recorder>()->calls;
  EXPECT_EQ(seen, (std::vector<std::string>{"ApplyDamage 0", "ApplyDamage 1", "ApplyDamage 2"}));
  EXPECT_EQ(sim.server->stats().callsOverRate, 7u);
  EXPECT_TRUE(sim.ServerLogged("remote call \"ApplyDamage\" from peer"));
  EXPECT_TRUE(sim.ServerLogged("over its rate of 5 a second: calls not relayed"));
  EXPECT_EQ(sim.client(1).state(), ClientState::Joined);
  // The bucket fills again with time; other calls have buckets of their own.
  sim.harness.RunFor(0.5);
  // Half a second at 5 a second earns about 2.5 calls, enough for this one. Its value 20 differs
  // from the earlier ones, so an old entry cannot be mistaken for it.
  ASSERT_TRUE(copy->Call(calls::ApplyDamage, RpcTarget::All, int32_t{20}));
  ASSERT_TRUE(
      sim.lobby(1).GetComponent<NetworkIdentity>()->Call(calls::Ping, RpcTarget::All, int32_t{3}));
  sim.Step(3);
  EXPECT_EQ(seen.back(), "ApplyDamage 20");
  EXPECT_EQ(sim.lobby(0).calls.back(), "Ping 3");
  EXPECT_EQ(sim.server->stats().peersDropped, 0u);
}

// Puts the given text in as the rule of a call named X, inside settings that are otherwise
// complete, so the error can only come from that rule. It returns an empty string when parsing
// succeeds, which makes a wrongly accepted rule fail the caller's search for its fault.
std::string ConfigError(const std::string& call) {
  std::string text = std::string(R"({"applications": [{"region": "eu", "realtime": ")") + kAppEu +
                     R"(", "voice": ")" + kVoiceEu + R"("}], "remote_calls": {"X": )" + call + "}}";
  std::string error;
  auto c = server::ParseConfig(text, &error);
  return c ? "" : error;
}

TEST(CallSchema, TheSettingsFileCarriesArgumentsAndRates) {
  std::string error;
  auto c =
      server::ParseConfig(std::string(R"({"applications": [{"region": "eu", "realtime": ")") +
                              kAppEu + R"(", "voice": ")" + kVoiceEu + R"("}], "remote_calls": {
        "Move": {"player_object": "anyone", "args": [{"type": "vec3", "min": [-1, -2, -3],
                 "max": [1, 2, 3], "or": [[-500, -500, -500]]}],
                 "rate": {"per_second": 20, "burst": 40}},
        "Hit": {"args": [{"type": "int", "min": -100, "max": 45}, {"type": "bool"},
                {"type": "string"}]},
        "Free": {}}})",
                          &error);
  ASSERT_TRUE(c) << error;
  const server::CallRule& move = c->remoteCalls.at("Move");
  // args is optional, so it has to be tested before it is dereferenced.
  ASSERT_TRUE(move.args);
  ASSERT_EQ(move.args->size(), 1u);
  EXPECT_EQ((*move.args)[0].type, ArgRule::Type::Vec3);
  EXPECT_EQ((*move.args)[0].low, (Vec3{-1, -2, -3}));
  EXPECT_EQ((*move.args)[0].high, (Vec3{1, 2, 3}));
  EXPECT_EQ((*move.args)[0].points, (std::vector<Vec3>{{-500, -500, -500}}));
  EXPECT_EQ(move.perSecond, 20);
  EXPECT_EQ(move.burst, 40);
  const server::CallRule& hit = c->remoteCalls.at("Hit");
  ASSERT_EQ(hit.args->size(), 3u);
  EXPECT_EQ((*hit.args)[0].min, -100);
  EXPECT_EQ((*hit.args)[0].max, 45);
  EXPECT_EQ((*hit.args)[1].type, ArgRule::Type::Bool);
  EXPECT_EQ((*hit.args)[2].type, ArgRule::Type::String);
  // A rule that leaves out args keeps it unset, which is distinct from a list with no entries, and
  // one that leaves out the rate gets 0 a second.
  EXPECT_FALSE(c->remoteCalls.at("Free").args);
  EXPECT_EQ(c->remoteCalls.at("Free").perSecond, 0);

  // Errors carry the full path to the faulty key, with list entries counted from 0. For min 5 and
  // max 4 the blame falls on max, whose lowest allowed value has become the 5 just read. A key
  // that does not belong to the type, such as min on a bool, is refused as unknown rather than
  // ignored. The long list has nine entries, one over the limit of 8.
  for (const auto& [call, fault] : std::vector<std::pair<std::string, std::string>>{
           {R"({"args": [{"type": "float"}]})", "remote_calls.X.args[0].type: expected"},
           {R"({"args": [{"type": "int", "min": 5, "max": 4}]})",
            "remote_calls.X.args[0].max: expected a whole number from 5"},
           {R"({"args": [{"type": "int", "step": 2}]})", "remote_calls.X.args[0].step: unknown"},
           {R"({"args": [{"type": "vec3", "min": [0, 0]}]})",
            "remote_calls.X.args[0].min: expected a position"},
           {R"({"args": [{"type": "vec3", "min": [1, 0, 0], "max": [0, 0, 0]}]})",
            "min is above max"},
           {R"({"args": [{"type": "bool", "min": 0}]})", "remote_calls.X.args[0].min: unknown"},
           {R"({"args": [{"type": "int"}, {"type": "int"}, {"type": "int"}, {"type": "int"},
                         {"type": "int"}, {"type": "int"}, {"type": "int"}, {"type": "int"},
                         {"type": "int"}]})",
            "remote_calls.X.args: expected a list of at most 8"},
           {R"({"rate": {"per_second": 5}})", "remote_calls.X.rate: expected per_second and burst"},
           {R"({"rate": {"per_second": 0, "burst": 4}})", "remote_calls.X.rate.per_second"},
       }) {
    SCOPED_TRACE(call);
    EXPECT_NE(ConfigError(call).find(fault), std::string::npos) << ConfigError(call);
  }
}

}  // namespace
}  // namespace sb::test
