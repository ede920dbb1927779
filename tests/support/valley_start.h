// The shipped valley as a player first sees it, for the render tests and the render bench: the
// playing field and a camera where a player's own stands when the match starts.
#pragma once

#include "content/content.h"
#include "net/messages.h"
#include "platform/core.h"
#include "platform/physics.h"
#include "platform/render.h"

namespace sb::test {

// Builds the playing field into `world` (with physics, woken by one step) and returns its main
// camera: at the start point (where a player lands, 1 m above the ground), as high above it as
// the player's first-person camera (player.json: 0.8 m up, 60 degrees, 0.05 to 1000 m), facing
// the way an avatar starts, along +z towards the campfire.
inline Camera& ValleyAtStart(World& world) {
  Physics::Install(world);
  PlayingField()(world);
  world.Step(0.02);
  const GameObject* start = world.Find(msg::GameStartPoint);
  const Vec3 at = start ? start->transform().position() : Vec3{};
  GameObject& eye = world.CreateObject("Start View");
  eye.SetTag("MainCamera");
  Camera& cam = eye.AddComponent<Camera>();
  cam.fieldOfView = 60;
  cam.nearClipPlane = 0.05f;
  cam.farClipPlane = 1000;
  cam.depth = 10;
  eye.transform().SetPosition(at + Vec3{0, 0.8f, 0});
  return cam;
}

}  // namespace sb::test
