// Endings, the time's text form, and the notification line.
#include "match.h"

namespace sb::test {
namespace {

// Checks how a match ends inside one world, without a network. Time formatting and the choice of
// ending are called as plain static functions. The tests built on Field call GameManager or
// NotificationController directly, step the world by hand in 0.02 s frames, and read the result
// from the shared text line, the log and the scene number, so the steps between calls are the
// clock. The last test stands apart: it edits one valid settings text and checks what
// ParseDeploymentSettings accepts.
TEST(Outcome, TimeIsRoundedHalfToEvenAtTwoDecimalsInShortestForm) {
  // 0.125 and 0.375 are exact in binary, so they are true ties: 12.5 hundredths go to the even 12,
  // 37.5 to the even 38. 59.999 rounds up to 60.00 and then loses its zeros and point.
  struct Case {
    float t;
    const char* text;
  } cases[] = {{83.456f, "83.46"}, {120.0f, "120"}, {0.0f, "0"},     {0.125f, "0.12"},
               {0.375f, "0.38"},   {59.999f, "60"}, {12.5f, "12.5"}, {1e7f, "10000000"}};
  for (const Case& c : cases) EXPECT_EQ(GameManager::FormatTime(c.t), c.text) << c.t;
}

TEST(Outcome, EndingsMapToTheKilledMonstersVariants) {
  struct Case {
    int requested;
    bool allDown;
    int shown;
  } cases[] = {{0, true, 1},  {2, true, 3}, {0, false, 0},
               {2, false, 2}, {5, true, 5}, {1, true, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(GameManager::MappedEnding(c.requested, c.allDown), c.shown) << c.requested;
  EXPECT_EQ(GameManager::EndingText(3, 83.456f),
            "You killed all monsters and used flare gun, but while waiting for the help, you froze "
            "to death. You died. \nGame Time: 83.46\nGoing back to main menu...");
  EXPECT_EQ(GameManager::EndingText(4, 61.5f),
            "Everyone is down. Nobody was left to help. \nGame Time: 61.5\nGoing back to main "
            "menu...");
  EXPECT_EQ(GameManager::EndingText(5, 1), "");
  EXPECT_EQ(GameManager::EndingText(-1, 1), "");
}

class Monster : public Component, public DownState {
 public:
  bool down = false;
  bool IsDown() const override { return down; }
};

std::shared_ptr<Content> ReloadContent() {
  auto c = std::make_shared<Content>();
  // Scene 1 holds one named object, so a test can tell by Find that the reload really built it.
  c->scenes[1] = [](World& w) { w.CreateObject("Reloaded"); };
  return c;
}

struct Field {
  World w{WorldOptions{.content = ReloadContent()}};
  GameManager* gm;
  NotificationController* note;
  Text* text;
  AudioSource* sound;
  Field() {
    // Without capture the finish test could not count the logged lines.
    w.log().SetCapture(true);
    GameObject& hub = w.CreateObject("hub");
    gm = &hub.AddComponent<GameManager>();
    GameObject& line = w.CreateObject("line");
    text = &line.AddComponent<Text>();
    sound = &line.AddComponent<AudioSource>();
    sound->clip = synth::Tone(440, 0.2, 0.5f);
    note = &line.AddComponent<NotificationController>();
    note->uiText = text;
    note->_as = sound;
    // After this frame the tests rely on instance() returning this controller and on the empty
    // line being fully faded out.
    w.Step(0.02);
  }
  void Run(double seconds) {
    // Adding 0.5 rounds to the nearest frame. Without it a quotient such as 6.9 / 0.02 could land
    // just under 345 and lose a frame, which matters to the test that stops 0.1 s short of the
    // reload.
    for (int i = 0; i < static_cast<int>(seconds / 0.02 + 0.5); ++i) w.Step(0.02);
  }
};

TEST(Outcome, AnyMonsterNotDownKeepsTheRequestedEnding) {
  for (bool bothDown : {false, true}) {
    Field f;
    auto& a = f.w.CreateObject("a").AddComponent<Monster>();
    auto& b = f.w.CreateObject("b").AddComponent<Monster>();
    f.gm->mutants = {&a.gameObject(), &b.gameObject()};
    a.down = true;
    b.down = bothDown;
    EXPECT_EQ(f.gm->AllMutantsDown(), bothDown);
    // Outside a room the ending is this client's own at once.
    f.gm->FinishedTheGame(2);
    EXPECT_TRUE(f.gm->gameFinished);
    EXPECT_EQ(f.gm->roomEnding(), bothDown ? 3 : 2);
    EXPECT_EQ(
        f.text->text.rfind(bothDown ? "You killed all monsters" : "You used the flare gun", 0), 0u);
  }
}

TEST(Outcome, ASecondFinishKeepsTheFirstEndingItsTimeAndItsReload) {
  Field f;
  f.Run(2.0);
  f.gm->FinishedTheGame(0);
  float first = f.gm->timeSpentInGame;
  f.Run(3.0);
  EXPECT_EQ(f.gm->timeSpentInGame, first);
  f.gm->FinishedTheGame(2);
  EXPECT_EQ(f.text->text.rfind("You fixed the car", 0), 0u);
  EXPECT_NE(f.text->text.find("Game Time: " + GameManager::FormatTime(first) + "\n"),
            std::string::npos);
  EXPECT_EQ(f.w.log().Count("SCENARIO ID: 0 GAME TIEM: "), 1u);
  EXPECT_EQ(f.w.log().Count("SCENARIO ID: 2 GAME TIEM: "), 1u);
  EXPECT_EQ(f.w.log().Count("ENDING: "), 1u);
  f.Run(6.9);
  EXPECT_EQ(f.w.sceneNumber(), -1);
  f.Run(0.2);  // 10 s after the first call
  EXPECT_EQ(f.w.sceneNumber(), 1);
  EXPECT_TRUE(f.w.Find("Reloaded"));
}

TEST(Outcome, ANewerMessageReplacesTheOlderAndTakesOverItsFadeOut) {
  Field f;
  ASSERT_EQ(NotificationController::instance(f.w), f.note);
  EXPECT_EQ(f.text->fadeAlpha(), 0.0f);
  f.note->ShowText("You will die in 60 seconds.", 5);
  EXPECT_TRUE(f.sound->isPlaying());
  f.Run(0.6);
  EXPECT_FLOAT_EQ(f.text->fadeAlpha(), 1.0f);
  f.Run(0.4);
  f.note->ShowText("You will die in 45 seconds.", 5);
  EXPECT_EQ(f.text->text, "You will die in 45 seconds.");
  f.Run(4.5);  // 5.5 s after the first: the first's fade-out no longer runs
  EXPECT_FLOAT_EQ(f.text->fadeAlpha(), 1.0f);
  // Now 5.6 s after the second message, past its own 5 s and its fade.
  f.Run(1.1);
  EXPECT_FLOAT_EQ(f.text->fadeAlpha(), 0.0f);
}

TEST(Deployment, SettingsFileIsReadStrictly) {
  const std::string good = R"({"server": "rooms.example", "port": 5055,
    "regions": [
      {"region": "us", "realtime": "10000000-0000-4000-8000-000000000000", "voice": "20000000-0000-4000-8000-000000000000"},
      {"region": "eu", "realtime": "30000000-0000-4000-8000-000000000000", "voice": "40000000-0000-4000-8000-000000000000"},
      {"region": "ru", "realtime": "50000000-0000-4000-8000-000000000000", "voice": "60000000-0000-4000-8000-000000000000"},
      {"region": "ru", "realtime": "70000000-0000-4000-8000-000000000000", "voice": "80000000-0000-4000-8000-000000000000"}],
    "intro_video_url": "https://example.org/intro"})";
  DeploymentSettings d;
  std::string error;
  ASSERT_TRUE(ParseDeploymentSettings(good, d, error)) << error;
  // Regions are picked by position: two entries are both named "ru", and index 3 must give the
  // second of them. An index past the four entries falls back to the first.
  EXPECT_EQ(d.Region(3).realtimeId, "70000000-0000-4000-8000-000000000000");
  EXPECT_EQ(d.Region(9).region, "us");
  // No address, or an empty one: the intro button opens nothing.
  for (const char* none : {R"("intro_video_url": "")", ""}) {
    std::string text = good;
    // The key starts with the comma before it, so cutting it out whole leaves valid JSON. The line
    // break and indent must match the text above exactly, or find() fails.
    const std::string key = R"(,
    "intro_video_url": "https://example.org/intro")";
    text.replace(text.find(key), key.size(), *none ? std::string(",\n    ") + none : "");
    DeploymentSettings empty;
    EXPECT_TRUE(ParseDeploymentSettings(text, empty, error)) << error;
    EXPECT_EQ(empty.introVideoUrl, "");
  }
  // Each case makes one edit to the good text. The malformed id moves a digit from the first group
  // to the last, so its length stays 36 and a length check alone would pass it. The repeated id
  // puts a realtime id in a voice field, so ids must differ across both kinds.
  struct Case {
    std::string from, to, error;
  } cases[] = {
      {"\"port\": 5055", "\"port\": 70000", "port:"},
      {"10000000-0000-4000-8000-000000000000", "1000000-0000-4000-8000-0000000000000",
       "regions[0].realtime"},
      {"80000000-0000-4000-8000-000000000000", "10000000-0000-4000-8000-000000000000",
       "must all differ"},
      {"https://example.org/intro", "file:///etc/passwd", "intro_video_url"},
      {"\"server\"", "\"sever\"", "sever: unknown key"},
      {"\"port\": 5055", "\"port\": 1e300", "port: expected a whole number"},
      {"\"port\": 5055", "\"port\": -1e300", "port: expected a whole number"},
      {"\"port\": 5055", "\"port\": 5055.5", "port: expected a whole number"},
      {"\"port\": 5055", "\"port\": 5055, \"port\": 5056", "'port' appears twice"},
  };
  for (const Case& c : cases) {
    std::string text = good;
    text.replace(text.find(c.from), c.from.size(), c.to);
    DeploymentSettings out;
    EXPECT_FALSE(ParseDeploymentSettings(text, out, error)) << c.to;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace sb::test
