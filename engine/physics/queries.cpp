// The physics world's queries: rays, sphere casts and overlaps, and the filters and collectors
// they (and the character capsule) share.
#include "engine/physics/physics_system.h"

#include <algorithm>
#include <cmath>

namespace sb::phys {

namespace {

constexpr float kFar = 1.0e5f;  // "infinite" query range, metres

uint32_t LayerBit(const GameObject& go) {
  return 1u << (unsigned(go.layer()) & 31u);
}

// A cast never reports what it starts in: those (unless part of a body) are not even tested,
// which also spares the costly start inside them.
bool Excluded(const btCollisionObject* o, const std::vector<ColliderRec*>* excluded) {
  auto* h = static_cast<Handle*>(o->getUserPointer());
  return excluded && h && !h->isBody &&
         std::find(excluded->begin(), excluded->end(), static_cast<ColliderRec*>(h)) !=
             excluded->end();
}

struct RayCollector : btCollisionWorld::RayResultCallback {
  PhysicsSystem* sys;
  QueryFilter filter;
  const std::vector<ColliderRec*>* excluded;
  bool all = false;
  struct Hit {
    ColliderRec* rec;
    float fraction;
    Vec3 normal;
  };
  std::vector<Hit> hits;

  bool needsCollision(btBroadphaseProxy* p) const override {
    auto* o = static_cast<btCollisionObject*>(p->m_clientObject);
    return filter.Accepts(o) && !Excluded(o, excluded);
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& rr, bool normalInWorld) override {
    int child = rr.m_localShapeInfo ? rr.m_localShapeInfo->m_triangleIndex : -1;
    ColliderRec* r = sys->ColliderAt(rr.m_collisionObject, child);
    if (!r || std::find(excluded->begin(), excluded->end(), r) != excluded->end())
      return m_closestHitFraction;
    btVector3 n = normalInWorld
                      ? rr.m_hitNormalLocal
                      : rr.m_collisionObject->getWorldTransform().getBasis() * rr.m_hitNormalLocal;
    Hit h{r, float(rr.m_hitFraction), Sb(n.normalized())};
    if (all) {
      hits.push_back(h);
      m_collisionObject = rr.m_collisionObject;
      return m_closestHitFraction;
    }
    hits.assign(1, h);
    m_collisionObject = rr.m_collisionObject;
    m_closestHitFraction = rr.m_hitFraction;
    return rr.m_hitFraction;
  }
};

}  // namespace

bool QueryFilter::Accepts(const btCollisionObject* o) const {
  auto* h = static_cast<Handle*>(o->getUserPointer());
  GameObject* go = ObjectOf(h);
  if (!go || go == skipObject) return false;
  if (IsTriggerObject(o) && triggers == QueryTriggerInteraction::Ignore) return false;
  if ((LayerBit(*go) & mask) == 0) return false;
  return !layerOf || !sys || sys->LayersCollide(*layerOf, *go);
}

bool CollectContacts::needsCollision(btBroadphaseProxy* p) const {
  if (firstOnly && !found.empty()) return false;
  auto* o = static_cast<btCollisionObject*>(p->m_clientObject);
  if (o == self || !filter.Accepts(o)) return false;
  return !skipStaticMeshes ||
         o->getCollisionShape()->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE;
}

btScalar CollectContacts::addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0,
                                          int, int i0, const btCollisionObjectWrapper* w1, int,
                                          int i1) {
  if (cp.getDistance() > 0) return 0;
  bool zeroIsSelf = w0->getCollisionObject() == self;
  const btCollisionObjectWrapper* other = zeroIsSelf ? w1 : w0;
  ColliderRec* r = sys->ColliderFromShape(other->getCollisionObject(), other->getCollisionShape(),
                                          zeroIsSelf ? i1 : i0);
  if (r && std::find(found.begin(), found.end(), r) == found.end()) found.push_back(r);
  return 0;
}

bool SweepCollector::needsCollision(btBroadphaseProxy* p) const {
  auto* o = static_cast<btCollisionObject*>(p->m_clientObject);
  return filter.Accepts(o) && !Excluded(o, excluded);
}

btScalar SweepCollector::addSingleResult(btCollisionWorld::LocalConvexResult& cr,
                                         bool normalInWorld) {
  int child = cr.m_localShapeInfo ? cr.m_localShapeInfo->m_triangleIndex : -1;
  ColliderRec* r = sys->ColliderAt(cr.m_hitCollisionObject, child);
  if (!r) return m_closestHitFraction;
  if (excluded && std::find(excluded->begin(), excluded->end(), r) != excluded->end())
    return m_closestHitFraction;
  btVector3 n = normalInWorld
                    ? cr.m_hitNormalLocal
                    : cr.m_hitCollisionObject->getWorldTransform().getBasis() * cr.m_hitNormalLocal;
  Vec3 nn = Sb(n.normalized());
  if (skipReceding && Dot(nn, motionDir) >= 0) return m_closestHitFraction;
  if (cr.m_hitFraction >= m_closestHitFraction) return m_closestHitFraction;
  m_closestHitFraction = cr.m_hitFraction;
  rec = r;
  point = Sb(cr.m_hitPointLocal);
  normal = nn;
  return cr.m_hitFraction;
}

// The colliders a sphere at `pos` touches, as the query's filter lets through.
static std::vector<ColliderRec*> SphereContacts(PhysicsSystem& sys, Vec3 pos, float radius,
                                                uint32_t mask, QueryTriggerInteraction q,
                                                bool firstOnly) {
  btSphereShape sphere(radius);
  btCollisionObject probe;
  probe.setCollisionShape(&sphere);
  probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), Bt(pos)));
  CollectContacts cb;
  cb.sys = &sys;
  cb.self = &probe;
  cb.filter.mask = mask;
  cb.filter.triggers = q;
  cb.firstOnly = firstOnly;
  sys.bullet().contactTest(&probe, cb);
  return std::move(cb.found);
}

std::vector<Collider*> PhysicsSystem::OverlapSphere(Vec3 pos, float radius, uint32_t mask,
                                                    QueryTriggerInteraction q, bool firstOnly) {
  Sync(false);
  std::vector<Collider*> out;
  if (!(radius >= 0) || !std::isfinite(radius) || !Finite(pos)) return out;
  std::vector<ColliderRec*> found =
      SphereContacts(*this, pos, std::max(radius, 1e-4f), mask, q, firstOnly);
  std::sort(found.begin(), found.end(),
            [](const ColliderRec* a, const ColliderRec* b) { return a->serial < b->serial; });
  for (ColliderRec* r : found) out.push_back(r->c);
  return out;
}

bool PhysicsSystem::Raycast(Vec3 origin, Vec3 dir, RaycastHit* hit, float maxDistance,
                            uint32_t mask, QueryTriggerInteraction q,
                            std::vector<RaycastHit>* all) {
  float len = dir.Length();
  if (!(len > 1e-12f) || !(maxDistance > 0) || !Finite(origin) || !Finite(dir)) return false;
  Vec3 d = dir / len;
  float range = std::isfinite(maxDistance) ? std::min(maxDistance, kFar) : kFar;
  Sync(false);

  // A ray does not hit the collider it starts in.
  std::vector<ColliderRec*> inside = SphereContacts(*this, origin, 1e-4f, mask, q, false);

  RayCollector rc;
  rc.sys = this;
  rc.filter.mask = mask;
  rc.filter.triggers = q;
  rc.excluded = &inside;
  rc.all = all != nullptr;
  btVector3 from = Bt(origin), to = Bt(origin + d * range);
  dynamics_->rayTest(from, to, rc);
  if (rc.hits.empty()) return false;
  std::stable_sort(rc.hits.begin(), rc.hits.end(),
                   [](const auto& a, const auto& b) { return a.fraction < b.fraction; });
  auto make = [&](const RayCollector::Hit& h) {
    RaycastHit r;
    r.collider = h.rec->c;
    r.distance = h.fraction * range;
    r.point = origin + d * r.distance;
    r.normal = h.normal;
    return r;
  };
  if (hit) *hit = make(rc.hits.front());
  if (all) {
    // One hit per collider, its nearest: a ray through a mesh meets several of its faces.
    std::vector<ColliderRec*> seen;
    for (auto& h : rc.hits) {
      if (std::find(seen.begin(), seen.end(), h.rec) != seen.end()) continue;
      seen.push_back(h.rec);
      all->push_back(make(h));
    }
  }
  return true;
}

bool PhysicsSystem::SphereCast(Vec3 origin, float radius, Vec3 dir, RaycastHit* hit,
                               float maxDistance, uint32_t mask, QueryTriggerInteraction q) {
  if (!(radius > 0)) return Raycast(origin, dir, hit, maxDistance, mask, q, nullptr);
  float len = dir.Length();
  if (!(len > 1e-12f) || !(maxDistance > 0) || !std::isfinite(radius) || !Finite(origin) ||
      !Finite(dir))
    return false;
  Vec3 d = dir / len;
  float range = std::isfinite(maxDistance) ? std::min(maxDistance, kFar) : kFar;
  // A sphere cast does not report what the sphere overlaps where it starts.
  std::vector<ColliderRec*> inside;
  for (Collider* c : OverlapSphere(origin, radius, mask, q, false)) inside.push_back(RecOf(*c));

  btSphereShape sphere(radius);
  SweepCollector sc;
  sc.sys = this;
  sc.filter.mask = mask;
  sc.filter.triggers = q;
  sc.excluded = &inside;
  sc.motionDir = d;
  btTransform from(btQuaternion::getIdentity(), Bt(origin));
  btTransform to(btQuaternion::getIdentity(), Bt(origin + d * range));
  dynamics_->convexSweepTest(&sphere, from, to, sc, 0);
  if (!sc.rec) return false;
  if (hit) {
    hit->collider = sc.rec->c;
    hit->distance = float(sc.m_closestHitFraction) * range;
    hit->point = sc.point;
    hit->normal = sc.normal;
  }
  return true;
}

}  // namespace sb::phys
