/*
 * Loads the main scene at start-up, and answers the messages that drive the scripted intro and the
 * intro video. Awake binds message names to methods, and each fade then runs as its own sequence
 * across frames. WatchIntro hides the menu objects and starts the video; CheckOver brings them
 * back when the video reports its end.
 */
#include "frontend/intro.h"

#include "net/messages.h"
#include "platform/animation.h"

namespace sb {

void NextScene::Start() {
  world().LoadScene(msg::kMainScene);
}

void IntroController::Awake() {
  HandleMessage(msg::local::FadeIn, &IntroController::FadeIn);
  HandleMessage(msg::local::FadeOut, &IntroController::FadeOut);
  HandleMessage(msg::local::PlaySound, &IntroController::PlaySound);
  HandleMessage(msg::local::SixEyesPlayAnim, &IntroController::SixEyesPlayAnim);
}

void IntroController::FadeIn() {
  StartSequence(FadeImage(true));
}

void IntroController::FadeOut() {
  StartSequence(FadeImage(false));
}

// At 0.125 s a frame the step is 0.25, so fading away sets 1, 0.75, 0.5, 0.25 and 0, one a frame.
// The image is looked up again each time, as it may be gone after a wait.
Sequence IntroController::FadeImage(bool fadeAway) {
  float a = fadeAway ? 1.0f : 0.0f;
  while (fadeAway ? a >= 0 : a <= 1) {
    if (Image* i = img.get()) i->color = Color::Black().WithAlpha(a);
    co_await WaitFrame{};
    const float step = 2 * world().time().deltaTime();
    a = fadeAway ? a - step : a + step;
  }
}

void IntroController::PlaySound(int32_t id) {
  AudioSource* source = _as.get();
  if (id < 0 || std::size_t(id) >= clips.size() || !clips[std::size_t(id)]) {
    world().log().Error("intro: no sound " + std::to_string(id) + " (it has " +
                        std::to_string(clips.size()) + ")");
    return;
  }
  if (!source) return;
  source->clip = clips[std::size_t(id)];
  source->Play();
}

void IntroController::SixEyesPlayAnim() {
  if (GameObject* monster = sixEyes.get())
    if (Animator* a = monster->GetComponent<Animator>()) a->Play("Attack2");
}

void IntroControllerz::Awake() {
  HandleMessage(msg::local::WatchIntro, &IntroControllerz::WatchIntro);
}

void IntroControllerz::WatchIntro() {
  GameObject* screen = introObj.get();
  if (!screen) return;
  screen->SetActive(true);
  VideoPlayer* video = screen->GetComponent<VideoPlayer>();
  if (video) video->Play();
  for (const Ref<GameObject>& o : everyThingElse)
    if (GameObject* g = o.get()) g->SetActive(false);
  if (!video) return;
  // The listener holds a Ref rather than this, so an end reported after the component is gone does
  // nothing.
  Ref<IntroControllerz> self(this);
  video->loopPointReached.AddListener([self](VideoPlayer& v) {
    if (IntroControllerz* c = self.get()) c->CheckOver(v);
  });
}

// Switches on every listed object that still exists, whatever its state before the video; a
// repeated call ends in the same state.
void IntroControllerz::CheckOver(VideoPlayer&) {
  if (GameObject* screen = introObj.get()) screen->SetActive(false);
  for (const Ref<GameObject>& o : everyThingElse)
    if (GameObject* g = o.get()) g->SetActive(true);
  world().prefs().SetInt(msg::SkipIntro, 1);
}

}  // namespace sb
