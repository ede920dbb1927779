/*
 * Runs debugging helpers that work independently of each other. The trigger readout writes to a
 * label it looked up once, the contact logger turns each physics event into one log line, and a
 * key press flips the aids object. The character driver keeps its stance and fall speed between
 * frames, and reads the keys before it turns and moves.
 */
#include "world/debug_aids.h"

#include <utility>

#include "net/messages.h"
#include "platform/animation.h"
#include "platform/input.h"

namespace sb {

void InCheck::Awake() {
  if (GameObject* o = world().Find(msg::DebugText)) text = o->GetComponent<Text>();
}

void InCheck::OnTriggerEnter(Collider&) {
  if (Text* t = text.get()) {
    t->text = "IN";
    t->color = Color::Red();
  }
}

void InCheck::OnTriggerExit(Collider&) {
  if (Text* t = text.get()) {
    t->text = "OUT";
    t->color = Color::Blue();
  }
}

// ---------------------------------------------------------------------------------------

std::string ColliderTest::Line(std::string_view event, std::string_view other) {
  return std::string(event) + " \"" + std::string(other) + " \"Object";
}

void ColliderTest::Say(std::string_view event, const GameObject* other) {
  // A contact that comes without an object is still logged, with an empty name between the quotes.
  world().log().Info(Line(event, other ? other->name() : std::string()));
}

// ---------------------------------------------------------------------------------------

void THC6_ctrl::ReadKeys() {
  const Input& in = Input::Of(world());
  // Key 2 is tested last, so it wins when both go down in the same frame.
  if (in.GetKeyDown(KeyCode::Alpha1)) battle_ = 0;
  if (in.GetKeyDown(KeyCode::Alpha2)) battle_ = 1;
  static constexpr std::pair<KeyCode, int> kMoves[] = {
      {KeyCode::UpArrow, 1}, {KeyCode::DownArrow, 2}, {KeyCode::Space, 3},   {KeyCode::C, 4},
      {KeyCode::Y, 5},       {KeyCode::U, 6},         {KeyCode::K, 7},       {KeyCode::I, 8},
      {KeyCode::O, 9},       {KeyCode::Mouse0, 10},   {KeyCode::Mouse1, 11}, {KeyCode::Mouse2, 12}};
  // Starting from 0 each frame makes a released key end its action. The first held key in table
  // order wins: up arrow with space gives 1, not 3.
  moving_ = 0;
  for (const auto& [key, value] : kMoves)
    if (in.GetKey(key)) {
      moving_ = value;
      break;
    }
  if (auto* anim = gameObject().GetComponentInChildren<Animator>()) {
    anim->SetInteger("battle", battle_);
    anim->SetInteger("moving", moving_);
  }
}

void THC6_ctrl::Update() {
  ReadKeys();
  const Input& in = Input::Of(world());
  const float dt = world().time().deltaTime();
  // The turn comes before forward() is read, so the step below already follows the new heading.
  transform().Rotate({0, in.GetAxis("Horizontal") * turnSpeed * dt, 0});
  // With the defaults, a full axis and shift held give 6 + 3 = 9 metres a second, or 0.18 m in a
  // 0.02 s frame.
  float v = in.GetAxis("Vertical") * (speed + (in.GetKey(KeyCode::LeftShift) ? runSpeed : 0));
  Vec3 step = transform().forward() * (v * dt);
  if (auto* cc = GetComponent<CharacterController>()) {
    // In the air the fall speed grows by 20 * 0.02 = 0.4 per 0.02 s frame with the default
    // gravity, and landing clears it.
    fall_ = cc->isGrounded() ? 0 : fall_ + gravity * dt;
    cc->Move(step + Vec3{0, -(fall_ + 1) * dt, 0});  // a little push keeps it on the ground
  } else {
    transform().Translate(step);
  }
}

// ---------------------------------------------------------------------------------------

bool IgnoreUiRaycastWhenInactive::IsRaycastLocationValid(float, float) const {
  return gameObject().activeInHierarchy();
}

void DebugAidsSwitch::Update() {
  if (!Input::Of(world()).GetKeyDown(KeyCode::F3)) return;
  if (GameObject* a = aids.get()) a->SetActive(!a->activeSelf());
}

}  // namespace sb
