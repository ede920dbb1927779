// Who is talking, and this listener's own volume and mute for each player: a row per player
// of the room (in the match's voice panel, and on the lobby's player rows), stored per device
// by player name. Everyone in the room hears everyone; a mute or volume here is this device's
// alone.
#pragma once

#include <map>
#include <string>

#include "platform/core.h"
#include "platform/network.h"
#include "platform/ui.h"
#include "platform/voice.h"

namespace sb {

class VoiceRow : public Component {
 public:
  Ref<Text> nameText;        // optional: the lobby's rows show the name themselves
  Ref<Image> speakingImage;  // lit while the player's voice is heard (or, for us, sent)
  Ref<Toggle> muteToggle;    // on: this device does not play the player's voice
  Ref<Slider> volumeSlider;  // 0 to 2, 1 as recorded
  Color speakingColor{0.35f, 0.9f, 0.45f, 1};
  Color quietColor{0.25f, 0.27f, 0.3f, 1};

  void Start() override;
  void Update() override;
  // Shows the player and applies this device's stored level for them. A VoicePlayback on the
  // row's own object (the room panel's rows) plays that player, flat, at the gain the match's
  // hub gives remote voices: the stored "VoiceChatVolume" plus 1, times 3.
  void Initialize(const Player& player);

  int actor() const { return actor_; }
  const std::string& playerName() const { return name_; }

 private:
  void Changed();
  int actor_ = 0;
  std::string name_;
  bool local_ = false;
  bool bound_ = false;
};

// A toggle that switches a recorder's transmission (the room panel's microphone).
class MicrophoneToggle : public Component {
 public:
  Ref<VoiceRecorder> recorder;
  Ref<Toggle> toggle;
  void Start() override;
};

// The match's list of voices: keeps one VoiceRow (built from `rowTemplate`) per player of the
// room under its object, in actor order.
class VoicePanel : public Component {
 public:
  std::string rowTemplate;

  void Update() override;
  std::size_t rows() const { return rows_.size(); }

 private:
  std::map<int, Ref<GameObject>> rows_;
};

}  // namespace sb
