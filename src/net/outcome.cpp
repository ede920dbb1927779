/*
 * Runs the match clock, turns a finishing scenario id into an ending text and reloads the main
 * scene, and fades one message line in and out. The id arrives as a message and is adjusted by
 * whether the listed monsters are down. The resulting text goes to the NotificationController
 * registered with the world. Showing the text and returning to the main scene are separate
 * sequences, so the scene still changes when there is no text or no controller.
 */
#include "net/outcome.h"

#include <charconv>
#include <cmath>

#include "net/messages.h"

namespace sb {

void GameManager::Awake() {
  HandleMessage(msg::local::FinishedTheGame, &GameManager::FinishedTheGame);
}

void GameManager::Update() {
  if (!gameFinished) timeSpentInGame += world().time().deltaTime();
}

std::string GameManager::FormatTime(float seconds) {
  // Scales in double so that multiplying by 100 adds no float error. A tie goes to the even
  // neighbour: 0.125 becomes 12.5, then 12, and prints as 0.12.
  double r = std::nearbyint(static_cast<double>(seconds) * 100.0) / 100.0;
  if (r == 0) r = 0;  // no "-0"
  // Fixed notation writes out each integer digit. The largest float needs 39 of them, so 400
  // leaves ample room.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

// Ids 1 and 3 pass through whatever allDown says, and so do ids outside the table, for which
// EndingText returns nothing.
int GameManager::MappedEnding(int requested, bool allDown) {
  if (!allDown) return requested;
  if (requested == 0) return 1;
  if (requested == 2) return 3;
  return requested;
}

std::string GameManager::EndingText(int shown, float time) {
  static const char* const kTexts[] = {
      "You fixed the car, You were about to escape, but monsters swarmed your car and killed "
      "you. \nGame Time: ",
      "You fixed the car, You killed the monsters. You escaped. \nGame Time: ",
      "You used the flare gun to find help, but you only attracted more monsters on you. They "
      "killed you. \nGame Time: ",
      "You killed all monsters and used flare gun, but while waiting for the help, you froze to "
      "death. You died. \nGame Time: ",
  };
  if (shown < 0 || shown > 3) return {};
  return std::string(kTexts[shown]) + FormatTime(time) + "\nGoing back to main menu...";
}

// An empty list counts as all down, so a requested 0 then shows ending 1. An empty reference
// counts as not down and makes the result false.
bool GameManager::AllMutantsDown() const {
  for (const Ref<GameObject>& m : mutants) {
    bool down = false;
    if (m)
      for (auto& c : m->components())
        if (auto* d = dynamic_cast<const DownState*>(c.get()); d && !c->destroyed())
          down = down || d->IsDown();
    if (!down) return false;
  }
  return true;
}

void GameManager::FinishedTheGame(int32_t scenarioId) {
  gameFinished = true;
  bool allDown = AllMutantsDown();
  world().log().Info("SCENARIO ID: " + std::to_string(scenarioId) +
                     " GAME TIEM: " + FormatTime(timeSpentInGame));
  int shown = MappedEnding(scenarioId, allDown);
  std::string text = EndingText(shown, timeSpentInGame);
  if (!text.empty())
    if (NotificationController* n = NotificationController::instance(world()))
      n->ShowText(text, 10);
  StartSequence(BackToMenu());
}

Sequence GameManager::BackToMenu() {
  co_await WaitSeconds{10};
  world().LoadScene(msg::kMainScene);
}

void NotificationController::Start() {
  world().SetInstance(this);
  // A nonzero fadeOut_ means ShowText ran before Start, and clearing the alpha then would hide its
  // message.
  if (uiText && fadeOut_ == 0) uiText->SetFadeAlpha(0);
}

void NotificationController::ShowText(std::string text, float delay) {
  if (_as) _as->Play();
  if (uiText) {
    uiText->text = std::move(text);
    uiText->CrossFadeAlpha(1, 0.5f, true);
  }
  // Without this, a message shown 8 seconds into an earlier 10-second one would fade after only 2
  // seconds, on the old timer.
  if (fadeOut_) StopSequence(fadeOut_);
  fadeOut_ = StartSequence(FadeOut(delay));
}

Sequence NotificationController::FadeOut(float delay) {
  co_await WaitSeconds{delay};
  if (uiText) uiText->CrossFadeAlpha(0, 0.5f, true);
  // Zero means no fade is pending, so the next ShowText doesn't try to stop a finished sequence.
  fadeOut_ = 0;
}

}  // namespace sb
