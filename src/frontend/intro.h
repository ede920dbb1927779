// The start of the game: the start-up scene's move to the main scene, the scripted intro with
// its fades, sounds and monster, and the intro video that hides the menu while it plays.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio.h"
#include "platform/core.h"
#include "platform/ui.h"

namespace sb {

// The start-up scene's one component: loads the main scene as soon as it starts.
class NextScene : public Component {
 public:
  void Start() override;
};

// Called at the keyframes of the intro animation (an animator on the same object plays it):
// full-screen fades to and from black, the intro's sounds, and the monster's attack.
class IntroController : public Component {
 public:
  Ref<Image> img;        // full-screen image, black with a varying opacity; set in the scene
  Ref<AudioSource> _as;  // plays the intro's sounds; set in the scene
  std::vector<AudioClipRef> clips;  // the intro's sounds by index; set in the scene
  Ref<GameObject> sixEyes;  // the menu's figure of SxiEyes ("Lobby/SixEyes"), with an animator;
                            // set in the scene

  void Awake() override;
  void FadeIn();   // from black
  void FadeOut();  // to black
  // An index that names no clip plays nothing (one error line).
  void PlaySound(int32_t id);
  void SixEyesPlayAnim();

  // Sets the image black with opacity a once a frame, a running at 2 units a second: from 1
  // down while a >= 0 (fadeAway), or from 0 up while a <= 1. Several may run at once.
  Sequence FadeImage(bool fadeAway);
};

// The intro video: shows the video screen over the menu, hidden while it plays, and brings the
// menu back when the video ends. The video cannot be cut short.
class IntroControllerz : public Component {
 public:
  std::vector<Ref<GameObject>> everyThingElse;  // menu objects hidden meanwhile; set in the scene
  Ref<GameObject> introObj;  // the video screen with its video player; set in the scene

  void Awake() override;
  // Bound to the intro button. Each call adds one more end listener, as the menu expects.
  void WatchIntro();
  // The video's end: hides the screen, shows the menu, and stores "SkipIntro" = 1 (which
  // nothing reads: the intro and its video play as before).
  void CheckOver(VideoPlayer& source);
};

}  // namespace sb
