// A match of the shipped game over a bad network: 10 % of datagrams lost, 30 ms delay plus
// up to 100 ms jitter, 1 % duplicated, every connection through the faulty link model.
#include "match.h"

namespace sb::test {
namespace {

std::size_t Avatars(World& w) {
  return w.FindGameObjectsWithTag("Player").size();
}

std::shared_ptr<net::LossyNetwork> BadNetwork() {
  net::LinkFaults f;
  f.loss = 0.10;
  f.delay = 0.03;
  f.jitter = 0.10;
  f.duplication = 0.01;
  f.seed = 2024;
  return net::LossyNetwork::Create(f);
}

TEST(MatchUnderLoss, FourPlayersStartPlayAndAgreeOverABadNetwork) {
  constexpr std::size_t kPlayers = 4;
  Match m(kPlayers + 1, BadNetwork());
  m.patience = 20;
  for (std::size_t i = 0; i < kPlayers; ++i) m.Login(i, "Player " + std::to_string(i + 1));
  m.CreateRoom(0, "Valley", [&] { m.lobby(0).maxPlayersSlider->SetValue(8); });
  for (std::size_t i = 1; i < kPlayers; ++i) m.JoinFromList(i, "Valley");
  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
  for (std::size_t i = 0; i < kPlayers; ++i)
    ASSERT_TRUE(m.Until([&] { return m.lobby(i).gameHub->activeSelf(); })) << i;
  // Every avatar appears on every client.
  ASSERT_TRUE(m.Until([&] {
    for (std::size_t i = 0; i < kPlayers; ++i)
      if (Avatars(m.world(i)) != kPlayers) return false;
    return true;
  }));

  // Mid-window a fifth player joins, gets the kept start and plays.
  m.harness.RunFor(5);
  m.Login(kPlayers, "Late");
  m.JoinFromList(kPlayers, "Valley");
  ASSERT_TRUE(m.Until([&] { return m.lobby(kPlayers).gameHub->activeSelf(); }));
  m.Step(5);
  ASSERT_TRUE(m.hub(kPlayers).ourPlayer);
  EXPECT_TRUE(m.hub(kPlayers).ourPlayer->activeSelf());

  // The window closes for everyone; the room agrees on it and on its master.
  ASSERT_TRUE(m.Until(
      [&] {
        for (std::size_t i = 0; i <= kPlayers; ++i) {
          const Room* r = m.client(i).CurrentRoom();
          if (!r || !r->customProperties.count("GAME_STARTED")) return false;
        }
        return true;
      },
      40));
  m.harness.RunFor(3);
  // The first player stays master unless the connection that dropped (below) was its own: the
  // role then passed on, and its rejoin does not take it back.
  const int master = m.client(0).MasterClientActor();
  for (std::size_t i = 0; i <= kPlayers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(m.client(i).InRoom());
    EXPECT_EQ(m.client(i).PlayerList().size(), kPlayers + 1);
    EXPECT_EQ(m.client(i).MasterClientActor(), master);
    EXPECT_NE(m.client(i).FindPlayer(master), nullptr);
    EXPECT_EQ(Avatars(m.world(i)), kPlayers + 1);
  }
  // Each avatar stands where its owner put it (the start point; created at the origin, it
  // gets there on other clients only through the streamed poses), on every other client.
  // Heights are left out: in this headless world nothing holds the avatars up, and a falling
  // one is always a little behind its owner elsewhere.
  auto flat = [](Vec3 v) { return Vec3{v.x, 0, v.z}; };
  for (std::size_t owner = 0; owner <= kPlayers; ++owner) {
    GameObject* mine = m.hub(owner).ourPlayer.get();
    ASSERT_TRUE(mine);
    const Vec3 here = flat(mine->transform().position());
    EXPECT_GT(Distance(here, Vec3{}), 0.5f) << "the start point is not the origin";
    const int viewId = mine->GetComponent<NetworkIdentity>()->viewId;
    for (std::size_t other = 0; other <= kPlayers; ++other) {
      if (other == owner) continue;
      NetworkIdentity* mirror = m.client(other).FindIdentity(viewId);
      ASSERT_NE(mirror, nullptr) << owner << " on " << other;
      EXPECT_LT(Distance(flat(mirror->transform().position()), here), 0.5f)
          << owner << " on " << other;
    }
  }
  const net::LossyNetwork::Counts& c = m.lossy->counts();
  EXPECT_GT(c.lost, c.datagrams / 20) << "the network really was bad";
  EXPECT_GT(c.resent, 0u);
  // At this loss ENet, and the model, drop a connection now and then (a message that fails
  // five times running outlasts the timeout); a player in the room takes its slot back.
  std::size_t rejoins = 0;
  for (const std::string& line : m.serverLog)
    rejoins += line.find(" rejoined") != std::string::npos;
  if (c.drops > 0) {
    EXPECT_GE(rejoins, 1u);
  }
  std::printf("rejoins %zu; ", rejoins);
  std::printf("datagrams %llu, lost %llu, duplicated %llu, resent %llu, connections dropped %llu\n",
              static_cast<unsigned long long>(c.datagrams), static_cast<unsigned long long>(c.lost),
              static_cast<unsigned long long>(c.duplicated),
              static_cast<unsigned long long>(c.resent), static_cast<unsigned long long>(c.drops));
}

}  // namespace
}  // namespace sb::test
