// The shared room directory as something to trust: the server logs in to Redis as an ACL
// user (over TLS where asked), believes only entries the shards signed, and keeps its rooms
// going while Redis stalls. Each test starts its own redis-server on a free loopback port.
#include <algorithm>
#include <cmath>

#include "tests/service-udp/directory_support.h"

namespace sb::test {
namespace {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Failed(const Player& p, int16_t code) {
  for (const ServerMessage& m : p.got)
    if (auto* f = std::get_if<OpFailed>(&m); f && f->code == code) return true;
  return false;
}

// The server cannot start without a login Redis takes, or with secrets kept unsafely, and says
// why without saying the secret.
TEST(DirectoryLogin, ABadLoginOrAnUnsafeSecretStopsTheServerWithAClearError) {
  Redis redis;
  if (!redis.Started()) return;
  const std::string wrong = "not-the-password-1234";
  const std::string port = std::to_string(redis.port());
  const std::string secret =
      R"("shard_secret": {"file": ")" + redis.Path("shard-secret").string() + "\"}";
  struct Case {
    const char* what;
    std::string directory;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a wrong password",
       R"({"redis": "127.0.0.1:)" + port + R"(", "user": "snowbound", "password": {"file": ")" +
           redis.WriteSecret("wrong", wrong) + "\"}, " + secret + "}",
       "refused the login of user \"snowbound\": WRONGPASS"},
      {"no login where Redis asks for one",
       R"({"redis": "127.0.0.1:)" + port + "\", " + secret + "}",
       "refused to serve without a login: NOAUTH"},
      {"a password file others may read",
       R"({"redis": "127.0.0.1:)" + port + R"(", "user": "snowbound", "password": {"file": ")" +
           redis.WriteSecret("open", Redis::kPassword, 0644) + "\"}, " + secret + "}",
       "may be read by others than its owner"},
      {"a password variable that is not set",
       R"({"redis": "127.0.0.1:)" + port +
           R"(", "user": "snowbound", "password": {"env": "SB_TEST_NO_SUCH_VARIABLE"}, )" + secret +
           "}",
       "the environment variable SB_TEST_NO_SUCH_VARIABLE is not set"},
      {"a short shard secret",
       R"({"redis": "127.0.0.1:)" + port + R"(", "user": "snowbound", "password": {"file": ")" +
           redis.Path("password").string() + R"("}, "shard_secret": {"file": ")" +
           redis.WriteSecret("short", "too short") + "\"}}",
       "directory.shard_secret: shorter than 32 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess server(Config("\"directory\": " + c.directory), false);
    EXPECT_EQ(server.Wait(), 4);
    const std::string log = server.Log();
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    EXPECT_EQ(log.find(wrong), std::string::npos) << "the password is never logged";
    EXPECT_EQ(log.find(Redis::kPassword), std::string::npos);
  }
}

// What anyone who can write to Redis but lacks the shards' secret writes there: a shard of
// their own with a room of no seats (so that, being the emptiest, it would get new rooms), and
// a room in a real shard's list. None of it is listed or joined, each is logged once, and genuine
// rooms are.
TEST(Directory, EntriesWithoutTheShardsSignatureAreIgnoredAndLoggedOnce) {
  Redis redis;
  if (!redis.Started()) return;
  const std::string cfg = Config(redis.Directory());
  ServerProcess front(cfg), holder(cfg);
  const std::string holderLog = holder.Log();
  auto at = holderLog.find("shard id ");
  ASSERT_NE(at, std::string::npos) << holderLog;
  const std::string holderId = holderLog.substr(at + 9, holderLog.find('\n', at) - at - 9);

  const std::string realm = std::string("eu/") + kApp;
  const std::string forgedMac(64, '0');
  ASSERT_EQ(redis.Cli({"SADD", "snowbound:shards", "forger"}), 0);
  ASSERT_EQ(redis.Cli({"SET", "snowbound:shard:forger", "127.0.0.1 9 0 0 " + forgedMac}), 0);
  ASSERT_EQ(
      redis.Cli({"HSET", "snowbound:rooms:forger", realm + "\nFake", "0 0 1 1 1 " + forgedMac}), 0);
  ASSERT_EQ(redis.Cli({"HSET", "snowbound:names", realm + "\nFake", "forger"}), 0);
  ASSERT_EQ(redis.Cli({"INCR", "snowbound:ver:forger"}), 0);

  Player host(holder.port(), "Host"), one(front.port(), "One"), two(front.port(), "Two"),
      eve(front.port(), "Eve");
  std::vector<Player*> all{&host, &one, &two, &eve};
  ASSERT_TRUE(AllConnected(all));
  ASSERT_TRUE(host.rc.CreateRoom("Lodge", {8, 0, 0, true, true}));
  ASSERT_TRUE(Until(
      all, [&] { return host.rc.inRoom(); }, 5))
      << holder.Log();
  ASSERT_EQ(redis.Cli({"HSET", "snowbound:rooms:" + holderId, realm + "\nPlanted",
                       "0 8 1 1 1 " + forgedMac}),
            0);
  ASSERT_EQ(redis.Cli({"INCR", "snowbound:ver:" + holderId}), 0);

  // The front has read the directory since the forger wrote (the real room is listed), and
  // again since the room was planted.
  ASSERT_TRUE(eve.rc.JoinLobby());
  ASSERT_TRUE(Until(
      all, [&] { return eve.Listed("Lodge") != nullptr; }, 5))
      << front.Log();
  Until(
      all, [] { return false; }, 1.5);
  // The front keeps its first room, and would send the second to the emptiest shard that is
  // no front: the forger's, were it believed.
  ASSERT_TRUE(one.rc.CreateRoom("One", {8, 0, 0, true, true}));
  ASSERT_TRUE(Until(
      all, [&] { return one.rc.inRoom(); }, 5))
      << front.Log();
  ASSERT_TRUE(two.rc.CreateRoom("Two", {8, 0, 0, true, true}));
  ASSERT_TRUE(Until(
      all, [&] { return two.rc.inRoom(); }, 5))
      << front.Log();
  EXPECT_NE(front.Log().find("room \"Two\" created"), std::string::npos) << front.Log();

  EXPECT_EQ(eve.Listed("Fake"), nullptr);
  EXPECT_EQ(eve.Listed("Planted"), nullptr);
  ASSERT_TRUE(eve.rc.LeaveLobby());
  ASSERT_TRUE(Until(
      all, [&] { return !eve.rc.inLobby(); }, 5));
  ASSERT_TRUE(eve.rc.JoinRoom("Fake"));
  EXPECT_TRUE(Until(
      all, [&] { return Failed(eve, kRoomNotFound); }, 5))
      << front.Log();
  EXPECT_FALSE(eve.rc.inRoom());

  const std::string log = front.Log();
  EXPECT_EQ(Count(log, "ignored the entry of shard forger: its signature does not verify"), 1u)
      << log;
  EXPECT_EQ(Count(log, "ignored a room of shard " + holderId + ": its signature does not verify"),
            1u)
      << log;
}

// The directory over TLS: Redis's certificate checked against the CA the settings name.
TEST(Directory, OverTlsTheServerTrustsOnlyTheNamedCertificate) {
  Redis redis(true);
  if (!redis.Started()) return;
  if (!redis.tls()) GTEST_SKIP() << "no openssl to make a certificate with (scripts/setup)";
  ASSERT_TRUE(redis.MakeCertificate("stranger"));
  struct Case {
    const char* what;
    std::string ca;
    bool serves;
  };
  for (const Case& c : {Case{"Redis's own certificate", redis.Path("redis.crt").string(), true},
                        Case{"another certificate", redis.Path("stranger.crt").string(), false}}) {
    SCOPED_TRACE(c.what);
    const std::string cfg =
        Config(redis.Directory(R"(, "tls": {"ca_file": ")" + c.ca + "\"}", redis.tlsPort()));
    ServerProcess server(cfg, c.serves);
    if (!c.serves) {
      EXPECT_EQ(server.Wait(), 4);
      EXPECT_NE(server.Log().find("Redis's certificate is refused"), std::string::npos)
          << server.Log();
      continue;
    }
    EXPECT_NE(server.Log().find("over TLS, logged in as snowbound"), std::string::npos)
        << server.Log();
    // A room's name is claimed through the TLS link.
    Player host(server.port(), "Host");
    ASSERT_TRUE(AllConnected({&host}));
    ASSERT_TRUE(host.rc.CreateRoom("Lodge", {8, 0, 0, true, true}));
    EXPECT_TRUE(Until(
        {&host}, [&] { return host.rc.inRoom(); }, 5))
        << server.Log();
  }
}

// Redis stopped (SIGSTOP) for three seconds: the room's players keep hearing each other, and
// a join of a room nobody has is answered all the same.
TEST(Directory, APausedRedisHoldsUpNoRoom) {
  Redis redis;
  if (!redis.Started()) return;
  ServerProcess server(
      Config(redis.Directory() + R"(, "templates": {"Player": {"per_actor": 1}})"));
  Player a(server.port(), "A"), b(server.port(), "B"), seeker(server.port(), "Seeker");
  std::vector<Player*> all{&a, &b, &seeker};
  ASSERT_TRUE(AllConnected(all));
  ASSERT_TRUE(a.rc.CreateRoom("Lodge", {8, 0, 0, true, true}));
  ASSERT_TRUE(Until(
      all, [&] { return a.rc.inRoom(); }, 5))
      << server.Log();
  ASSERT_TRUE(b.rc.JoinRoom("Lodge"));
  ASSERT_TRUE(Until(
      all, [&] { return b.rc.inRoom(); }, 5))
      << server.Log();
  const int32_t avatar = a.rc.localActor() * 100000 + 1;
  ASSERT_TRUE(a.rc.SendInstantiate(avatar, "Player", {}, {}));

  // A streams its avatar with the time it sent each update; B hears how late each comes.
  auto streamFor = [&](double seconds, std::vector<double>& late) {
    const auto start = Clock::now();
    double nextSend = 0;
    std::size_t seen = 0;
    while (true) {
      const double t = std::chrono::duration<double>(Clock::now() - start).count();
      if (t >= seconds) break;
      if (t >= nextSend) {
        nextSend = t + 0.05;
        a.rc.SendSync({{avatar, {static_cast<float>(t), 0, 0}, {}}});
      }
      for (Player* p : all) p->Pump();
      for (; seen < b.got.size(); ++seen)
        if (auto* s = std::get_if<SyncEvent>(&b.got[seen]))
          for (const SyncEntry& e : s->entries) late.push_back(t - e.position.x);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  std::vector<double> idle, paused;
  streamFor(1, idle);
  redis.Pause();
  ASSERT_TRUE(seeker.rc.JoinRoom("Nowhere"));
  streamFor(3, paused);
  const bool seekerAnswered = Failed(seeker, kRoomNotFound);
  redis.Resume();
  // 60 updates were sent while Redis slept; a shard waiting on Redis would pass almost none.
  EXPECT_GE(paused.size(), 40u) << server.Log();
  EXPECT_TRUE(seekerAnswered) << "a lookup of a missing room waits for no Redis";
  auto p99 = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))] * 1000;
  };
  RecordProperty("idle_p99_ms", std::to_string(p99(idle)));
  RecordProperty("paused_p99_ms", std::to_string(p99(paused)));
}

}  // namespace
}  // namespace sb::test
