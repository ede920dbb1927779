// A cone-shaped collider built at run time: apex at the object, axis along its forward.
#pragma once

#include <memory>

#include "platform/core.h"
#include "platform/physics.h"
#include "platform/render.h"

namespace sb {

// When its object is created (Awake) it adds a convex MeshCollider shaped as a cone of length
// `m_distance` and half-angle `m_angle` degrees (a trigger when `m_isTrigger`), made from the
// mesh of the built-in template "Prefab/ConeCollider" (a unit cone along +Z whose first 36
// vertices are 12 side triangles with the apex third): the apexes stay at the object, every
// other vertex is pushed onto the base circle of radius m_distance * tan(m_angle) one
// m_distance ahead (the base centre stays the centre). The mesh is built with the object
// looking along world forward and kept in the object's own space, so the cone turns with the
// object. With `m_isFixScale` the object's local scale becomes the reciprocal of its
// ancestors' scales multiplied together, so the cone has its size in metres whatever they are
// scaled by. A world without the template logs one error and gets no collider.
class ConeCollider : public Component {
 public:
  float m_angle = 45;
  float m_distance = 1;
  bool m_isTrigger = false;
  std::shared_ptr<const Mesh> m_mesh;  // built
  Vec3 m_localScale;                   // not used
  bool m_isFixScale = true;

  void Awake() override;

  // The base radius for a half-angle and a length.
  static float BaseRadius(float angleDegrees, float distance);
  // The template's vertices moved as above for an object at `position` looking along `forward`.
  static std::vector<Vec3> Shape(const std::vector<Vec3>& unitCone, Vec3 position, Vec3 forward,
                                 float angleDegrees, float distance);
  MeshCollider* collider() const { return collider_.get(); }

 private:
  std::shared_ptr<const Mesh> TemplateMesh();
  void FixScale();
  Ref<MeshCollider> collider_;
};

// The unit cone the template carries: `segments` side triangles (base i, base i + 1, apex at
// the origin), then the base's centre at (0, 0, 1) and its fan of triangles.
Mesh UnitCone(int segments = 12);

}  // namespace sb
