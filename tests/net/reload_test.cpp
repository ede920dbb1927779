// A page reloaded in the middle of a match, on the shipped game: the new copy of the page
// takes its slot back with the ticket the old one kept, and plays on with the avatar the room
// kept for it, where it stood and as hurt as it was, instead of watching the others.
#include <optional>

#include "match.h"
#include "player/health.h"
#include "tests/support/tab_storage.h"

namespace sb::test {
namespace {

NetworkClient& ClientOf(World& w) {
  return *dynamic_cast<NetworkClient*>(Network::Get(w));
}

// Two players in a started match; player 0's page keeps its ticket in a tab of its own.
struct Reload : ::testing::Test {
  Match m{2};
  std::shared_ptr<std::optional<client::RejoinTicket>> tab =
      std::make_shared<std::optional<client::RejoinTicket>>();
  GameObject* avatar = nullptr;
  int viewId = 0, actor = 0;

  void SetUp() override {
    ClientOf(m.world(0)).KeepTicketsIn(std::make_unique<TabStorage>(tab));
    m.Gather(2);
    if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
            .starts_with("BeforeTheStart"))
      return;
    ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
    for (std::size_t i = 0; i < 2; ++i)
      ASSERT_TRUE(m.Until([&] { return m.hub(i).ourPlayer != nullptr; })) << i;
    avatar = m.hub(0).ourPlayer.get();
    viewId = avatar->GetComponent<NetworkIdentity>()->viewId;
    actor = m.client(0).LocalPlayer()->actorNumber;
  }
  // The reload: the old page is gone (the tab's storage is no longer its own), and a new copy
  // starts on the main scene with the tab's storage. Returns the new copy's index.
  std::size_t ReloadPage(bool inMatch = true) {
    EXPECT_TRUE(tab->has_value());
    auto kept = std::make_shared<std::optional<client::RejoinTicket>>(*tab);
    ClientOf(m.world(0)).KeepTicketsIn(nullptr);
    World& page = m.harness.AddWorld();
    m.SetUp(page);
    ClientOf(page).KeepTicketsIn(std::make_unique<TabStorage>(kept));
    const std::size_t i = m.harness.size() - 1;
    m.Step(2);  // the main scene loads
    EXPECT_TRUE(m.Until(
        [&] { return inMatch ? m.lobby(i).gameHub->activeSelf() : m.client(i).InRoom(); }, 5));
    m.Step(5);
    return i;
  }
};

TEST_F(Reload, TheReloadedPagePlaysOnWithTheAvatarTheRoomKeptWhereItStoodAndAsHurt) {
  avatar->GetComponent<Health>()->ApplyDamage(10);  // a blow that does not bleed
  const Vec3 stood = avatar->transform().position() + Vec3{3, 0, 2};
  avatar->transform().SetPosition(stood);
  m.harness.RunFor(1);
  const std::size_t page = ReloadPage();
  GameHub& hub = m.hub(page);
  ASSERT_TRUE(hub.ourPlayer);
  const NetworkIdentity* id = hub.ourPlayer->GetComponent<NetworkIdentity>();
  EXPECT_EQ(id->viewId, viewId);
  EXPECT_TRUE(id->restored);
  EXPECT_EQ(m.client(page).LocalPlayer()->actorNumber, actor);
  EXPECT_LT(Distance(hub.ourPlayer->transform().position(), stood), 0.5f);
  EXPECT_FLOAT_EQ(hub.ourPlayer->GetComponent<Health>()->health, 90);
  EXPECT_TRUE(hub.ourPlayer->activeSelf());
  EXPECT_FALSE(hub.spectator->activeSelf());  // plays, not watching the others
  // One avatar of the player, on both sides; the other never saw the player go.
  EXPECT_EQ(m.world(page).FindGameObjectsWithTag("Player").size(), 2u);
  EXPECT_EQ(m.client(1).PlayerList().size(), 2u);
  EXPECT_TRUE(m.ServerLogged(" rejoined"));
  EXPECT_FALSE(m.ServerLogged("left room"));
}

TEST_F(Reload, APlayerWhoDiedAndReloadsWatchesTheOthersInsteadOfLyingDownAgain) {
  Health& h = *avatar->GetComponent<Health>();
  h.ApplyDamage(200);
  ASSERT_TRUE(h.downNeedsPickup);
  h.Dead();
  m.harness.RunFor(1);
  const std::size_t page = ReloadPage();
  GameHub& hub = m.hub(page);
  ASSERT_TRUE(hub.ourPlayer);
  EXPECT_EQ(hub.ourPlayer->GetComponent<NetworkIdentity>()->viewId, viewId);
  EXPECT_TRUE(hub.spectator->activeSelf());
  EXPECT_FALSE(hub.ourPlayer->activeSelf());
}

TEST_F(Reload, BeforeTheStartThePageIsBackInTheRoomAndPlaysWhenTheMatchStarts) {
  m.harness.RunFor(1);
  const int inRoom = m.client(0).LocalPlayer()->actorNumber;
  const std::size_t page = ReloadPage(false);
  EXPECT_EQ(m.client(page).LocalPlayer()->actorNumber, inRoom);
  EXPECT_TRUE(m.lobby(page).InsideRoomPanel->activeSelf());
  EXPECT_EQ(m.client(1).PlayerList().size(), 2u);
  // The page took its slot back before the server saw the old connection go: still master.
  EXPECT_TRUE(m.client(page).IsMasterClient());
  ASSERT_TRUE(m.LobbyButton(page, "InsideRoomPanel/StartGameButton").Click());
  ASSERT_TRUE(m.Until([&] { return m.hub(page).ourPlayer != nullptr; }));
  EXPECT_FALSE(m.hub(page).ourPlayer->GetComponent<NetworkIdentity>()->restored);
  EXPECT_FALSE(m.hub(page).spectator->activeSelf());
}

}  // namespace
}  // namespace sb::test
