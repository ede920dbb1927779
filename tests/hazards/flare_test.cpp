// Flares: a fired flare flickers, fades and is gone on every client, following the shooter's
// copy; the valley's launcher with its spare rounds, "noAmmo" when empty, and its round pickups.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "content/hazard_content.h"
#include "player/weapon.h"
#include "tests/monsters/fixture.h"
#include "world/flare.h"

namespace sb::test {
namespace {

// Watches flares from the shot to their removal, first between two clients, then at the valley's
// launcher with one player. A flare fired on client 0 appears on client 1 as a second copy, and
// both are checked frame by frame against client 0's clock. The launcher tests share a fixture
// that stands the player within reach, and they send key presses one frame at a time. Their counts
// build on each other, so the order of presses and waits within a test matters.
std::vector<flarebullet*> Flares(World& w) {
  return w.FindObjectsOfType<flarebullet>();
}

TEST(Flare, OnEveryClientItFlickersNineSecondsFollowingTheShooterFadesAndIsGoneAtTen) {
  Hunt hunt{2, Ground::Yard};
  GameObject* own = hunt.Spawn(0);
  hunt.Spawn(1);
  hunt.Step(5);
  Weapon* gun = nullptr;
  // The weapon with id 2 is the one whose Fire sends up a flare.
  for (Weapon* w : own->GetComponentsInChildren<Weapon>(true))
    if (w->weaponId == 2) gun = w;
  ASSERT_NE(gun, nullptr);
  gun->Fire();
  ASSERT_TRUE(hunt.Until([&] { return Flares(hunt.world(1)).size() == 1; }, 1));
  ASSERT_EQ(Flares(hunt.world(0)).size(), 1u);
  flarebullet* mine = Flares(hunt.world(0))[0];
  flarebullet* mirror = Flares(hunt.world(1))[0];
  Vec3 start = mine->transform().position();
  // Taken once both copies exist, a little after the shot. The checks at about 8.9, 9.5 and 10.1
  // seconds from here therefore fall slightly later in the flare's life.
  double t0 = hunt.world(0).time().time();
  bool flickered = true;
  std::vector<Vec3> path;  // where the shooter's copy was, frame by frame
  // Stays at -1 until measured, which happens once.
  float behind = -1;       // how far the other copy was from that path one second in
  while (hunt.world(0).time().time() - t0 < 8.9) {
    hunt.Step();
    path.push_back(mine->transform().position());
    // The other copy lags, so comparing it with where the shooter's copy is now would mostly
    // measure speed. The nearest point of the path flown so far shows whether it takes the same
    // route.
    if (behind < 0 && hunt.world(0).time().time() - t0 >= 1) {
      behind = 1e9f;
      for (Vec3 p : path) behind = std::min(behind, Distance(p, mirror->transform().position()));
    }
    for (flarebullet* f : {mine, mirror}) {
      float i = f->flarelight->intensity;
      // One frame outside 2 to 6, or without the coroutine, on either copy makes the whole result
      // false.
      flickered = flickered && f->myCoroutine && i >= 2 && i <= 6;
    }
  }
  EXPECT_TRUE(flickered);
  EXPECT_GT(Distance(mine->transform().position(), start), 5) << "it flew";
  EXPECT_LT(behind, 0.5f) << "the other client's copy follows the shooter's, a little behind";
  // A kinematic body ignores gravity and forces, so physics does not pull this copy off the
  // shooter's path.
  EXPECT_TRUE(mirror->GetComponent<Rigidbody>()->isKinematic);
  hunt.RunFor(0.6);
  ASSERT_EQ(Flares(hunt.world(0)).size(), 1u);
  EXPECT_FALSE(mine->myCoroutine);
  // Below 2, the least the flicker allowed, so this can't be a low moment of the flicker.
  EXPECT_LT(mine->flarelight->intensity, 2) << "fading";
  EXPECT_LT(mine->flarelight->range, 30);
  hunt.RunFor(0.6);
  EXPECT_TRUE(Flares(hunt.world(0)).empty()) << "gone ten seconds after it was fired";
  EXPECT_TRUE(Flares(hunt.world(1)).empty());
  EXPECT_EQ(hunt.Errors(), std::vector<std::string>{});
}

// One player at the valley's launcher by the campfire.
struct Launcher : ::testing::Test {
  Hunt hunt{1};
  GameObject* own = nullptr;
  Flaregun* gun = nullptr;
  ScriptedInput& input() { return *hunt.yards[0].input; }
  // Puts the player's feet at `feet` (the valley's navigation mesh keeps clear of the camp's
  // fittings, so a spot on it may lie metres away).
  void Stand(Vec3 feet) {
    // The avatar's origin lies one metre above its feet. Without the sync, physics queries could
    // still find the player at the old spot.
    own->transform().SetPosition(feet + Vec3{0, 1.0f, 0});
    Physics::SyncTransforms(hunt.world(0));
  }
  void SetUp() override {
    own = hunt.Spawn(0);
    GameObject* o = hunt.world(0).Find("flaregun");
    ASSERT_NE(o, nullptr);
    gun = o->GetComponent<Flaregun>();
    ASSERT_NE(gun, nullptr);
    hunt.Step(20);  // the avatar is put at the start point first
    // 1.5 m is within the launcher's reach; another test uses 8 m to be outside it.
    Stand(o->transform().position() + Vec3{1.5f, 0, 0});
    hunt.Step(5);
  }
  void TearDown() override { EXPECT_EQ(hunt.Errors(), std::vector<std::string>{}); }
  void Press(std::string_view button) {
    input().Tap(button);
    hunt.Step();
  }
  void PressR() {
    input().TapKey(KeyCode::R);
    hunt.Step();
  }
  ClipAnimation& anim() { return *gun->GetComponent<ClipAnimation>(); }
  std::size_t flares() { return hunt.world(0).FindObjectsOfType<flarebullet>().size(); }
};

// Spare and loaded rounds go from 3 and 0 to 2 and 1 with the reload, then to 2 and 0 with the
// shot. The refused presses in between must leave both counts alone.
TEST_F(Launcher, StartsWithThreeSpareRoundsAndNoneLoadedSoTheFirstPullOnlyClicks) {
  EXPECT_EQ(gun->spareRounds, 3);
  EXPECT_EQ(gun->currentRound, 0);
  Press("Fire1");
  EXPECT_TRUE(anim().IsPlaying("noAmmo"));
  EXPECT_EQ(gun->GetComponent<AudioSource>()->oneShots().size(), 1u) << "the empty click";
  EXPECT_EQ(flares(), 0u);
  hunt.RunFor(0.5);
  PressR();
  EXPECT_EQ(gun->currentRound, 1);
  EXPECT_EQ(gun->spareRounds, 2);
  EXPECT_TRUE(anim().IsPlaying("Reload"));
  Press("Fire1");
  EXPECT_EQ(gun->currentRound, 1) << "a pull while the reload plays does nothing";
  // Outlasts the reload clip, since a pull during it is ignored and the shot below would not go
  // off.
  hunt.RunFor(1.1);
  PressR();
  EXPECT_EQ(gun->spareRounds, 2) << "no reload with a round loaded";
  Press("Fire1");
  EXPECT_EQ(gun->currentRound, 0);
  EXPECT_TRUE(anim().IsPlaying("Shoot"));
  EXPECT_EQ(flares(), 1u);
  hunt.RunFor(1);
  EXPECT_GT(hunt.world(0).FindObjectsOfType<flarebullet>()[0]->transform().position().y,
            gun->transform().position().y + 3)
      << "the flare goes up out of the barrel";
}

// Tries the two refusals apart: first in reach without a spare round, then with a spare round but
// 8 m away.
TEST_F(Launcher, NoSpareRoundsNoReloadAndAPlayerOutOfReachIsNotHeard) {
  gun->spareRounds = 0;
  PressR();
  EXPECT_EQ(gun->currentRound, 0);
  gun->spareRounds = 1;
  Stand(gun->transform().position() + Vec3{0, 0, 8});
  hunt.Step(3);
  PressR();
  Press("Fire1");
  EXPECT_EQ(gun->spareRounds, 1);
  EXPECT_FALSE(anim().isPlaying());
}

// Starting from 3 spare rounds, the first pickup is entered twice and gives 4, then 5. The second
// pickup is then entered at the limit and must neither count nor vanish.
TEST_F(Launcher, ARoundPickupAddsUpToFiveAndGoesOnlyOnceItsSoundHasPlayed) {
  std::vector<flareround*> rounds = hunt.world(0).FindObjectsOfType<flareround>();
  ASSERT_EQ(rounds.size(), 3u);
  Vec3 at = rounds[0]->transform().position();
  hunt.Place(0, at.x, at.z);
  hunt.Step(3);
  EXPECT_EQ(gun->spareRounds, 4);
  // Standing on the pickup for three frames gave one round, so the player has to leave and come
  // back for another.
  hunt.Place(0, at.x + 5, at.z);
  hunt.Step(3);
  hunt.Place(0, at.x, at.z);  // back before the sound is over
  hunt.Step(3);
  EXPECT_EQ(gun->spareRounds, 5) << "a second entry counts while below the most";
  ASSERT_TRUE(
      hunt.Until([&] { return hunt.world(0).FindObjectsOfType<flareround>().size() == 2; }, 1));
  // The list dates from before the first pickup went. Its first pointer must not be used any more,
  // so the test moves on to the second.
  Vec3 next = rounds[1]->transform().position();
  hunt.Place(0, next.x, next.z);
  // Long enough for a pickup that had been taken to play its sound and go.
  hunt.RunFor(1);
  EXPECT_EQ(gun->spareRounds, 5);
  EXPECT_EQ(hunt.world(0).FindObjectsOfType<flareround>().size(), 2u) << "full: it stays";
}

}  // namespace
}  // namespace sb::test
