// The picture of the full-screen blood overlay, and the down screen's line that says help can
// still come.
#pragma once

#include <memory>

#include "platform/core.h"
#include "platform/render.h"
#include "platform/ui.h"

namespace sb {

class Health;

// Sits on the overlay's image and makes its picture: a red vignette that creeps in from the
// edges as the overlay's opacity (1 - health / maxHealth, which the local player's `Health`
// sets every frame) rises, so that a light wound tints only the corners and the view is
// covered only near zero health. The picture is redrawn when the opacity has moved by a step
// of 1/32; it runs in the overlay phase, after the health has set the opacity of the frame.
class BloodVignette : public Component {
 public:
  // The picture's size in pixels; it is stretched over the screen and filtered smoothly.
  int width = 96;
  int height = 54;

  void Awake() override;
  void OnGUI() override;

  // How opaque the picture is at a point (u, v from 0 to 1 across the screen) for an overlay
  // opacity `level`: 0 in the middle of the view until the level passes about a half, rising
  // toward the edges and the corners; nearly opaque everywhere at level 1.
  static float Coverage(float level, float u, float v);
  // The step the picture shows now (0 to 32); -1 before the first.
  int step() const { return step_; }
  TextureRef picture() const { return picture_; }

 private:
  void Draw(int step);
  std::shared_ptr<Texture> picture_;
  int step_ = -1;
};

// A line of the down screen, shown while the local player is down (under the countdown of the
// notification line): that a team-mate with a first-aid kit can still revive them, and how
// many seconds are left.
class DownHint : public Component {
 public:
  Ref<Text> text;  // the line; hidden (empty) while the player is not down. Set in the scene.

  void LateUpdate() override;
  // "A team-mate with a first-aid kit can revive you (N s left)." for `secondsLeft`, rounded up.
  static std::string TextFor(float secondsLeft);
  static constexpr std::string_view kRevivalHint =
      "A team-mate with a first-aid kit can revive you";

 private:
  Health* LocalHealth() const;
};

}  // namespace sb
