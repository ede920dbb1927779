// The codec and the server's configuration file.
#include <gtest/gtest.h>

#include "service/protocol/messages.h"
#include "service/server/config.h"

namespace sb::test {
namespace {

using namespace sb::proto;

// Feeds the round-trip test below; a message type not listed here is not covered by it. The values
// vary the payload shapes: a negative integer, properties of three types, call arguments of mixed
// types, and a sync with two entries.
std::vector<ClientMessage> SampleClientMessages() {
  return {
      Hello{kProtocolVersion, "app", "voice", "eu", "Ann"},
      JoinLobby{},
      CreateRoom{"Room 1", {8, 0, 1000, true, false}},
      JoinRandomRoom{4},
      SetPlayerProperties{2,
                          {{"IsPlayerReady", true}, {"n", int32_t{-5}}, {"s", std::string("x")}}},
      Rpc{100001, "RpcPlayAmbient", RpcGroup::All, {Vec3{1.5f, -2, 3}, int32_t{2}}},
      Instantiate{200001, "Player", {1, 2, 3}, {0, 0.70710677f, 0, 0.70710677f}, 0},
      Sync{65535, {{7, {1, 2, 3}, {}}, {200001, {-1, 0, 4}, {0, 1, 0, 0}}}},
      Voice{{1, 2, 3, 4}},
  };
}

// Works on encoded bytes throughout, so the message types need no equality operator. Encoding the
// decoded message again must give the same bytes, which shows that decoding kept all that the
// encoder had written.
TEST(Protocol, EveryMessageSurvivesTheRoundTripAndNoPrefixDecodes) {
  wire::DecodeLimits limits;
  for (const ClientMessage& m : SampleClientMessages()) {
    SCOPED_TRACE(NameOf(m));
    std::vector<uint8_t> bytes = Encode(m);
    std::string error;
    auto back = DecodeClient(bytes.data(), bytes.size(), limits, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(Encode(*back), bytes);
    // Starts at 0, so an empty message is refused too, and stops one byte short of the whole. A
    // decoder that ran past the end or filled in defaults for missing fields would accept one of
    // these prefixes.
    for (std::size_t n = 0; n < bytes.size(); ++n)
      EXPECT_FALSE(DecodeClient(bytes.data(), n, limits, &error)) << "prefix of " << n;
  }
  // The server direction is checked field by field instead. Decoding is also called with a null
  // error string here, as a caller does when it does not want the reason.
  Joined j;
  j.roomName = "R";
  j.roomProperties = {{"GAME_STARTED", true}};
  j.playerCount = 2;
  j.batchCount = 3;
  std::vector<uint8_t> bytes = Encode(ServerMessage{j});
  auto back = DecodeServer(bytes.data(), bytes.size(), limits, nullptr);
  ASSERT_TRUE(back);
  const Joined& k = std::get<Joined>(*back);
  EXPECT_EQ(k.roomName, "R");
  EXPECT_EQ(k.playerCount, 2);
  EXPECT_EQ(k.batchCount, 3);
  EXPECT_EQ(wire::ToString(k.roomProperties), "{GAME_STARTED=true}");
}

TEST(Protocol, ListCountsLargerThanTheMessageAreRefusedBeforeAllocating) {
  // The count is stored low byte first: 0xFF + 0x03 * 256 = 1023. Nothing follows it, so not even
  // one entry could fit.
  std::vector<uint8_t> b = {static_cast<uint8_t>(1 + 13), 0, 0, 0xFF, 0x03};  // sync, 1023 entries
  std::string error;
  EXPECT_FALSE(DecodeClient(b.data(), b.size(), wire::DecodeLimits{}, &error));
  // Running out of bytes while reading entries would also make decoding fail. The exact text shows
  // that the count itself was compared with what is left of the message.
  EXPECT_EQ(error, "list longer than the message");
}

TEST(Protocol, NamesRefuseControlCharactersAndBadUtf8) {
  EXPECT_TRUE(wire::ValidName("Player 1234", 32));
  // Three characters but four bytes in UTF-8, so bytes above 0x7F are accepted when they form a
  // proper sequence.
  EXPECT_TRUE(wire::ValidName("Zoë", 32));
  EXPECT_FALSE(wire::ValidName("", 32));
  EXPECT_FALSE(wire::ValidName("tab\there", 32));
  EXPECT_FALSE(wire::ValidName("del\x7f", 32));
  // C2 85 is well-formed UTF-8 for U+0085, a control character above the ASCII range. Checking the
  // sequence alone would let it through; the decoded code point has to be checked too.
  EXPECT_FALSE(wire::ValidName("c1\xC2\x85", 32));
  EXPECT_FALSE(wire::ValidName("\xC0\xAF", 32));      // overlong
  EXPECT_FALSE(wire::ValidName("\xED\xA0\x80", 32));  // surrogate
  // One over the limit of 32, with characters that are otherwise fine, so length is the sole
  // reason to refuse it.
  EXPECT_FALSE(wire::ValidName(std::string(33, 'a'), 32));
  EXPECT_EQ(wire::ToString(Properties{{"GAME_STARTED", true}, {"a", int32_t{3}}}),
            "{GAME_STARTED=true, a=3}");
}

// The bad-settings test edits this text by searching for exact snippets, spaces included.
// Reformatting it or changing a value used there means changing those snippets as well.
constexpr const char* kGood = R"({
  "listen": {"address": "0.0.0.0", "port": 5056},
  "applications": [{"region": "eu", "realtime": "6a1f0c3e-2b4d-4e5f-8a9b-0c1d2e3f4a5b",
                    "voice": "7b2e1d4f-3c5e-4f60-9bac-1d2e3f4a5b6c"}],
  "sync_rate_hz": 20,
  "limits": {"max_players_per_room": 8, "messages_per_second": 120},
  "templates": {"Player": {"per_actor": 1}},
  "remote_calls": {"RpcStartGame": {"player_object": "nobody", "scene_object": "master", "kept": true},
                   "Move": {"player_object": "anyone", "scene_object": "anyone"}}
})";

TEST(Config, ParsesTheSettingsItNames) {
  std::string error;
  auto c = server::ParseConfig(kGood, &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->bindAddress, "0.0.0.0");
  EXPECT_EQ(c->port, 5056);
  EXPECT_EQ(c->syncRateHz, 20);
  EXPECT_EQ(c->limits.messagesPerSecond, 120);
  EXPECT_EQ(c->templates.at("Player").perActor, 1);
  // Besides true and false this setting takes the word "room". Plain true sets kept and leaves
  // roomOwned off.
  EXPECT_TRUE(c->remoteCalls.at("RpcStartGame").kept);
  EXPECT_FALSE(c->remoteCalls.at("RpcStartGame").roomOwned);
  EXPECT_EQ(c->remoteCalls.at("Move").onSceneObject, server::Who::Anyone);
  EXPECT_EQ(c->remoteCalls.at("Move").onPlayerObject, server::Who::Anyone);
  EXPECT_FALSE(c->remoteCalls.at("Move").latest);
  // One shard, standing alone, reached where it listens.
  EXPECT_EQ(c->shards, 1);
  EXPECT_TRUE(c->redis.empty());
  // With no public address in the text, the listening address stands in for it. That holds for a
  // single shard; with two, leaving it out is an error, as the next test shows.
  EXPECT_EQ(c->publicAddress, "0.0.0.0");
}

TEST(Config, BadSettingsGiveAnErrorNamingTheKey) {
  std::string good = kGood;
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"{", "not valid JSON"},
      {"{}", "applications: expected a list"},
      {with("\"port\": 5056", "\"port\": 70000"),
       "listen.port: expected a whole number from 0 to 65535"},
      {with("\"port\": 5056", "\"port\": \"5056\""), "listen.port: expected a whole number"},
      {with("6a1f0c3e-2b4d", "6a1f0c3e_2b4d"), "applications[0].realtime: expected an id"},
      {with("\"sync_rate_hz\"", "\"sync_rate\""), "sync_rate: unknown setting"},
      {with("\"messages_per_second\": 120", "\"messages_per_second\": 0"),
       "limits.messages_per_second: expected a number from 1"},
      {with("\"scene_object\": \"master\"", "\"scene_object\": \"owner\""),
       "remote_calls.RpcStartGame.scene_object: expected \"master\", \"anyone\" or \"nobody\""},
      {with("\"kept\": true", "\"kept\": 1"),
       "remote_calls.RpcStartGame.kept: expected true, false or \"room\""},
      {with("\"per_actor\": 1", "\"per_actor\": 0"),
       "templates.Player.per_actor: expected a whole number from 1"},
      {with("\"limits\": {", "\"shards\": 65, \"limits\": {"),
       "shards: expected a whole number from 1 to 64"},
      {with("\"limits\": {", "\"input_ms\": 51, \"limits\": {"),
       "input_ms: expected a whole number from 0 to 50"},
      {with("\"limits\": {", "\"shards\": 2, \"limits\": {"),
       "listen.public_address: needed where clients are sent between shards"},
      {with("\"limits\": {", "\"directory\": {\"redis\": \"localhost\"}, \"limits\": {"),
       "directory.redis: expected host:port"},
      {with("\"limits\": {",
            "\"directory\": {\"redis\": \"h:1\", \"shard_ttl_ms\": 100}, \"limits\": {"),
       "directory.shard_ttl_ms: expected a whole number from 500"},
      {with("\"limits\": {", "\"directory\": {\"redis\": \"h:1\"}, \"limits\": {"),
       "directory.shard_secret: needed with directory.redis"},
      {with("\"limits\": {",
            "\"directory\": {\"redis\": \"h:1\", \"password\": \"hunter2\"}, \"limits\": {"),
       "directory.password: expected {\"file\": path} or {\"env\": variable name}"},
      {with("\"limits\": {", "\"directory\": {\"shard_secret\": {\"env\": \"1X\"}}, \"limits\": {"),
       "directory.shard_secret.env: expected an environment variable's name"},
      {with("\"limits\": {", "\"directory\": {\"user\": \"sb\"}, \"limits\": {"),
       "directory.user: needs directory.password"},
      {with("\"limits\": {",
            "\"directory\": {\"tls\": {\"cert_file\": \"/c.pem\"}}, \"limits\": {"),
       "directory.tls: cert_file and key_file go together"},
      {with("\"kept\": true", "\"kept\": true, \"latest\": true"),
       "remote_calls.RpcStartGame: a latest-value call is never kept"},
      {with("\"port\": 5056", "\"port\": 5056, \"port\": 5057"), "listen.port: written twice"},
      {with("\"sync_rate_hz\": 20", "\"sync_rate_hz\": 20, \"sync_rate_hz\": 30"),
       "sync_rate_hz: written twice"},
      {with("\"per_actor\": 1}", "\"per_actor\": 1}, \"Player\": {\"per_actor\": 2}"),
       "templates.Player: written twice"},
      {with("\"region\": \"eu\",", "\"region\": \"eu\", \"region\": \"us\","),
       "applications[0].region: written twice"},
      {with("\"port\": 5056", "\"port\": 1e300"), "listen.port: expected a whole number"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(server::ParseConfig(c.text, &error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(server::LoadConfig("/nonexistent/snowbound-server.json", &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace sb::test
