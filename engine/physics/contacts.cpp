// What touched what in a step: trigger overlaps, collision contacts, and the enter/stay/exit
// messages sent to the objects' components.
#include "engine/physics/physics_system.h"

#include <algorithm>

namespace sb::phys {

void PhysicsSystem::FindTriggerPairs(std::vector<std::pair<uint64_t, uint64_t>>& out) {
  for (ColliderRec* rp : colliderOrder_) {
    ColliderRec& r = *rp;
    if (r.role != ColliderRec::Role::Trigger || !r.inWorld) continue;
    CollectContacts cb;
    cb.sys = this;
    cb.self = r.obj.get();
    cb.filter.triggers = QueryTriggerInteraction::Collide;
    cb.filter.skipObject = r.go;
    cb.filter.sys = this;
    cb.filter.layerOf = r.go;
    // Terrain and buildings touch nearly every volume lying on the ground; no volume wants
    // to hear of them, and testing them each step would cost more than all the rest.
    cb.skipStaticMeshes = true;
    dynamics_->contactTest(r.obj.get(), cb);
    for (ColliderRec* o : cb.found)
      out.emplace_back(std::min(r.serial, o->serial), std::max(r.serial, o->serial));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

ColliderRec* PhysicsSystem::ColliderAt(const btCollisionObject* o, int childIndex) const {
  return ColliderFromShape(o, nullptr, childIndex);
}

ColliderRec* PhysicsSystem::ColliderFromShape(const btCollisionObject* o, const btCollisionShape* s,
                                              int childIndex) const {
  auto* h = static_cast<Handle*>(o->getUserPointer());
  if (!h) return nullptr;
  if (!h->isBody) return static_cast<ColliderRec*>(h);
  auto* b = static_cast<BodyRec*>(h);
  if (s && s->getUserPointer()) {
    auto* r = static_cast<ColliderRec*>(s->getUserPointer());
    if (r->body == b) return r;
  }
  if (childIndex >= 0 && std::size_t(childIndex) < b->children.size())
    return b->children[childIndex];
  return b->children.empty() ? nullptr : b->children.front();
}

void PhysicsSystem::FindContacts(std::map<std::pair<uint64_t, uint64_t>, Event>& out) {
  int n = dispatcher_->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = dispatcher_->getManifoldByIndexInternal(i);
    const btCollisionObject* o0 = m->getBody0();
    const btCollisionObject* o1 = m->getBody1();
    for (int p = 0; p < m->getNumContacts(); ++p) {
      const btManifoldPoint& pt = m->getContactPoint(p);
      if (pt.getDistance() > settings_.defaultContactOffset) continue;
      ColliderRec* c0 = ColliderAt(o0, pt.m_index0);
      ColliderRec* c1 = ColliderAt(o1, pt.m_index1);
      if (!c0 || !c1 || c0->go == c1->go) continue;
      bool zeroFirst = c0->serial < c1->serial;
      auto key = zeroFirst ? std::make_pair(c0->serial, c1->serial)
                           : std::make_pair(c1->serial, c0->serial);
      auto it = out.find(key);
      if (it == out.end()) {
        Event e{Event::CollisionEnter, key.first, key.second, {}, {}};
        btVector3 v0(0, 0, 0), v1(0, 0, 0);
        if (auto* b = btRigidBody::upcast(o0)) v0 = b->getLinearVelocity();
        if (auto* b = btRigidBody::upcast(o1)) v1 = b->getLinearVelocity();
        e.relVel = zeroFirst ? Sb(v1 - v0) : Sb(v0 - v1);
        it = out.emplace(key, std::move(e)).first;
      }
      // normalWorldOnB points from body 1 towards body 0.
      Vec3 n0 = Sb(pt.m_normalWorldOnB);
      ContactPoint cp;
      cp.point = Sb(zeroFirst ? pt.getPositionWorldOnA() : pt.getPositionWorldOnB());
      cp.normal = zeroFirst ? n0 : -n0;
      cp.separation = pt.getDistance();
      it->second.contacts.push_back(cp);
    }
  }
}

void PhysicsSystem::Dispatch(const std::vector<Event>& events) {
  auto deliver = [](GameObject& go, auto&& call) {
    std::vector<Component*> comps;
    for (auto& c : go.components()) comps.push_back(c.get());
    for (Component* c : comps) {
      if (c->destroyed() || !c->isActiveAndEnabled()) continue;
      call(*c);
    }
  };
  for (const Event& e : events) {
    auto ia = colliders_.find(e.a);
    auto ib = colliders_.find(e.b);
    if (ia == colliders_.end() || ib == colliders_.end()) continue;
    Collider* a = ia->second->c;
    Collider* b = ib->second->c;
    GameObject& ga = a->gameObject();
    GameObject& gb = b->gameObject();
    switch (e.kind) {
      case Event::TriggerEnter:
        deliver(ga, [&](Component& c) { c.OnTriggerEnter(*b); });
        if (colliders_.count(e.a) && colliders_.count(e.b))
          deliver(gb, [&](Component& c) { c.OnTriggerEnter(*a); });
        break;
      case Event::TriggerStay:
        deliver(ga, [&](Component& c) { c.OnTriggerStay(*b); });
        if (colliders_.count(e.a) && colliders_.count(e.b))
          deliver(gb, [&](Component& c) { c.OnTriggerStay(*a); });
        break;
      case Event::TriggerExit:
        deliver(ga, [&](Component& c) { c.OnTriggerExit(*b); });
        if (colliders_.count(e.a) && colliders_.count(e.b))
          deliver(gb, [&](Component& c) { c.OnTriggerExit(*a); });
        break;
      default: {
        Collision ca{b, &gb, b->attachedRigidbody(), e.relVel, e.contacts};
        Collision cb{a, &ga, a->attachedRigidbody(), -e.relVel, e.contacts};
        for (ContactPoint& p : cb.contacts) p.normal = -p.normal;
        auto call = [&](Component& c, const Collision& col) {
          if (e.kind == Event::CollisionEnter)
            c.OnCollisionEnter(col);
          else if (e.kind == Event::CollisionStay)
            c.OnCollisionStay(col);
          else
            c.OnCollisionExit(col);
        };
        deliver(ga, [&](Component& c) { call(c, ca); });
        if (colliders_.count(e.a) && colliders_.count(e.b))
          deliver(gb, [&](Component& c) { call(c, cb); });
      }
    }
  }
}

}  // namespace sb::phys
