// The objects of a room as this client keeps them: identities by network id, objects made,
// removed and moved through the network, and what a join (or a return) brings.
#include <algorithm>
#include <unordered_set>

#include "service/client/network_client.h"

namespace sb {

using namespace proto;

NetworkIdentity* NetworkClient::FindIdentity(int viewId) {
  auto it = created_.find(viewId);
  if (it != created_.end()) return it->second;
  auto s = scene_.find(viewId);
  if (s != scene_.end() && !s->second->destroyed()) return s->second;
  // Scene identities are found by a scan over every object, inactive ones included.
  scene_.clear();
  for (GameObject* root : world_.Roots())
    for (NetworkIdentity* id : root->GetComponentsInChildren<NetworkIdentity>(true))
      if (id->creatorActor == 0 && id->viewId > 0) scene_.emplace(id->viewId, id);
  s = scene_.find(viewId);
  return s == scene_.end() ? nullptr : s->second;
}

NetworkIdentity& NetworkClient::Attach(GameObject& obj, int32_t viewId, int32_t creator,
                                       std::string_view templateName) {
  NetworkIdentity* id = obj.GetComponent<NetworkIdentity>();
  if (!id) id = &obj.AddComponent<NetworkIdentity>();
  id->viewId = viewId;
  id->creatorActor = creator;
  id->templateName = std::string(templateName);
  created_[viewId] = id;
  return *id;
}

int32_t NetworkClient::AllocateViewId() {
  int32_t base = client_.localActor() * kIdsPerActor;
  for (int tries = 0; tries < kIdsPerActor - 1; ++tries) {
    int32_t n = nextLocalId_;
    nextLocalId_ = nextLocalId_ % (kIdsPerActor - 1) + 1;
    if (!created_.count(base + n)) return base + n;
  }
  return 0;
}

GameObject* NetworkClient::Instantiate(std::string_view templateName, Vec3 position, Quat rotation,
                                       int group) {
  std::string name(templateName);
  if (!client_.inRoom()) {
    world_.log().Error("network: cannot create '" + name + "' outside a room");
    return nullptr;
  }
  if (group != 0) {
    world_.log().Error("network: only interest group 0 is served");
    return nullptr;
  }
  if (!world_.HasTemplate(name)) {
    world_.log().Error("network: no template named '" + name + "'");
    return nullptr;
  }
  int32_t viewId = AllocateViewId();
  if (!viewId) {
    world_.log().Error("network: no free object id left");
    return nullptr;
  }
  GameObject* obj = nullptr;
  world_.Build([&] {
    obj = world_.Instantiate(name, position, rotation);
    if (obj) Attach(*obj, viewId, client_.localActor(), name);
  });
  if (obj) {
    if (client_.rejoining()) madeWhileAway_.insert(viewId);
    if (!client_.SendInstantiate(viewId, name, position, rotation))
      Refused("'" + name + "' not created elsewhere");
  }
  return obj;
}

void NetworkClient::CreateRemote(const InstantiateEvent& e) {
  if (created_.count(e.viewId)) return;
  if (!world_.HasTemplate(e.templateName)) {
    world_.log().Error("network: object " + std::to_string(e.viewId) + " of unknown template '" +
                       e.templateName + "' not created");
    return;
  }
  world_.Build([&] {
    GameObject* obj = world_.Instantiate(e.templateName, e.position, e.rotation);
    if (!obj) return;
    NetworkIdentity& id = Attach(*obj, e.viewId, e.creator, e.templateName);
    // Ours, yet made by a copy before this one: a slot taken back after a reload.
    id.restored = e.creator == client_.localActor();
  });
}

bool NetworkClient::Destroy(GameObject& obj) {
  NetworkIdentity* id = obj.GetComponent<NetworkIdentity>();
  if (!id || id->creatorActor == 0 || !created_.count(id->viewId)) {
    world_.log().Error("network: '" + obj.name() + "' was not created through the network");
    return false;
  }
  if (client_.inRoom() && id->creatorActor != client_.localActor() && !client_.IsMaster()) {
    world_.log().Error("network: '" + obj.name() + "' belongs to another player");
    return false;
  }
  SendRemoval(id->viewId);
  created_.erase(id->viewId);
  world_.Destroy(obj);
  return true;
}

void NetworkClient::SendRemoval(int32_t viewId) {
  const bool away = client_.rejoining();
  // One made while away goes out with its removal; the server never lists it.
  if (client_.SendDestroy(viewId) && away && !madeWhileAway_.erase(viewId))
    removedWhileAway_.insert(viewId);
}

void NetworkClient::OnObjectDestroyed(GameObject& obj) {
  for (NetworkIdentity* id : obj.GetComponents<NetworkIdentity>()) {
    if (id->creatorActor == 0) {
      scene_.erase(id->viewId);
      continue;
    }
    auto it = created_.find(id->viewId);
    if (it == created_.end() || it->second != id) continue;
    created_.erase(it);
    // An object of ours removed here (a timed removal, say) is removed everywhere.
    if (client_.inRoom() && id->creatorActor == client_.localActor()) SendRemoval(id->viewId);
  }
}

void NetworkClient::RemoveObjectsOf(int32_t actor, bool everyone) {
  std::vector<NetworkIdentity*> doomed;
  for (auto& [vid, id] : created_)
    if (everyone || id->creatorActor == actor) doomed.push_back(id);
  for (NetworkIdentity* id : doomed) {
    created_.erase(id->viewId);
    world_.Destroy(id->gameObject());
  }
}

void NetworkClient::On(const SyncEvent& e) {
  double now = world_.time().unscaledTime();
  for (const SyncEntry& s : e.entries) {
    NetworkIdentity* id = FindIdentity(s.viewId);
    if (!id || id->OwnerActor() != e.sender) continue;
    NetworkTransform* t = id->GetComponent<NetworkTransform>();
    if (!t) continue;
    if (t->received > 0 && static_cast<int16_t>(e.sequence - t->lastSequence) <= 0) continue;
    t->lastSequence = e.sequence;
    t->previous = t->received ? t->latest : NetworkTransform::State{s.position, s.rotation, now};
    t->latest = {s.position, s.rotation, now};
    ++t->received;
    if (t->received == 1) {
      if (t->syncPosition) t->transform().SetPosition(s.position);
      if (t->syncRotation) t->transform().SetRotation(s.rotation);
    }
  }
}

void NetworkClient::Interpolate() {
  if (!client_.inRoom()) return;
  double now = world_.time().unscaledTime();
  double interval = 1.0 / client_.syncRateHz();
  for (NetworkTransform* t : world_.FindObjectsOfType<NetworkTransform>()) {
    if (t->received < 2) continue;
    NetworkIdentity* id = t->GetComponent<NetworkIdentity>();
    if (!id || id->IsMine()) continue;
    float a = static_cast<float>(std::clamp((now - t->latest.time) / interval, 0.0, 1.0));
    if (t->syncPosition)
      t->transform().SetPosition(Lerp(t->previous.position, t->latest.position, a));
    if (t->syncRotation)
      t->transform().SetRotation(Slerp(t->previous.rotation, t->latest.rotation, a));
  }
}

void NetworkClient::SendSync() {
  if (!client_.inRoom()) return;
  double now = world_.time().unscaledTime();
  if (now - lastSyncSent_ + 1e-9 < 1.0 / client_.syncRateHz()) return;
  lastSyncSent_ = now;
  std::vector<SyncEntry> batch;
  for (NetworkTransform* t : world_.FindObjectsOfType<NetworkTransform>()) {
    if (!t->enabled()) continue;
    NetworkIdentity* id = t->GetComponent<NetworkIdentity>();
    if (!id || id->viewId <= 0 || !id->IsMine()) continue;
    batch.push_back(
        {id->viewId, t->transform().position(), t->transform().rotation().Normalized()});
    if (batch.size() == 32) {
      client_.SendSync(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) client_.SendSync(batch);
}

void NetworkClient::On(const InstantiateEvent& m) {
  CreateRemote(m);
}

void NetworkClient::On(const DestroyEvent& m) {
  auto it = created_.find(m.viewId);
  if (it == created_.end()) return;
  NetworkIdentity* id = it->second;
  created_.erase(it);
  world_.Destroy(id->gameObject());
}

void NetworkClient::ReplayBatch(const Joined& m) {
  for (const BatchItem& item : m.batch) {
    if (auto* call = std::get_if<RpcEvent>(&item)) {
      if (!removedWhileAway_.count(call->viewId)) Execute(call->viewId, call->method, call->args);
    } else if (auto& e = std::get<InstantiateEvent>(item); !removedWhileAway_.count(e.viewId)) {
      CreateRemote(e);
    }
  }
}

// Back in the room after a lost connection: objects made or removed meanwhile are made or
// removed here, and the kept calls run again. The list predates what we held while away, so
// our own removals meanwhile are not made again.
void NetworkClient::Reconcile(const Joined& m) {
  std::unordered_set<int32_t> live;
  for (const BatchItem& item : m.batch)
    if (auto* e = std::get_if<InstantiateEvent>(&item)) live.insert(e->viewId);
  std::vector<NetworkIdentity*> gone;
  for (auto& [vid, id] : created_)
    if (!live.count(vid) && !madeWhileAway_.count(vid)) gone.push_back(id);
  for (NetworkIdentity* id : gone) {
    created_.erase(id->viewId);
    world_.Destroy(id->gameObject());
  }
  madeWhileAway_.clear();
  ReplayBatch(m);
  removedWhileAway_.clear();
  world_.log().Info("network: back in room " + m.roomName + " as actor " +
                    std::to_string(m.localActor));
}

}  // namespace sb
