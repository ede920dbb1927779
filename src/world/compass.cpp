/*
 * The target's heading is turned into a sideways offset from the place the strip had at Start, so
 * offsets do not add up from frame to frame.
 */
#include "world/compass.h"

#include <algorithm>
#include <cmath>

#include "platform/ui.h"

namespace sb {

float Compass::Heading(Vec3 forward) {
  Vec3 f = forward.Normalized();
  if (f.SqrLength() == 0) return 0;
  // Rounding can push the dot product just past 1, where acos would return NaN.
  float a = std::acos(std::clamp(Dot(f, Vec3::Forward()), -1.0f, 1.0f)) * kRad2Deg;
  float s = Cross(Vec3::Forward(), f).y >= 0 ? 1.0f : -1.0f;
  return a * s;
}

Vec3 Compass::Position() const {
  if (auto* g = GetComponent<Graphic>()) return {g->rect.x, g->rect.y, 0};
  return transform().position();
}

void Compass::SetPosition(Vec3 p) {
  if (auto* g = GetComponent<Graphic>()) {
    g->rect.x = p.x;
    g->rect.y = p.y;
  } else {
    transform().SetPosition(p);
  }
}

void Compass::Start() {
  startPosition = Position();
  // 720 pixels give 2 per degree, so a heading of 90 shifts the strip by 180.
  rationAngleToPixel = numberOfPixelsNorthToNorth / 360.0f;
}

void Compass::Update() {
  GameObject* t = target.get();
  if (!t) return;
  float a = Heading(t->transform().forward());
  SetPosition(startPosition + Vec3{a * rationAngleToPixel, 0, 0});
}

}  // namespace sb
