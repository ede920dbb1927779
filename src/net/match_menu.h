// The match menu: opened over the running match with Escape or the on-screen menu button, it
// offers to resume, to change the settings, or to leave the match for the lobby.
#pragma once

#include "platform/core.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace sb {

// Sits on the game hub's object. The match goes on while the menu is open (it is shared with
// the others): only this player's controls rest, and the pointer is free for the menu. Escape
// opens the menu, closes the settings back to it, and resumes from it.
//
// Leaving tells the service first, so that the room frees the slot at once and the others see
// a player who left (not one who lost the connection and may come back); once the room
// confirms, or after `leaveTimeout` seconds without an answer (a server gone away), the main
// scene loads again and its lobby opens. A leave is not a loss: `ConnectionLoss` stays quiet.
class MatchMenu : public Component, public NetworkCallbacks {
 public:
  Ref<GameObject> menuPanel;      // Resume, Settings, Leave match; set in the scene
  Ref<GameObject> settingsPanel;  // the settings while in a match; set in the scene
  float leaveTimeout = 3;

  void Awake() override;
  void Update() override;
  void LateUpdate() override;
  void OnDisable() override;
  void OnLeftRoom() override;

  void Open();
  void Resume();
  void ShowSettings();
  void CloseSettings();
  void Leave();

  bool isOpen() const;
  bool leaving() const { return leaving_; }

 private:
  void Show(GameObject* panel);
  void BackToLobby();
  Sequence LeaveWithin();
  bool leaving_ = false;
  bool back_ = false;
};

}  // namespace sb
