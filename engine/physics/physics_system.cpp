// The physics world of one World: setup, keeping Bullet in step with the scene, the fixed step,
// the objects' comings and goings, gravity and layers (queries.cpp, bodies.cpp and contacts.cpp
// hold the rest).
#include "engine/physics/physics_system.h"

#include <algorithm>
#include <cmath>

namespace sb::phys {

namespace {

// Keeps dynamics pairs to what may touch: no trigger takes part, ignored layers neither.
class Filter : public btOverlapFilterCallback {
 public:
  explicit Filter(PhysicsSystem* sys) : sys_(sys) {}
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    // Both sides must accept each other, as in Bullet's default filter, which this callback
    // replaces.
    bool collides = (p0->m_collisionFilterGroup & p1->m_collisionFilterMask) != 0 &&
                    (p1->m_collisionFilterGroup & p0->m_collisionFilterMask) != 0;
    if (!collides) return false;
    auto* o0 = static_cast<btCollisionObject*>(p0->m_clientObject);
    auto* o1 = static_cast<btCollisionObject*>(p1->m_clientObject);
    if (IsTriggerObject(o0) || IsTriggerObject(o1)) return false;
    GameObject* g0 = ObjectOf(static_cast<Handle*>(o0->getUserPointer()));
    GameObject* g1 = ObjectOf(static_cast<Handle*>(o1->getUserPointer()));
    // An object without a record has no layer to check, so the group masks alone decide.
    if (!g0 || !g1) return true;
    if (g0 == g1) return false;
    return sys_->LayersCollide(*g0, *g1);
  }

 private:
  PhysicsSystem* sys_;
};

}  // namespace

PhysicsSystem::PhysicsSystem(World& world, const PhysicsSettings& settings)
    : world_(world), settings_(settings), gravity_(settings.gravity) {
  // Every layer collides with every other until IgnoreLayers clears bits.
  layerMask_.fill(kAllLayers);
  config_ = std::make_unique<btDefaultCollisionConfiguration>();
  dispatcher_ = std::make_unique<btCollisionDispatcher>(config_.get());
  broadphase_ = std::make_unique<btDbvtBroadphase>();
  solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
  dynamics_ = std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(),
                                                        solver_.get(), config_.get());
  dynamics_->setGravity(Bt(gravity_));
  // A valley holds hundreds of static colliders; their bounds change only when SyncPoses moves
  // them, which updates them itself, so the step refreshes only the bounds of awake bodies.
  dynamics_->setForceUpdateAllAabbs(false);
  // The callback is installed before any object is added, so all pairs pass through it. Bullet
  // keeps only the raw pointer, and filter_ must outlive its use.
  filter_ = std::make_unique<Filter>(this);
  dynamics_->getPairCache()->setOverlapFilterCallback(filter_.get());
}

PhysicsSystem::~PhysicsSystem() {
  // Bodies go first, because their compounds point at shapes owned by the collider records.
  // Clearing each handle keeps a component that outlives the system from following a dead pointer.
  for (auto& [s, b] : bodies_) {
    DetachBody(*b);
    if (b->rb) b->rb->physicsHandle = nullptr;
  }
  for (auto& [s, r] : colliders_) {
    Detach(*r);
    if (r->c) r->c->physicsHandle = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Keeping Bullet in step with the scene

bool PhysicsSystem::Resting(const ColliderRec& r) {
  for (const Transform* t = &r.go->transform(); t; t = t->parent())
    if (!t->gameObject().isStatic()) return false;
  return true;
}

void PhysicsSystem::SyncPoses() {
  // The scenery is static: unless a static object moved, only the movers can have.
  const bool lookAtAll = moversStale_ || world_.staticMoves() != seenStaticMoves_;
  if (lookAtAll) {
    movers_.clear();
    moversStale_ = false;
    seenStaticMoves_ = world_.staticMoves();
  }
  for (ColliderRec* rp : lookAtAll ? colliderOrder_ : movers_) {
    ColliderRec& r = *rp;
    if (lookAtAll && !Resting(r)) movers_.push_back(rp);
    if (r.role == ColliderRec::Role::BodyChild) continue;
    // Most colliders (the scenery) never move: an unchanged transform chain and shape skip the
    // pose arithmetic.
    uint64_t stamp = r.go->transform().ChainStamp();
    if (stamp == r.stamp && r.builtTrigger == r.c->isTrigger && KeyFast(r, r.pose.s) == r.key)
      continue;
    Pose p = PoseOf(*r.go);
    // Roles change only with isTrigger here: bodies coming and going rebuild their object.
    if (r.builtTrigger != r.c->isTrigger || !(KeyFast(r, p.s) == r.key)) {
      MarkObjectDirty(r.go);
      continue;
    }
    // A transform gone to NaN or infinity would poison Bullet's trees: the collider stays.
    r.stamp = stamp;
    if (p == r.pose || !r.obj || !Finite(p)) continue;
    r.pose = p;
    btTransform t = ColliderTransform(r, p);
    r.obj->setWorldTransform(t);
    if (r.role == ColliderRec::Role::Static) wakeAll_ = true;
    if (r.inWorld) dynamics_->updateSingleAabb(r.obj.get());
  }
  for (auto& [s, bp] : bodies_) {
    BodyRec& b = *bp;
    if (!b.body) continue;
    const Rigidbody& rb = *b.rb;
    Pose p = PoseOf(*b.go);
    bool paramsChanged = rb.isKinematic != b.kinematic || rb.mass != b.mass ||
                         rb.useGravity != b.gravity || rb.freezeRotation != b.freeze ||
                         rb.drag != b.drag || rb.angularDrag != b.angularDrag;
    bool childChanged = false;
    for (ColliderRec* c : b.children)
      if (c->c->isTrigger || !(KeyFast(*c, p.s) == c->key)) childChanged = true;
    if (paramsChanged || childChanged || !(p.s == b.pose.s)) {
      MarkObjectDirty(b.go);
      continue;
    }
    if (p == b.pose || !Finite(p)) continue;
    b.pose = p;
    btTransform t =
        btTransform(Bt(p.q), Bt(p.p)) * btTransform(btQuaternion::getIdentity(), Bt(b.comLocal));
    b.body->setWorldTransform(t);
    if (!b.kinematic) b.body->setInterpolationWorldTransform(t);
    b.body->activate(true);
    dynamics_->updateSingleAabb(b.body.get());
  }
  RebuildDirty();
}

// An unforced sync runs at most once per frame, fixed step and phase. Ten raycasts in one phase
// cost one sync, but a transform moved between them is not seen by the later ones.
void PhysicsSystem::Sync(bool force) {
  const Clock& c = world_.time();
  int phase = int(world_.phase());
  if (!force && c.frameCount() == syncedFrame_ && c.fixedStepCount() == syncedStep_ &&
      phase == syncedPhase_)
    return;
  syncedFrame_ = c.frameCount();
  syncedStep_ = c.fixedStepCount();
  syncedPhase_ = phase;
  SyncPoses();
}

void PhysicsSystem::WriteBackBodies() {
  bool moved = false;
  for (auto& [s, bp] : bodies_) {
    BodyRec& b = *bp;
    // Kinematic bodies follow the scene, not the other way round, and sleeping ones have not
    // moved.
    if (!b.body || b.kinematic || !b.body->isActive()) continue;
    // Steps back from the centre of mass to the object's own origin.
    btTransform t =
        b.body->getWorldTransform() * btTransform(btQuaternion::getIdentity(), Bt(-b.comLocal));
    Quat q = Sb(t.getRotation()).Normalized();
    Vec3 p = Sb(t.getOrigin());
    if (!Finite(p) || !std::isfinite(q.w)) {
      // A force of NaN or one far too large: the body goes back to where it was, at rest.
      world_.log().Error("physics: body '" + b.go->name() + "' was pushed out of all bounds");
      // b.pose is the last finite pose, since both this function and SyncPoses store a new one
      // only after checking it.
      btTransform back = btTransform(Bt(b.pose.q), Bt(b.pose.p)) *
                         btTransform(btQuaternion::getIdentity(), Bt(b.comLocal));
      b.body->setWorldTransform(back);
      b.body->setInterpolationWorldTransform(back);
      b.body->setLinearVelocity(btVector3(0, 0, 0));
      b.body->setAngularVelocity(btVector3(0, 0, 0));
      b.body->clearForces();
      continue;
    }
    b.go->transform().SetPositionAndRotation(p, q);
    // Read back from the transform instead of using p and q, because a parent's transform can
    // round them. The next SyncPoses would take any difference for a teleport.
    b.pose = PoseOf(*b.go);
    moved = true;
  }
  // Triggers riding on a body, and colliders below it, follow it at once.
  if (moved) SyncPoses();
}

void PhysicsSystem::OnFixedStep(float dt) {
  Sync(true);
  if (wakeAll_) {
    for (auto& [s, b] : bodies_)
      if (b->body && !b->kinematic) b->body->activate(true);
    wakeAll_ = false;
  }
  // Zero substeps makes Bullet take exactly one step of length dt, without gathering leftover time
  // or interpolating.
  dynamics_->stepSimulation(dt, 0, dt);
  WriteBackBodies();

  std::vector<Event> events;
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  FindTriggerPairs(pairs);
  std::vector<std::pair<uint64_t, uint64_t>> entered, exited, stayed;
  // The set operations need both lists sorted and free of duplicates, as FindTriggerPairs leaves
  // them. If the last step had pairs P and Q and this one has Q and R, then P exits, Q stays and R
  // enters.
  std::set_intersection(pairs.begin(), pairs.end(), triggerPairs_.begin(), triggerPairs_.end(),
                        std::back_inserter(stayed));
  std::set_difference(pairs.begin(), pairs.end(), triggerPairs_.begin(), triggerPairs_.end(),
                      std::back_inserter(entered));
  std::set_difference(triggerPairs_.begin(), triggerPairs_.end(), pairs.begin(), pairs.end(),
                      std::back_inserter(exited));
  triggerPairs_ = std::move(pairs);
  // Exits are queued before stays and stays before enters, so leaving one volume is heard before
  // entering the next.
  for (auto& [a, b] : exited) events.push_back({Event::TriggerExit, a, b, {}, {}});
  for (auto& [a, b] : stayed) events.push_back({Event::TriggerStay, a, b, {}, {}});
  for (auto& [a, b] : entered) events.push_back({Event::TriggerEnter, a, b, {}, {}});

  std::map<std::pair<uint64_t, uint64_t>, Event> contacts;
  FindContacts(contacts);
  for (auto& [k, e] : contactPairs_)
    if (!contacts.count(k)) {
      // The pair has no contacts now, so the exit event carries the velocity and points of the
      // last step in which it touched.
      Event x = e;
      x.kind = Event::CollisionExit;
      events.push_back(std::move(x));
    }
  for (auto& [k, e] : contacts) {
    Event x = e;
    x.kind = contactPairs_.count(k) ? Event::CollisionStay : Event::CollisionEnter;
    events.push_back(std::move(x));
  }
  // Stored before dispatch, because a handler may remove a collider, and Forget must then find the
  // current pairs.
  contactPairs_ = std::move(contacts);
  Dispatch(events);
}

void PhysicsSystem::Forget(uint64_t serial) {
  std::erase_if(triggerPairs_,
                [&](const auto& p) { return p.first == serial || p.second == serial; });
  std::erase_if(contactPairs_, [&](const auto& kv) {
    return kv.first.first == serial || kv.first.second == serial;
  });
}

void PhysicsSystem::PurgeGone() {
  // Gathered first, because removal erases from the map being walked.
  std::vector<Collider*> gone;
  for (auto& [s, r] : colliders_)
    if (r->go->destroyed() || !r->go->activeInHierarchy() || r->c->destroyed() || !r->c->enabled())
      gone.push_back(r->c);
  std::vector<Rigidbody*> goneBodies;
  for (auto& [s, b] : bodies_)
    if (b->go->destroyed() || !b->go->activeInHierarchy() || b->rb->destroyed() ||
        !b->rb->enabled())
      goneBodies.push_back(b->rb);
  // Puts off rebuilding until all are gone, so no body is rebuilt from leftovers and each object
  // is rebuilt once.
  bulk_ = true;
  for (Collider* c : gone) RemoveCollider(*c);
  for (Rigidbody* rb : goneBodies) RemoveBody(*rb);
  bulk_ = false;
  RebuildDirty();
}

void PhysicsSystem::OnObjectActiveChanged(GameObject&, bool active) {
  // Activation needs nothing here, because the components register themselves in OnEnable.
  if (!active) PurgeGone();
}

void PhysicsSystem::OnObjectDestroyed(GameObject& obj) {
  std::vector<Collider*> gone;
  // Includes everything below the destroyed object, whose components go with it.
  for (auto& [s, r] : colliders_)
    if (r->go == &obj || r->go->transform().IsChildOf(obj.transform())) gone.push_back(r->c);
  std::vector<Rigidbody*> goneBodies;
  for (auto& [s, b] : bodies_)
    if (b->go == &obj || b->go->transform().IsChildOf(obj.transform())) goneBodies.push_back(b->rb);
  bulk_ = true;
  for (Collider* c : gone) RemoveCollider(*c);
  for (Rigidbody* rb : goneBodies) RemoveBody(*rb);
  bulk_ = false;
  std::erase_if(dirtyObjects_, [&](GameObject* g) { return g == &obj; });
  RebuildDirty();
}

void PhysicsSystem::OnSceneUnload() {
  // Without this the first step after the unload would report exits for pairs of the old scene.
  triggerPairs_.clear();
  contactPairs_.clear();
}

void PhysicsSystem::SetGravity(Vec3 g) {
  gravity_ = g;
  dynamics_->setGravity(Bt(g));
  // Bodies built with gravity off keep zero whatever the world's value.
  for (auto& [s, b] : bodies_)
    if (b->body && !b->gravity) b->body->setGravity(btVector3(0, 0, 0));
}

void PhysicsSystem::IgnoreLayers(int a, int b, bool ignore) {
  if (a < 0 || a > 31 || b < 0 || b > 31) {
    world_.log().Error("physics: layer numbers run from 0 to 31");
    return;
  }
  if (ignore) {
    // Written for both layers, so LayersIgnored needs to read only one side. Ignoring 2 and 5
    // clears bit 5 of mask 2 and bit 2 of mask 5.
    layerMask_[a] &= ~(1u << b);
    layerMask_[b] &= ~(1u << a);
  } else {
    layerMask_[a] |= 1u << b;
    layerMask_[b] |= 1u << a;
  }
  // Existing pairs of those layers must be dropped by the broadphase.
  dynamics_->getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(nullptr, nullptr);
  // Refreshing gives each object a new proxy, so the broadphase forms its pairs again through
  // Filter with the new masks.
  for (auto& [s, r] : colliders_)
    if (r->obj && r->inWorld) dynamics_->refreshBroadphaseProxy(r->obj.get());
  for (auto& [s, bd] : bodies_)
    if (bd->body && bd->inWorld) dynamics_->refreshBroadphaseProxy(bd->body.get());
}

bool PhysicsSystem::LayersIgnored(int a, int b) const {
  return (layerMask_[unsigned(a) & 31u] & (1u << (unsigned(b) & 31u))) == 0;
}

bool PhysicsSystem::LayersCollide(const GameObject& a, const GameObject& b) const {
  return !LayersIgnored(a.layer(), b.layer());
}

}  // namespace sb::phys
