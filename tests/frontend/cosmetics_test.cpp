// Cosmetics: the menu screen with its preview model, the avatar's handler, and a match of three
// clients and the server where every player sees every other player's choice from the start.
#include <map>
#include <set>

#include "frontend.h"
#include "frontend/cosmetics.h"
#include "net/messages.h"
#include "platform/network.h"
#include "platform/render.h"
#include "platform/voice.h"
#include "tests/net/match.h"

namespace sb::test {
namespace {

const char* const kHats[] = {"Beanie", "TopHat", "Trapper", "Cowboy", "Crown", "Viking"};
const char* const kFaces[] = {"Glasses", "Goggles", "Mask", "Moustache", "ClownNose", "Scarf"};

// The names of the cosmetics shown below `root`'s "Cosmetics" object (wherever it hangs now).
std::set<std::string> Shown(GameObject& root) {
  std::set<std::string> out;
  for (GameObject* o : {&root})
    for (MeshRenderer* r : o->GetComponentsInChildren<MeshRenderer>(true)) {
      GameObject& g = r->gameObject();
      Transform* parent = g.transform().parent();
      if (parent && parent->gameObject().name() == "Cosmetics" && g.activeSelf())
        out.insert(g.name());
    }
  return out;
}

TEST(Cosmetics, TheScreenShowsThePreviewAndOnlyTheLastChoiceAndStoresIt) {
  Client c;
  GameObject& preview = c.At("Lobby/CosmeticsPreview");
  EXPECT_FALSE(preview.activeInHierarchy());
  ASSERT_TRUE(c.Click("Lobby/LoginPanel/CosmeticsButton"));
  c.Frames(2);
  EXPECT_TRUE(preview.activeInHierarchy());
  EXPECT_EQ(Camera::main(*c.world), &c.Get<Camera>("Lobby/CosmeticsPreview/PreviewCamera"));
  EXPECT_TRUE(preview.transform().Find("Model/Hips/Spine/Head/Cosmetics"))
      << "the cosmetics follow the preview's head";
  EXPECT_TRUE(Shown(preview).empty());

  ASSERT_TRUE(c.Click("Lobby/CosmeticsPanel/HatTrapper"));   // hat 3
  ASSERT_TRUE(c.Click("Lobby/CosmeticsPanel/HatBeanie"));    // hat 1
  ASSERT_TRUE(c.Click("Lobby/CosmeticsPanel/FaceGoggles"));  // face 2
  EXPECT_EQ(Shown(preview), (std::set<std::string>{"Beanie", "Goggles"}));
  EXPECT_EQ(c.world->prefs().GetInt(msg::FirstSetting), 1);
  EXPECT_EQ(c.world->prefs().GetInt(msg::SecondSetting), 2);
  ASSERT_TRUE(c.Click("Lobby/CosmeticsPanel/HatNone"));
  EXPECT_EQ(Shown(preview), (std::set<std::string>{"Goggles"}));
  EXPECT_EQ(c.world->prefs().GetInt(msg::FirstSetting, -1), 0);

  ASSERT_TRUE(c.Click("Lobby/CosmeticsPanel/BackButton"));
  c.Frames(1);
  EXPECT_FALSE(preview.activeInHierarchy());
  EXPECT_EQ(Camera::main(*c.world)->gameObject().name(), "Lobby Camera");
  EXPECT_EQ(c.world->log().ErrorCount(), 0u);
}

TEST(Cosmetics, StoredIndicesThatNameNothingShowNothing) {
  struct Case {
    int hat, face;
    std::set<std::string> shown;
    std::size_t errors;
  } cases[] = {
      {6, 6, {"Viking", "Scarf"}, 0}, {7, -1, {}, 2}, {1000, 0, {}, 1}, {-5, 4, {"Moustache"}, 1}};
  for (const Case& k : cases) {
    auto prefs = std::make_shared<Preferences>();
    prefs->SetInt(msg::FirstSetting, k.hat);
    prefs->SetInt(msg::SecondSetting, k.face);
    Client c(prefs);
    ASSERT_TRUE(c.Click("Lobby/LoginPanel/CosmeticsButton"));
    c.Frames(2);
    EXPECT_EQ(Shown(c.At("Lobby/CosmeticsPreview")), k.shown) << k.hat << " " << k.face;
    EXPECT_EQ(c.world->log().ErrorCount(), k.errors) << k.hat << " " << k.face;
  }
}

TEST(Cosmetics, TheAvatarsHandlerShowsOnlyWhatNamesACosmeticAndHidesNothing) {
  World w(WorldOptions{.name = "avatar", .echoLog = false, .captureLog = true});
  GameObject& avatar = w.CreateObject("Player");
  HatsController& hats = avatar.AddComponent<HatsController>();
  GameObject& cosmetics = w.CreateObject("Cosmetics", &avatar);
  hats.hats.push_back(nullptr);
  hats.facialObjs.push_back(nullptr);
  for (const char* n : {"Beanie", "TopHat"}) {
    GameObject& o = w.CreateObject(n, &cosmetics);
    o.AddComponent<MeshRenderer>();
    o.SetActive(false);
    hats.hats.push_back(&o);
  }
  GameObject& glasses = w.CreateObject("Glasses", &cosmetics);
  glasses.AddComponent<MeshRenderer>();
  glasses.SetActive(false);
  hats.facialObjs.push_back(&glasses);
  struct Call {
    int type, id;
    std::set<std::string> shown;
    std::size_t errors;
  } calls[] = {{0, 0, {}, 0},
               {0, 2, {"TopHat"}, 0},
               {0, 3, {"TopHat"}, 1},  // beyond the list, from the network
               {0, -1, {"TopHat"}, 2},
               {1, 2, {"TopHat"}, 3},
               {2, 1, {"TopHat"}, 4},  // no such type
               {1, 1, {"TopHat", "Glasses"}, 4},
               {0, 1, {"TopHat", "Glasses", "Beanie"}, 4},  // nothing is ever hidden here
               {1, 0, {"TopHat", "Glasses", "Beanie"}, 4}};
  for (const Call& c : calls) {
    EXPECT_EQ(avatar.Send(msg::SyncCustomVisualObjects, c.type, c.id), 1);
    EXPECT_EQ(Shown(avatar), c.shown) << c.type << " " << c.id;
    EXPECT_EQ(w.log().ErrorCount(), c.errors) << c.type << " " << c.id;
  }
}

// ---- a match ----------------------------------------------------------------------------

std::vector<GameObject*> Avatars(World& w) {
  return w.FindGameObjectsWithTag(msg::TagPlayer);
}

// Which world owns each avatar copy of world `w`.
int OwnerWorld(Match& m, GameObject& avatar, std::size_t worlds) {
  const int actor = avatar.GetComponent<NetworkIdentity>()->creatorActor;
  for (std::size_t i = 0; i < worlds; ++i)
    if (m.client(i).LocalPlayer() && m.client(i).LocalPlayer()->actorNumber == actor) return int(i);
  return -1;
}

std::set<std::string> Expected(int hat, int face) {
  std::set<std::string> s;
  if (hat >= 1 && hat <= 6) s.insert(kHats[hat - 1]);
  if (face >= 1 && face <= 6) s.insert(kFaces[face - 1]);
  return s;
}

TEST(Cosmetics, EveryPlayerOfTheMatchFromItsStartSeesEveryOtherPlayersChoiceButNotALateJoiner) {
  Match m(4);
  // Player 2's stored hat names none this build has (a newer build's, say).
  const int hat[] = {1, 4, 99, 6}, face[] = {2, 0, 5, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    m.world(i).prefs().SetInt(msg::FirstSetting, hat[i]);
    m.world(i).prefs().SetInt(msg::SecondSetting, face[i]);
  }
  // Player 1 turns the other voices up in the settings panel before the match.
  Slider* voice = m.lobby(0)
                      .lobbyObject->transform()
                      .Find("SettingsPanel/Voice")
                      ->gameObject()
                      .GetComponent<Slider>();
  voice->SetValue(0.5f);
  m.Gather(3);
  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
  ASSERT_TRUE(m.Until([&] {
    for (std::size_t i = 0; i < 3; ++i)
      if (Avatars(m.world(i)).size() != 3) return false;
    return true;
  }));
  m.Step(5);
  for (std::size_t i = 0; i < 3; ++i)
    for (GameObject* a : Avatars(m.world(i))) {
      const int owner = OwnerWorld(m, *a, 3);
      ASSERT_GE(owner, 0);
      EXPECT_EQ(Shown(*a), Expected(hat[owner], face[owner]))
          << "world " << i << " sees player " << owner;
      // The cosmetics hang on the head, which every copy's animator turns.
      EXPECT_EQ(a->transform().Find("Model/Hips/Spine/Head/Cosmetics") != nullptr, true) << i;
    }
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(m.world(i).log().Count("hat 99 is not one of the 6"), 1u) << "world " << i;

  // The voice volume from the panel reaches every remote voice of that player's match.
  EXPECT_FLOAT_EQ(m.hub(0).voiceChatVolume, 1.5f);
  EXPECT_FLOAT_EQ(m.hub(1).voiceChatVolume, 1.0f) << "nothing stored: 0 + 1";
  for (GameObject* a : Avatars(m.world(0))) {
    if (a == m.hub(0).ourPlayer) continue;
    EXPECT_FLOAT_EQ(a->GetComponentInChildren<VoicePlayback>(true)->voiceChatVolume, 1.5f);
  }

  // A fourth player joins within the start window: the others see its choice, it sees none
  // of theirs, because the calls are not kept for later joiners.
  m.Login(3, "Dee");
  m.JoinFromList(3, "Valley");
  ASSERT_TRUE(m.Until([&] {
    for (std::size_t i = 0; i < 4; ++i)
      if (Avatars(m.world(i)).size() != 4) return false;
    return true;
  }));
  m.Step(5);
  for (std::size_t i = 0; i < 4; ++i)
    for (GameObject* a : Avatars(m.world(i))) {
      const int owner = OwnerWorld(m, *a, 4);
      const bool seen = i != 3 || owner == 3;
      EXPECT_EQ(Shown(*a), seen ? Expected(hat[owner], face[owner]) : std::set<std::string>{})
          << "world " << i << " sees player " << owner;
    }
}

}  // namespace
}  // namespace sb::test
