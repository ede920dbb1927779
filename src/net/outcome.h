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

// The match's clock and its ending. An ending that this client reaches (the car complete, the
// flare gun at the flare point, nobody left who can act) is not shown at once: the client asks
// the room for it with the kept call RpcFinishedTheGame, and the first such call the server
// relays is the room's ending, shown on every client in the server's order. So two clients
// that reach different endings in one moment show the same one, a client whose connection
// goes just after it asked does not take the ending away (every client that sees an ending
// asks, and the server keeps the call), and a client that comes back or comes late is shown
// it too. Each client's clock is its own and stops when the room's ending reaches it.
class GameManager : public Component {
 public:
  float timeSpentInGame = 0;
  bool gameFinished = false;  // the room's ending reached this client; the clock stopped
  // The monsters' objects, each carrying a component that implements DownState; set in the
  // scene. An object without one counts as not down.
  std::vector<Ref<GameObject>> mutants;

  void Awake() override;
  void Update() override;
  // An ending reached here: 0 the car, 2 the flare point, 4 nobody left who can act. Logs
  // "SCENARIO ID: ", maps it with this client's view of the monsters, and asks the room for
  // the shown ending, once a match (a later request changes nothing). Outside a room, or
  // without a network identity on this object, the ending is this client's own at once.
  void FinishedTheGame(int32_t scenarioId);
  // The room's ending (the server's order): the first ends the match here, with the text
  // and, 10 s later, the main scene again; any later one is ignored. Endings beyond the
  // texts still end the match, without a text.
  void RpcFinishedTheGame(int32_t shown);
  // The ending this client asked the room for, or -1; the room's ending shown here, or -1.
  int32_t askedEnding() const { return asked_; }
  int32_t roomEnding() const { return shown_; }

  // The shown ending for a requested one: 0 becomes 1 and 2 becomes 3 when every listed
  // monster is down.
  static int MappedEnding(int requested, bool allDown);
  // The ending's text, or "" for an id outside 0..4.
  static std::string EndingText(int shown, float timeSpentInGame);
  // Rounded to two decimals on double precision, halves to even, in shortest plain form.
  static std::string FormatTime(float seconds);
  bool AllMutantsDown() const;

 private:
  Sequence BackToMenu();
  // Sends the asked ending; false when it could not go (no connection at the moment).
  bool SendAsked();
  void Tell();
  std::string untold_;  // the ending's text until the message line is there to show it
  int32_t asked_ = -1;
  int32_t shown_ = -1;
  bool sent_ = false;
  bool wasReconnecting_ = false;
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
