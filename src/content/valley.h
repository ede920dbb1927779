// The playing field's own pieces: its meshes, colliders and sounds as named assets, and the
// small components its scene data uses (ground placement, fog and light, the menu camera's
// orbit, the fire's flicker, the snow that follows the camera).
#pragma once

#include <memory>
#include <vector>

#include "content/valley_ground.h"
#include "platform/core.h"
#include "platform/data.h"
#include "platform/physics.h"
#include "platform/render.h"

namespace sb {

// The valley's assets, each a mesh and, for what stands in the way, a collision mesh of the
// same name made from the same triangles, so what a player sees is what stops them:
// "Terrain", "Fir0".."Fir3", "Rock0".."Rock2", "Cabin", "Shed", "Door", "Car", "Campfire",
// "FlareMarker"; meshes only: "Note", "Gasoline", "Key"; sounds "Wind" and "Crackle".
void AddValleyAssets(Assets& assets);

// The triangles of a mesh as a collider's (same vertices, same fronts).
CollisionMesh CollisionFromMesh(const Mesh& mesh);

// Answers how high the ground is: the highest of its triangles above or below a point.
// Sits on the ground's object beside its collider, with the same mesh, and answers in world
// space wherever that object stands (it is not rotated or scaled).
class Ground : public Component {
 public:
  std::shared_ptr<const CollisionMesh> mesh;

  // The ground's height under (x, z); false off the ground.
  bool HeightAt(float x, float z, float& y) const;

 private:
  struct Index;
  mutable std::shared_ptr<const Index> index_;
};

// Puts its object on the ground when it wakes: its height becomes the ground's under it plus
// `height`, so data gives only where on the map a thing stands. Children come along, so a
// cabin's furniture and what lies on its floor keep their places in it. It then disables
// itself: it does nothing more.
class OnGround : public Component {
 public:
  Ref<Ground> ground;
  float height = 0;
  void Awake() override;
};

// The scene's fog, ambient light and sky, applied when it wakes (see RenderSettings).
class Atmosphere : public Component {
 public:
  bool fog = true;
  Color fogColor{0.76f, 0.8f, 0.87f, 1};
  float fogStartDistance = 5;
  float fogEndDistance = 20;
  Color ambientLight{0.42f, 0.45f, 0.52f, 1};
  Color ambientGroundColor{0.42f, 0.45f, 0.52f, 1};  // on faces looking down
  Color skyColor = Color::Clear();                   // straight up; alpha 0: a flat sky
  void Awake() override;
};

// Circles the menu camera slowly around `center`, looking at it. The orbit keeps clear of the
// scene: FitRadius() narrows `radius` (by half metres, to no less than `minRadius`) to the
// widest circle on which the camera, sampled every 3 degrees, has no collider but the ground
// within `clearance` and sees the look point with nothing in between, so it never passes
// through a tree or a cabin nor has one fill the picture. A drawn world fits it at the first
// frame (with physics); a headless one, whose camera nobody sees, only when asked.
class MenuOrbit : public Component {
 public:
  Ref<Transform> center;
  float radius = 9;
  float height = 3;      // above the centre
  float lookHeight = 1;  // the point looked at, above the centre
  float speed = 3;       // degrees per second
  float angle = 200;     // degrees
  float clearance = 2;   // metres kept from anything but the ground
  float minRadius = 4;
  void Update() override;
  // Whether the camera at `angle` on a circle of `r` keeps its clearance and its sight.
  bool Clear(float r, float angleDegrees) const;
  void FitRadius();

 private:
  Vec3 PositionAt(float r, float angleDegrees) const;
  bool fitted_ = false;
};

// Flickers a light between two intensities.
class Flicker : public Component {
 public:
  Ref<Light> light;
  float minIntensity = 2.2f;
  float maxIntensity = 3.2f;
  void Update() override;
};

// Keeps its object (the falling snow) around whichever camera shows the valley.
class FollowCamera : public Component {
 public:
  Vec3 offset{0, 8, 0};
  void LateUpdate() override;

 private:
  Ref<Camera> camera;
  float lookup = 0;  // seconds until the camera is looked up again
};

// Makes the components above known to scene data under their class names.
void RegisterValleyTypes(TypeRegistry& types);

}  // namespace sb
