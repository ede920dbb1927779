/*
 * On Awake the mesh of a template cone is reshaped to the wanted angle and length and given to a
 * new convex MeshCollider. Shape moves the vertices but keeps their number and order, so the
 * template's triangle indices still fit. It also counts on the vertex layout that UnitCone
 * produces with 12 segments.
 */
#include "world/cone_collider.h"

#include <cmath>

#include "net/messages.h"

namespace sb {

// The apex is at the origin and the base, of radius 1, at z = 1. With 12 segments the sides take
// vertices 0 to 35, three per triangle, then come the base centre at 36 and its rim at 37 to 48.
Mesh UnitCone(int segments) {
  Mesh m;
  m.name = "ConeCollider";
  auto ring = [&](int i) {
    float a = 2 * 3.14159265358979f * static_cast<float>(i % segments) / segments;
    return Vec3{std::cos(a), std::sin(a), 1};
  };
  // Sides: base i, base i + 1, apex; the fronts face outwards.
  for (int i = 0; i < segments; ++i) {
    uint32_t b = static_cast<uint32_t>(m.positions.size());
    m.positions.push_back(ring(i + 1));
    m.positions.push_back(ring(i));
    m.positions.push_back({0, 0, 0});
    m.indices.insert(m.indices.end(), {b, b + 1, b + 2});
  }
  // The base: its centre, then a fan facing forward.
  uint32_t centre = static_cast<uint32_t>(m.positions.size());
  m.positions.push_back({0, 0, 1});
  for (int i = 0; i < segments; ++i) m.positions.push_back(ring(i));
  for (int i = 0; i < segments; ++i) {
    uint32_t a = centre + 1 + static_cast<uint32_t>(i);
    uint32_t b = centre + 1 + static_cast<uint32_t>((i + 1) % segments);
    m.indices.insert(m.indices.end(), {centre, a, b});
  }
  m.RecalculateNormals();
  return m;
}

// The angle runs from the axis to the side, not across the whole cone: 45 degrees at distance 10
// gives radius 10.
float ConeCollider::BaseRadius(float angleDegrees, float distance) {
  return distance * std::tan(angleDegrees * 3.14159265358979f / 180.0f);
}

std::vector<Vec3> ConeCollider::Shape(const std::vector<Vec3>& unitCone, Vec3 position,
                                      Vec3 forward, float angleDegrees, float distance) {
  const Vec3 centre = position + forward * distance;
  const float r = BaseRadius(angleDegrees, distance);
  std::vector<Vec3> out;
  out.reserve(unitCone.size());
  int k = 0;
  for (std::size_t i = 0; i < unitCone.size(); ++i) {
    if (i <= 35 && k == 2) {  // the apex of one of the first twelve side triangles
      out.push_back(unitCone[i]);
      k = 0;
      continue;
    }
    // The unit base already lies at z = 1, hence `distance - 1`. With forward +Z, 45 degrees and
    // distance 10, the rim vertex (1, 0, 1) ends at (10, 0, 10).
    Vec3 w = unitCone[i] + position + forward * (distance - 1);
    Vec3 toRim = w - centre;
    w = centre + toRim.Normalized() * r;  // Normalized() of a zero vector is zero: stays at C
    out.push_back(w - position);
    ++k;
  }
  return out;
}

std::shared_ptr<const Mesh> ConeCollider::TemplateMesh() {
  GameObject* prefab = world().HasTemplate(msg::ConeColliderTemplate)
                           ? world().Instantiate(msg::ConeColliderTemplate)
                           : nullptr;
  if (!prefab) {
    world().log().Error("ConeCollider on '" + gameObject().name() + "': no template \"" +
                        std::string(msg::ConeColliderTemplate) + "\"");
    return nullptr;
  }
  auto* renderer = prefab->GetComponentInChildren<MeshRenderer>(true);
  // The shared pointer keeps the mesh alive after its object is discarded.
  std::shared_ptr<const Mesh> mesh = renderer ? renderer->mesh : nullptr;
  world().Discard(*prefab);  // only its mesh is wanted
  if (!mesh) world().log().Error("ConeCollider: the template \"Prefab/ConeCollider\" has no mesh");
  return mesh;
}

void ConeCollider::Awake() {
  std::shared_ptr<const Mesh> unit = TemplateMesh();
  if (!unit) return;
  Transform& t = transform();
  const Quat kept = t.rotation();
  // Shape needs forward to be +Z, the axis of the unit cone, so the rotation is cleared while the
  // mesh is built and put back at the end.
  t.SetRotation(Quat{});
  auto mesh = std::make_shared<Mesh>();
  mesh->name = gameObject().name() + " cone";
  mesh->positions = Shape(unit->positions, t.position(), t.forward(), m_angle, m_distance);
  mesh->indices = unit->indices;
  mesh->RecalculateNormals();
  m_mesh = mesh;
  auto& c = gameObject().AddComponent<MeshCollider>();
  c.sharedMesh =
      std::make_shared<const CollisionMesh>(CollisionMesh{mesh->positions, mesh->indices});
  c.convex = true;
  c.isTrigger = m_isTrigger;
  collider_ = &c;
  t.SetRotation(kept);
  if (m_isFixScale) FixScale();
}

// Replaces the local scale with the inverse of the parents' combined scale, so that they do not
// stretch the cone: parents of (2, 1, 4) give (0.5, 1, 0.25). An axis whose product is 0 gets 1,
// which avoids a division by zero.
void ConeCollider::FixScale() {
  Vec3 product = Vec3::One();
  for (Transform* p = transform().parent(); p; p = p->parent())
    product = Scale(product, p->localScale());
  auto inverse = [](float s) { return s != 0 ? 1.0f / s : 1.0f; };
  transform().SetLocalScale({inverse(product.x), inverse(product.y), inverse(product.z)});
}

}  // namespace sb
