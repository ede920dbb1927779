// This device's per-player voice levels: stored by name, bounded, applied by the match's voice
// panel, and the panel's rows following the room.
#include "net/voice_panel.h"
#include "match.h"
#include "net/voice_levels.h"
#include "platform/voice.h"

namespace sb::test {
namespace {

// Records what the rows ask of the voice system.
class FakeVoice : public VoiceChat {
 public:
  std::map<int, std::pair<float, bool>> levels;
  std::set<int> speaking;
  bool IsSpeaking(int actor) const override { return speaking.count(actor) > 0; }
  void SetListenerLevel(int actor, float volume, bool muted) override {
    levels[actor] = {volume, muted};
  }
  bool transmitting() const override { return true; }
};

TEST(VoiceLevels, AreKeptByNameMostRecentFirstAndBounded) {
  Preferences prefs;
  EXPECT_EQ(VoiceLevels::Get(prefs, "Ann"), VoiceLevel{});
  VoiceLevels::Set(prefs, "Ann", {0.5f, true});
  VoiceLevels::Set(prefs, "Bob", {5.0f, false});  // clamped to 2
  EXPECT_EQ(VoiceLevels::Get(prefs, "Ann"), (VoiceLevel{0.5f, true}));
  EXPECT_EQ(VoiceLevels::Get(prefs, "Bob"), (VoiceLevel{2.0f, false}));
  EXPECT_EQ(prefs.GetString("VoiceLevels"), "2.00 0 Bob\n0.50 1 Ann\n");
  for (int i = 0; i < 100; ++i) VoiceLevels::Set(prefs, "P" + std::to_string(i), {1, true});
  EXPECT_EQ(VoiceLevels::Parse(prefs.GetString("VoiceLevels"), nullptr).size(),
            VoiceLevels::kMaxNames);
  EXPECT_EQ(VoiceLevels::Get(prefs, "Ann"), VoiceLevel{});  // the oldest went first
  EXPECT_EQ(VoiceLevels::Get(prefs, "P99"), (VoiceLevel{1, true}));
  EXPECT_LT(prefs.GetString("VoiceLevels").size(), 4096u);
}

TEST(VoiceLevels, LinesThatBreakTheFormAreLeftOutAndNamed) {
  std::string error;
  auto e = VoiceLevels::Parse(
      "1.50 1 Ann\nloud 0 Bob\n3 0 Cy\n1 2 Di\n1 0 \n0.25 0 Ed\n1 0 Ann\nnonsense", &error);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].first, "Ann");
  EXPECT_EQ(e[0].second, (VoiceLevel{1.5f, true}));  // the first line of a name wins
  EXPECT_EQ(e[1].first, "Ed");
  EXPECT_EQ(error, "voice levels: line 2 is not \"volume 0|1 name\"");
}

TEST(VoicePanel, HasARowPerPlayerThatMutesAndStoresForThisDeviceOnly) {
  Match m(3);
  std::vector<FakeVoice*> voices;
  for (int i = 0; i < 3; ++i) voices.push_back(&m.world(i).AddSystem<FakeVoice>());
  // Player 2 muted "Player 3" in an earlier match on this device.
  VoiceLevels::Set(m.world(1).prefs(), "Player 3", {0.4f, true});
  m.Gather(3);
  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
  ASSERT_TRUE(m.Until([&] {
    for (int i = 0; i < 3; ++i)
      if (m.world(i).FindObjectsOfType<VoiceRow>().size() != 3) return false;
    return true;
  }));
  m.Step(2);
  const int a3 = m.client(2).LocalPlayer()->actorNumber;
  EXPECT_EQ(voices[1]->levels.at(a3), (std::pair{0.4f, true}));
  EXPECT_EQ(voices[0]->levels.at(a3), (std::pair{1.0f, false}));
  VoiceRow* rowOf3 = nullptr;
  VoiceRow* own = nullptr;
  for (VoiceRow* r : m.world(0).FindObjectsOfType<VoiceRow>()) {
    if (r->actor() == a3) rowOf3 = r;
    if (r->actor() == m.client(0).LocalPlayer()->actorNumber) own = r;
  }
  ASSERT_TRUE(rowOf3 && own);
  EXPECT_EQ(rowOf3->nameText->text, "Player 3");
  EXPECT_FALSE(own->muteToggle->gameObject().activeSelf());  // nothing to mute in our own row
  // Muting on the first device: stored there by name and applied there alone.
  rowOf3->muteToggle->SetIsOn(true);
  rowOf3->volumeSlider->SetValue(1.5f);
  EXPECT_EQ(voices[0]->levels.at(a3), (std::pair{1.5f, true}));
  EXPECT_EQ(VoiceLevels::Get(m.world(0).prefs(), "Player 3"), (VoiceLevel{1.5f, true}));
  EXPECT_EQ(voices[2]->levels.count(a3), 0u);
  // The speaking light follows the voice system.
  voices[0]->speaking.insert(a3);
  m.Step(1);
  EXPECT_EQ(rowOf3->speakingImage->color, rowOf3->speakingColor);
  voices[0]->speaking.clear();
  m.Step(1);
  EXPECT_EQ(rowOf3->speakingImage->color, rowOf3->quietColor);
  // A player who leaves loses their row.
  m.client(2).LeaveRoom();
  ASSERT_TRUE(m.Until([&] { return m.world(0).FindObjectsOfType<VoiceRow>().size() == 2; }));
}

}  // namespace
}  // namespace sb::test

namespace sb::test {
namespace {

TEST(VoicePanel, TheRoomPanelsRowsPlayEachVoiceFlatAndMuteItHere) {
  Match m(2);
  auto& fake = m.world(0).AddSystem<FakeVoice>();
  m.world(0).prefs().SetFloat("VoiceChatVolume", 0.5f);
  m.Gather(2);
  m.Step(2);
  const int own = m.client(0).LocalPlayer()->actorNumber;
  const int other = m.client(1).LocalPlayer()->actorNumber;
  VoiceRow* remote = nullptr;
  VoiceRow* mine = nullptr;
  for (VoiceRow* r : m.world(0).FindObjectsOfType<VoiceRow>())
    (r->actor() == own ? mine : remote) = r;
  ASSERT_TRUE(remote && mine);
  auto* playback = remote->GetComponent<VoicePlayback>();
  ASSERT_TRUE(playback);
  EXPECT_EQ(playback->speakerActor, other);
  EXPECT_FALSE(playback->spatial);
  EXPECT_FLOAT_EQ(playback->voiceChatVolume, 1.5f);              // the hub's rule: stored + 1
  EXPECT_FALSE(mine->GetComponent<VoicePlayback>()->enabled());  // nobody plays us to us
  remote->muteToggle->SetIsOn(true);
  EXPECT_EQ(fake.levels.at(other), (std::pair{1.0f, true}));
  EXPECT_TRUE(VoiceLevels::Get(m.world(0).prefs(), "Player 2").muted);
  // The room's own microphone switch.
  Transform& panel = m.lobby(0).InsideRoomPanel->transform();
  auto* mic = panel.Find("Microphone")->gameObject().GetComponent<Toggle>();
  auto* recorder = panel.Find("Recorder")->gameObject().GetComponent<VoiceRecorder>();
  ASSERT_TRUE(mic && recorder && recorder->transmitEnabled && mic->isOn());
  mic->SetIsOn(false);
  EXPECT_FALSE(recorder->transmitEnabled);
}

}  // namespace
}  // namespace sb::test
