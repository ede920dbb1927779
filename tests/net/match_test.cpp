// A match from the start button to the end: the hub on every client, late joiners, the
// spectator view, voice gain, and the way back to the lobby.
#include "match.h"
#include "platform/input.h"
#include "player/health.h"
#include "service/client/network_client.h"

namespace sb::test {
namespace {

// Client 0 must be the room's master, as only the master sees the button. This returns right after
// the click: the start reaches the hubs later, so callers wait for a hub or an avatar.
void Start(Match& m) {
  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
}

// This counts what one world shows, its own avatar plus its copies of the others', so worlds can
// differ until every avatar has arrived.
std::size_t Avatars(World& w) {
  return w.FindGameObjectsWithTag("Player").size();
}

TEST(Match, StartReachesEveryClientAndALaterJoinerWhileTheMasterStays) {
  Match m(4);
  // The fourth world stays out of the room to be the later joiner.
  m.Gather(3);
  Start(m);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(m.Until([&] { return m.lobby(i).gameHub->activeSelf(); })) << i;
    EXPECT_FALSE(m.lobby(i).lobbyObject->activeSelf());
  }
  ASSERT_TRUE(m.Until([&] {
    for (std::size_t i = 0; i < 3; ++i)
      if (Avatars(m.world(i)) != 3) return false;
    return true;
  }));
  for (std::size_t i = 0; i < 3; ++i) {
    GameHub& h = m.hub(i);
    // All clients share one process, so the instance has to be kept per world; a plain static
    // would give every client the same hub.
    EXPECT_EQ(GameHub::instance(m.world(i)), &h);
    ASSERT_TRUE(h.ourPlayer);
    EXPECT_TRUE(h.ourPlayer->activeSelf());
    // Only client 0, the master, has this set, though the hub is running on all three.
    EXPECT_EQ(h.delayStarted(), i == 0);
    EXPECT_EQ(m.world(i).time().targetFrameRate(), 100);
    EXPECT_FALSE(h.lobbyCam->activeSelf());
    EXPECT_FALSE(h.spectator->activeSelf());
    // The braces are empty because nobody has written GAME_STARTED yet. That missing mark is what
    // lets these players in as players and not as spectators.
    EXPECT_TRUE(m.world(i).log().Contains("GAME STARTED? {}"));
  }
  EXPECT_TRUE(m.ServerLogged("sent kept call \"RpcStartGame\""));

  // Within the start window a fourth player joins and plays.
  m.Step(100);
  m.Login(3, "Dee");
  m.JoinFromList(3, "Valley");
  ASSERT_TRUE(m.Until([&] { return m.lobby(3).gameHub->activeSelf(); }));
  m.Step(5);
  EXPECT_TRUE(m.hub(3).ourPlayer && m.hub(3).ourPlayer->activeSelf());
  EXPECT_FALSE(m.hub(3).spectator->activeSelf());
  // The newcomer must also receive the three avatars created before it joined, so both the oldest
  // and the newest client are checked.
  ASSERT_TRUE(m.Until([&] { return Avatars(m.world(0)) == 4 && Avatars(m.world(3)) == 4; }));
}

TEST(Match, AfterTheStartWindowALateJoinerSpectatesWithItsAvatarParkedAndHidden) {
  Match m(3);
  m.Gather(2);
  Start(m);
  ASSERT_TRUE(m.Until([&] { return m.lobby(1).gameHub->activeSelf(); }));
  // The master writes the property once, 30 s after its hub started; the other never does.
  ASSERT_TRUE(m.Until(
      [&] {
        // The property is read on client 1, which doesn't write it, so seeing it here proves that
        // it travelled through the room.
        const Room* r = m.client(1).CurrentRoom();
        return r && r->customProperties.count("GAME_STARTED");
      },
      32));
  // The harness clock was already running during login, so this is only a loose lower bound. The
  // test of the leaving master measures from the start itself.
  EXPECT_GE(m.harness.elapsed(), 30.0);
  EXPECT_EQ(m.world(0).log().Count("GAME STARTED? {GAME_STARTED=true}"), 1u);
  EXPECT_EQ(m.world(1).log().Count("GAME STARTED? {GAME_STARTED=true}"), 0u);

  m.Login(2, "Late");
  m.JoinFromList(2, "Valley");
  // Joining a started room goes straight into the playing field.
  ASSERT_TRUE(m.Until([&] { return m.lobby(2).gameHub->activeSelf(); }));
  m.Step(3);
  GameHub& h = m.hub(2);
  ASSERT_TRUE(h.ourPlayer);
  EXPECT_FALSE(h.ourPlayer->activeSelf());
  // The avatar is both moved far away and switched off, but not destroyed. It still exists, and so
  // the lobby camera stays off below.
  EXPECT_EQ(h.ourPlayer->transform().position(), (Vec3{-500, -500, -500}));
  EXPECT_TRUE(h.spectator->activeSelf());
  EXPECT_FALSE(h.lobbyCam->activeSelf());
  auto* cam = h.spectator->GetComponent<Spectatorcamera>();
  EXPECT_TRUE(cam->spectatorCanvas->activeSelf());
  EXPECT_FALSE(cam->gameCanvas->activeSelf());
  // The others still see the late joiner's avatar.
  ASSERT_TRUE(m.Until([&] { return Avatars(m.world(0)) == 3; }));
}

// The start and its window belong to the room: a master who quits or whose game crashes in
// the window takes neither along. A later joiner still starts, and the new master closes
// the window at the end of its own count, which began when the start reached it.
TEST(Match, TheStartAndItsWindowOutliveAMasterWhoLeavesWithinIt) {
  // Each way of leaving gets a fresh Match, so nothing carries over from the first round to the
  // second.
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "the master's game crashes" : "the master quits");
    Match m(3);
    m.Gather(2);
    Start(m);
    ASSERT_TRUE(m.Until([&] { return m.lobby(1).gameHub->activeSelf(); }));
    // Time is taken when the start reaches client 1, because that is when the count of the later
    // master begins. The 30.0 to 30.5 s checked below are measured from here.
    const double started = m.harness.elapsed();
    EXPECT_TRUE(m.hub(0).delayStarted());
    EXPECT_FALSE(m.hub(1).delayStarted());

    m.harness.RunFor(10);
    if (crash)
      m.net->Vanish(1);  // the master's connection, the first the network handed out
    else
      m.client(0).Disconnect();
    // The wait may take 12 s instead of the usual 3. Even then 10 + 12 = 22 s have passed, which
    // leaves the third player about 8 s to join before the window closes.
    ASSERT_TRUE(m.Until([&] { return m.client(1).IsMasterClient(); }, 12));

    // Mid-window a third player joins: the kept start reaches it and it plays.
    m.Login(2, "Late");
    m.JoinFromList(2, "Valley");
    ASSERT_TRUE(m.Until([&] { return m.lobby(2).gameHub->activeSelf(); }));
    m.Step(5);
    ASSERT_TRUE(m.hub(2).ourPlayer);
    EXPECT_TRUE(m.hub(2).ourPlayer->activeSelf());
    EXPECT_FALSE(m.hub(2).spectator->activeSelf());
    EXPECT_LT(m.harness.elapsed() - started, 30.0);

    // The new master closes the window when its count ends.
    ASSERT_TRUE(m.Until(
        [&] {
          const Room* r = m.client(2).CurrentRoom();
          return r && r->customProperties.count("GAME_STARTED");
        },
        25));
    const double closed = m.harness.elapsed() - started;
    EXPECT_GE(closed, 30.0);
    EXPECT_LT(closed, 30.5);
    EXPECT_EQ(m.world(1).log().Count("GAME STARTED? {GAME_STARTED=true}"), 1u);
    EXPECT_EQ(m.world(2).log().Count("GAME STARTED? {GAME_STARTED=true}"), 0u)
        << "the later joiner's own count ends later, and the window is closed by then";
    // A joiner who came in 12 s after the start would end its own count at about 42 s. Running on
    // to about 50 s shows that it doesn't write the property a second time.
    m.harness.RunFor(20);
    EXPECT_EQ(m.world(2).log().Count("GAME STARTED? {GAME_STARTED=true}"), 0u);
  }
}

// A player who died is parked and hidden on the owner's client in one frame; the other clients'
// copies follow (they had stayed lying where the player died, solid in a doorway and struck by
// the monsters for good), and so does the copy a later joiner makes.
TEST(Match, APlayerWhoDiedIsParkedAndHiddenOnEveryClientALaterJoinerToo) {
  Match m(3);
  m.Gather(2);
  Start(m);
  for (std::size_t i = 0; i < 2; ++i)
    ASSERT_TRUE(m.Until([&] { return Avatars(m.world(i)) == 2; })) << i;
  GameObject& own = *m.hub(0).ourPlayer;
  const int viewId = own.GetComponent<NetworkIdentity>()->viewId;
  const Vec3 fell = own.transform().position() + Vec3{2, 0, 3};
  own.transform().SetPosition(fell);
  auto copyOn = [&](std::size_t i) -> GameObject* {
    NetworkIdentity* id = m.client(i).FindIdentity(viewId);
    return id ? &id->gameObject() : nullptr;
  };
  ASSERT_TRUE(m.Until([&] {
    GameObject* c = copyOn(1);
    return c && Distance(c->transform().position(), fell) < 0.1f;
  }));
  Health& h = *own.GetComponent<Health>();
  h.ApplyDamage(200);
  ASSERT_TRUE(h.downNeedsPickup);
  h.Dead();
  EXPECT_FALSE(own.activeSelf());
  ASSERT_TRUE(m.Until([&] { return !copyOn(1)->activeSelf(); }));
  EXPECT_EQ(copyOn(1)->transform().position(), msg::kParking);
  EXPECT_EQ(Avatars(m.world(1)), 1u);
  // The one who still plays is still there for the one who watches.
  const int otherId = m.hub(1).ourPlayer->GetComponent<NetworkIdentity>()->viewId;
  ASSERT_TRUE(m.client(0).FindIdentity(otherId));
  EXPECT_TRUE(m.client(0).FindIdentity(otherId)->gameObject().activeSelf());

  m.Login(2, "Late");
  m.JoinFromList(2, "Valley");
  ASSERT_TRUE(m.Until([&] { return m.lobby(2).gameHub->activeSelf() && copyOn(2); }));
  m.Step(3);
  EXPECT_FALSE(copyOn(2)->activeSelf());
  EXPECT_EQ(copyOn(2)->transform().position(), msg::kParking);
}

TEST(Match, AForgedStartFromAPlayerWhoIsNotTheMasterIsRefused) {
  Match m(2);
  m.Gather(2);
  NetworkIdentity* id = m.lobby(1).GetComponent<NetworkIdentity>();
  ASSERT_TRUE(id);
  // Client 1 has no visible start button, so the call is sent directly through the lobby's network
  // identity, the way a changed client could.
  id->RPC("RpcStartGame", RpcTarget::AllBufferedViaServer);
  m.Step(10);
  EXPECT_TRUE(m.ServerLogged("\"RpcStartGame\" on a scene object is for master"));
  EXPECT_FALSE(m.lobby(0).gameHub->activeSelf());
  // The refusal also costs the sender its place in the room, while the master stays in it, still
  // in the lobby.
  EXPECT_FALSE(m.client(1).InRoom());
  EXPECT_TRUE(m.client(0).InRoom());
}

TEST(Match, SpectatorSteppingWrapsAndFallsBackWhenTheWatchedPlayerLeaves) {
  Match m(4);
  m.Gather(4);
  Start(m);
  ASSERT_TRUE(m.Until([&] { return Avatars(m.world(0)) == 4; }));
  m.Step(3);
  GameHub& h = m.hub(0);
  h.Died();
  auto& cam = *h.spectator->GetComponent<Spectatorcamera>();
  ASSERT_EQ(cam.allSpectatorObjs.size(), 4u);
  // The own avatar is among them, parked after the view opened.
  EXPECT_NE(std::find(cam.allSpectatorObjs.begin(), cam.allSpectatorObjs.end(), h.ourPlayer),
            cam.allSpectatorObjs.end());
  EXPECT_FALSE(h.ourPlayer->activeSelf());
  EXPECT_EQ(h.ourPlayer->transform().position(), (Vec3{-500, -500, -500}));
  // The view opens on a team-mate, the first collected, not on the own avatar's empty spot.
  const int opened = cam.allSpectatorObjs[0] == h.ourPlayer ? 1 : 0;
  EXPECT_EQ(cam.lastIndex, opened);
  EXPECT_NE(cam.allSpectatorObjs[cam.lastIndex], h.ourPlayer);
  cam.lastIndex = 0;
  cam.PRevious();
  EXPECT_EQ(cam.lastIndex, 3);
  cam.Next();
  EXPECT_EQ(cam.lastIndex, 0);
  // Watch an avatar of another player, then that player leaves.
  int watchedIdx = -1;
  for (int i = 0; i < 4; ++i)
    if (cam.allSpectatorObjs[i] != h.ourPlayer) watchedIdx = i;
  while (cam.lastIndex != watchedIdx) cam.Next();
  CameraOrbit* orbit = cam.camera->GetComponent<CameraOrbit>();
  EXPECT_EQ(orbit->target, &cam.allSpectatorObjs[watchedIdx]->transform());
  // The label names the watched player as the room knows them, not the avatar's object.
  int leaver = cam.allSpectatorObjs[watchedIdx]->GetComponent<NetworkIdentity>()->creatorActor;
  EXPECT_EQ(cam._Text->text, m.client(0).FindPlayer(leaver)->nickName);
  EXPECT_EQ(cam._Text->text.rfind("Player ", 0), 0u) << cam._Text->text;
  EXPECT_NE(cam._Text->text, "Player");
  m.Step(5);
  EXPECT_NEAR(Distance(orbit->transform().position(), orbit->target->position()), 15.0f, 1e-3);
  for (std::size_t i = 1; i < 4; ++i)
    if (m.client(i).LocalPlayer()->actorNumber == leaver) m.client(i).LeaveRoom();
  ASSERT_TRUE(m.Until([&] { return cam.allSpectatorObjs[watchedIdx] == nullptr; }));
  EXPECT_EQ(orbit->target, nullptr);
  cam.UpdateText();
  EXPECT_EQ(cam.lastIndex, 0);
  EXPECT_EQ(orbit->target, &cam.allSpectatorObjs[0]->transform());
  const int first = cam.allSpectatorObjs[0]->GetComponent<NetworkIdentity>()->creatorActor;
  EXPECT_EQ(cam._Text->text, m.client(0).FindPlayer(first)->nickName);
  // A merely hidden avatar counts as existing: the lobby camera stays off.
  m.Step(2);
  EXPECT_FALSE(h.lobbyCam->activeSelf());
}

TEST(Match, AWatchedAvatarOrASpectatorViewDestroyedUnderTheHubLeavesNothingToFollow) {
  Match m(2);
  m.Gather(2);
  Start(m);
  ASSERT_TRUE(m.Until([&] { return Avatars(m.world(0)) == 2; }));
  m.Step(3);
  GameHub& h = m.hub(0);
  h.Died();
  auto& cam = *h.spectator->GetComponent<Spectatorcamera>();
  ASSERT_EQ(cam.allSpectatorObjs.size(), 2u);
  while (cam.allSpectatorObjs[cam.lastIndex] == h.ourPlayer) cam.Next();
  CameraOrbit& orbit = *cam.camera->GetComponent<CameraOrbit>();
  // This raw pointer is for use up to the Destroy call only; afterwards the test looks at the
  // handles in the list, which notice that the object is gone.
  GameObject* watched = cam.allSpectatorObjs[cam.lastIndex].get();
  ASSERT_EQ(orbit.target, &watched->transform());
  // The watched avatar goes without its player leaving (nothing in the room says so).
  m.world(0).Destroy(*watched);
  m.Step(3);
  EXPECT_EQ(orbit.target, nullptr);
  // With two entries, 1 - lastIndex is the other one. Losing the target must not move the index by
  // itself.
  EXPECT_EQ(cam.allSpectatorObjs[1 - cam.lastIndex], h.ourPlayer);
  // Stepping on finds the one left (the gone entry falls back to the first).
  for (int i = 0; i < 2 && orbit.target != &h.ourPlayer->transform(); ++i) cam.Next();
  // Two steps at most are enough for a list of two, and the limit keeps a broken Next from looping
  // forever.
  EXPECT_EQ(orbit.target, &h.ourPlayer->transform());
  // The view itself goes; a later death finds no view to open.
  m.world(0).Destroy(*h.spectator);
  m.Step(2);
  EXPECT_EQ(h.spectator, nullptr);
  // The hub's handle to the view is null by now, so this death must skip opening it and still hide
  // the avatar.
  h.Died();
  m.Step(2);
  EXPECT_FALSE(h.ourPlayer->activeSelf());
}

TEST(Match, DestroyingTheLocalAvatarBringsBackTheLobbyCamera) {
  Match m(1);
  m.Login(0, "Ann");
  m.CreateRoom(0, "Solo");
  Start(m);
  ASSERT_TRUE(m.Until([&] { return m.hub(0).ourPlayer != nullptr; }));
  m.Step(2);
  EXPECT_FALSE(m.hub(0).lobbyCam->activeSelf());
  // The avatar is destroyed and not merely hidden. That difference brings the lobby camera back;
  // after Died it stays off.
  m.world(0).Destroy(*m.hub(0).ourPlayer);
  m.Step(2);
  EXPECT_EQ(m.hub(0).ourPlayer, nullptr);
  EXPECT_TRUE(m.hub(0).lobbyCam->activeSelf());
}

TEST(Match, VoiceGainIsThreeTimesTheHubVolume) {
  // With nothing stored the gain is 3, so a sample of 0.5 becomes 1.5. A stored 1.0 gives 6, not
  // 3, so a missing preference is not the same as a stored 1.0.
  struct Case {
    bool stored;
    float value;
    float gain;
  } cases[] = {{false, 0, 3.0f}, {true, 1.0f, 6.0f}};
  for (const Case& c : cases) {
    Match m(1);
    // The preference is written before the match starts, so that it is in place when the hub comes
    // up.
    if (c.stored) m.world(0).prefs().SetFloat("VoiceChatVolume", c.value);
    m.Login(0, "Ann");
    m.CreateRoom(0, "Voice");
    Start(m);
    ASSERT_TRUE(m.Until([&] { return m.hub(0).ourPlayer != nullptr; }));
    GameObject& remote = m.world(0).CreateObject("Remote voice");
    auto& playback = remote.AddComponent<VoicePlayback>();
    // The playback is built by hand and given the hub's volume, so no second client has to speak.
    // ProcessFrame changes the samples in place.
    playback.voiceChatVolume = m.hub(0).voiceChatVolume;
    std::vector<float> frame = {0.1f, -0.2f, 0.5f};
    playback.ProcessFrame(frame.data(), frame.size());
    EXPECT_FLOAT_EQ(frame[0], 0.1f * c.gain);
    EXPECT_FLOAT_EQ(frame[1], -0.2f * c.gain);
    EXPECT_FLOAT_EQ(frame[2], 0.5f * c.gain);  // no clamping above 1
  }
}

TEST(Match, TheMicrophoneButtonFlipsTransmissionAndItsImage) {
  Match m(1);
  m.Login(0, "Ann");
  m.CreateRoom(0, "Mic");
  Start(m);
  ASSERT_TRUE(m.Until([&] { return m.hub(0).ourPlayer != nullptr; }));
  m.Step(2);
  GameHub& h = m.hub(0);
  // The starting state is read, not assumed, so the test holds whether the microphone begins on or
  // off. Each click must change the flag and the picture together.
  bool before = h.recorder->transmitEnabled;
  Button& mic = *h.micButton->GetComponent<Button>();
  ASSERT_TRUE(mic.Click());
  EXPECT_NE(h.recorder->transmitEnabled, before);
  EXPECT_EQ(h.micButton->GetComponent<Image>()->sprite, before ? h.micOff : h.micOn);
  mic.Click();
  EXPECT_EQ(h.recorder->transmitEnabled, before);
  EXPECT_EQ(h.micButton->GetComponent<Image>()->sprite, before ? h.micOn : h.micOff);
}

TEST(Match, PlayersComingAndGoingSoundOnceEvenWhileSpectating) {
  Match m(3);
  m.Gather(2);
  Start(m);
  ASSERT_TRUE(m.Until([&] { return m.hub(0).ourPlayer != nullptr; }));
  m.Step(2);
  // Client 0 dies first, so that the newcomer arrives while the spectator view is open and the own
  // avatar is hidden.
  m.hub(0).Died();
  AudioSource* source = m.hub(0).GetComponent<AudioSource>();
  std::size_t before = source->oneShots().size();
  m.Login(2, "Cy");
  m.JoinFromList(2, "Valley");
  m.Step(2);
  // Exactly one more shot is allowed: a join handled twice would give before + 2.
  ASSERT_EQ(source->oneShots().size(), before + 1);
  EXPECT_EQ(source->oneShots().back().clip->samples.size(),
            m.hub(0).GetComponent<SoundsForJoinAndLeave>()->JoinClip->samples.size());
  m.client(2).LeaveRoom();
  m.Step(5);
  ASSERT_GE(source->oneShots().size(), 1u);
  EXPECT_EQ(source->oneShots().back().clip,
            m.hub(0).GetComponent<SoundsForJoinAndLeave>()->LeaveClip);
}

TEST(Match, TheEndReloadsTheMainSceneDisconnectsAndShowsTheLoginWithTheStoredName) {
  Match m(2, nullptr, EndingsAsAsked());
  m.Gather(2);
  Start(m);
  ASSERT_TRUE(m.Until([&] { return m.hub(1).ourPlayer != nullptr; }));
  m.Step(50);
  GameManager* gm = m.hub(1).GetComponent<GameManager>();
  gm->FinishedTheGame(0);
  // The ending is the room's: it shows once the server relayed it.
  ASSERT_TRUE(m.Until([&] { return gm->gameFinished; }));
  // The valley's monsters are listed and alive: ending 0 as requested.
  EXPECT_EQ(gm->mutants.size(), 3u);
  auto* note = NotificationController::instance(m.world(1));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->uiText->text.rfind("You fixed the car, You were about to escape, but monsters "
                                     "swarmed your car and killed you. \nGame Time: ",
                                     0),
            0u);
  EXPECT_TRUE(m.world(1).log().Contains("SCENARIO ID: 0 GAME TIEM: "));
  m.Step(485);
  EXPECT_TRUE(m.client(1).InRoom());
  m.Step(15);
  ASSERT_TRUE(m.Until([&] { return !m.client(1).IsConnected(); }))
      << ClientStateName(m.client(1).state()) << " scene " << m.world(1).sceneNumber();
  EXPECT_TRUE(m.lobby(1).LoginPanel->activeSelf());
  EXPECT_FALSE(m.lobby(1).gameHub->activeSelf());
  EXPECT_EQ(m.lobby(1).PlayerNameInput->text(), "Player 2");
  // The ending was the room's: the other player went back with it.
  ASSERT_TRUE(m.Until([&] { return !m.client(0).IsConnected(); }));
  EXPECT_TRUE(m.lobby(0).LoginPanel->activeSelf());
}

}  // namespace
}  // namespace sb::test

namespace sb::test {
namespace {

TEST(Match, TheTouchMicrophoneButtonFlipsTransmissionLikeTheScreenButton) {
  Match m(1);
  ScriptedInput input;
  // The world keeps a pointer to this local object, which is destroyed before the Match, so it has
  // to be removed again at the end of the test.
  Input::Of(m.world(0)).AddSource(&input);
  m.Login(0, "Ann");
  m.CreateRoom(0, "Touch mic");
  Start(m);
  ASSERT_TRUE(m.Until([&] { return m.hub(0).ourPlayer != nullptr; }));
  GameHub& h = m.hub(0);
  const bool before = h.recorder->transmitEnabled;
  input.Tap(kMicButton);
  m.Step(1);
  EXPECT_NE(h.recorder->transmitEnabled, before);
  EXPECT_EQ(h.micButton->GetComponent<Image>()->sprite, before ? h.micOff : h.micOn);
  m.Step(3);  // held for one sample only: no further flips
  EXPECT_NE(h.recorder->transmitEnabled, before);
  input.Tap(kMicButton);
  m.Step(1);
  EXPECT_EQ(h.recorder->transmitEnabled, before);
  Input::Of(m.world(0)).RemoveSource(&input);
}

TEST(Match, AStartedMarkThatIsFalseLetsEveryonePlay) {
  Match m(2);
  m.Gather(2);
  // The key exists but holds false, so the hub has to look at the value. Testing only for the
  // key's presence would turn both players into spectators.
  ASSERT_TRUE(m.client(0).SetRoomProperties({{"GAME_STARTED", false}}));
  m.Step(5);
  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
  ASSERT_TRUE(m.Until([&] { return m.lobby(1).gameHub->activeSelf(); }));
  m.Step(3);
  EXPECT_TRUE(m.world(1).log().Contains("GAME STARTED? {GAME_STARTED=false}"));
  ASSERT_TRUE(m.hub(1).ourPlayer);
  EXPECT_TRUE(m.hub(1).ourPlayer->activeSelf());
  EXPECT_FALSE(m.hub(1).spectator->activeSelf());
}

TEST(Spectator, TheOrbitSitsAtItsLongestDistanceAndItsPitchStaysInItsLimits) {
  // The orbit needs no server or scene, so a bare world with scripted input is enough.
  World w;
  ScriptedInput input;
  Input::Of(w).AddSource(&input);
  GameObject& target = w.CreateObject("target");
  target.transform().SetPosition({3, 1, 2});
  auto& orbit = w.CreateObject("camera").AddComponent<CameraOrbit>();
  // The starting distance of 2 differs from the expected 15, so the check shows that a step sets
  // it to the longest distance.
  orbit.distance = 2;
  orbit.SetTarget(&target.transform());
  // The axis is inverted: a large negative movement ends at the upper limit, 80, a large positive
  // one at -20. The second case starts from the 80 left by the first, so it has to cross the whole
  // range in one step.
  struct Case {
    float mouseY;
    float pitch;
  } cases[] = {{-1000, 80}, {1000, -20}};
  for (const Case& c : cases) {
    input.SetAxis("Mouse Y", c.mouseY);
    w.Step(0.02);
    EXPECT_FLOAT_EQ(orbit.y, c.pitch);
    EXPECT_FLOAT_EQ(orbit.distance, 15);
    EXPECT_NEAR(Distance(orbit.transform().position(), target.transform().position()), 15, 1e-3);
  }
  // Limits of 400 either way leave the clamp itself nothing to do, so only the fold by one full
  // turn shows: -370 + 360 = -10, and 370 - 360 = 10.
  EXPECT_FLOAT_EQ(CameraOrbit::ClampAngle(-370, -400, 400), -10);
  EXPECT_FLOAT_EQ(CameraOrbit::ClampAngle(370, -400, 400), 10);
  Input::Of(w).RemoveSource(&input);
}

}  // namespace
}  // namespace sb::test
