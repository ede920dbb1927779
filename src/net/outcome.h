// The end of a match (the ending text with the time played, then back to the main scene)
// and the one on-screen message line.
#pragma once

#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/core.h"
#include "platform/ui.h"

namespace sb {

// What a monster's health tells the outcome: whether it is down. `Health` implements it.
class DownState {
 public:
  virtual ~DownState() = default;
  virtual bool IsDown() const = 0;
};

class GameManager : public Component {
 public:
  float timeSpentInGame = 0;
  bool gameFinished = false;
  // The monsters' objects, each carrying a component that implements DownState; set in the
  // scene. An object without one counts as not down.
  std::vector<Ref<GameObject>> mutants;

  void Awake() override;
  void Update() override;
  void FinishedTheGame(int32_t scenarioId);

  // The shown ending for a requested one: 0 becomes 1 and 2 becomes 3 when every listed
  // monster is down.
  static int MappedEnding(int requested, bool allDown);
  // The ending's text, or "" for an id outside 0..3.
  static std::string EndingText(int shown, float timeSpentInGame);
  // Rounded to two decimals on double precision, halves to even, in shortest plain form.
  static std::string FormatTime(float seconds);
  bool AllMutantsDown() const;

 private:
  Sequence BackToMenu();
};

class NotificationController : public Component {
 public:
  Ref<Text> uiText;
  Ref<AudioSource> _as;

  static NotificationController* instance(const World& w) {
    return w.GetInstance<NotificationController>();
  }
  void Start() override;
  void ShowText(std::string text, float delay);

 private:
  Sequence FadeOut(float delay);
  SequenceId fadeOut_ = 0;
};

}  // namespace sb
