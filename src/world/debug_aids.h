// Debugging aids: a trigger that shows IN and OUT, a contact logger, a character driven by the
// keys, a hit filter for screen elements, and the key that shows and hides them in a match.
#pragma once

#include <string>
#include <string_view>

#include "platform/core.h"
#include "platform/physics.h"
#include "platform/ui.h"

namespace sb {

// On a trigger: any collider entering shows "IN" in red on the scene's debug text (the UI text
// of the object named "Text", looked up when the component is created), any leaving "OUT" in
// blue. Without that object it shows nothing.
class InCheck : public Component {
 public:
  Ref<Text> text;
  void Awake() override;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;
};

// Writes one debug-log line for each contact and trigger event of its object:
//   TriggerEnter "Bot 1 "Object
// (the event, a space, a double quote, the other object's name, a space, a double quote and the
// word Object).
class ColliderTest : public Component {
 public:
  void OnCollisionEnter(const Collision& c) override { Say("CollisionEnter", c.gameObject); }
  void OnCollisionStay(const Collision& c) override { Say("CollisionStay", c.gameObject); }
  void OnCollisionExit(const Collision& c) override { Say("CollisionExit", c.gameObject); }
  void OnTriggerEnter(Collider& other) override { Say("TriggerEnter", &other.gameObject()); }
  void OnTriggerStay(Collider& other) override { Say("TriggerStay", &other.gameObject()); }
  void OnTriggerExit(Collider& other) override { Say("TriggerExit", &other.gameObject()); }

  static std::string Line(std::string_view event, std::string_view other);

 private:
  void Say(std::string_view event, const GameObject* other);
};

// Drives an animated character from the keyboard and mouse. The animator integer "battle" is
// 0 after key 1 and 1 after key 2 (out of and into a fighting stance); "moving" names what the
// held key asks for, 0 when none: up arrow 1, down arrow 2, space 3, c 4, y 5, u 6, k 7, i 8,
// o 9, the primary, secondary and middle mouse buttons 10, 11 and 12. The "Vertical" axis walks
// it along its forward at `speed` metres a second (`runSpeed` more while left shift is held),
// "Horizontal" turns it at `turnSpeed` degrees a second, and off the ground it falls with
// `gravity`. It moves through its CharacterController when it has one, else its transform.
class THC6_ctrl : public Component {
 public:
  float speed = 6;
  float runSpeed = 3;
  float turnSpeed = 60;
  float gravity = 20;

  void Update() override;
  int battle() const { return battle_; }
  int moving() const { return moving_; }

 private:
  void ReadKeys();
  int battle_ = 0;
  int moving_ = 0;
  float fall_ = 0;  // downward speed while airborne
};

// A hit filter for a screen element: a pointer position counts as a hit on it only while the
// element's object is active in the hierarchy. (The UI already passes hidden elements by.)
class IgnoreUiRaycastWhenInactive : public Component {
 public:
  bool IsRaycastLocationValid(float x, float y) const;
};

// Shows and hides the debugging aids (`aids`, hidden in the shipped valley) when F3 is pressed.
class DebugAidsSwitch : public Component {
 public:
  Ref<GameObject> aids;
  void Update() override;
};

}  // namespace sb
