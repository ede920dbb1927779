// The room server's relay: remote calls checked against the policy table (name, arguments,
// who may send them on which object, how often), kept calls, network objects, object sync
// and voice, each passed to the room.
#include "service/server/call_schema.h"
#include "service/server/server_parts.h"

namespace sb::server {

using namespace sb::proto;
using net::PeerId;

bool RoomServer::Allowed(server::Who who, const Peer& p, int32_t ownerActor) const {
  switch (who) {
    case Who::Nobody:
      return false;
    case Who::Owner:
      return ownerActor ? p.actor == ownerActor : IsMaster(p);
    case Who::Master:
      return IsMaster(p);
    default:
      return true;
  }
}

bool RoomServer::CheckArgs(Peer& p, const Values& args) {
  if (args.size() > config_.limits.maxArgs) {
    Drop(p, "too many arguments");
    return false;
  }
  for (const Value& v : args)
    if (auto* s = std::get_if<std::string>(&v); s && s->size() > config_.limits.maxStringLength) {
      Drop(p, "string argument too long");
      return false;
    }
  return true;
}

RoomServer::Verdict RoomServer::CheckCall(Peer& p, int32_t viewId, const std::string& method,
                                          const Values& args, const CallRule** rule) {
  Room& r = *p.room;
  if (!wire::ValidName(method, config_.limits.maxMethodLength)) {
    Drop(p, "invalid remote call name");
    return Verdict::Dropped;
  }
  auto slot = callSlot_.find(method);
  if (slot == callSlot_.end()) {
    Drop(p, "remote call \"" + method + "\" is not in the policy table");
    return Verdict::Dropped;
  }
  const CallRule& rl = *callRules_[slot->second];
  *rule = &rl;
  if (!CheckArgs(p, args)) return Verdict::Dropped;
  if (rl.args)
    if (std::string why = server::CheckArgs(*rl.args, args); !why.empty()) {
      Drop(p, "remote call \"" + method + "\" " + why);
      return Verdict::Dropped;
    }
  if (viewId <= 0) {
    Drop(p, "remote call on an invalid object id");
    return Verdict::Dropped;
  }
  if (IsSceneViewId(viewId)) {
    if (!Allowed(rl.onSceneObject, p, 0)) {
      if (LateMaster(p)) return Verdict::Skip;
      Drop(p,
           "remote call \"" + method + "\" on a scene object is for " + WhoName(rl.onSceneObject));
      return Verdict::Dropped;
    }
  } else {
    auto obj = r.objects.find(viewId);
    if (obj == r.objects.end()) return Verdict::Skip;  // destroyed meanwhile: nothing to call
    if (!Allowed(rl.onPlayerObject, p, obj->second.creator)) {
      if (rl.onPlayerObject == Who::Master && LateMaster(p)) return Verdict::Skip;
      Drop(p, "remote call \"" + method + "\" on a player's object is for " +
                  WhoName(rl.onPlayerObject));
      return Verdict::Dropped;
    }
  }
  if (rl.perSecond > 0 && !CallBudget(p, slot->second, method)) return Verdict::Skip;
  if (Verdict v = CheckClaims(p, viewId, method, args); v != Verdict::Send) return v;
  NoteClaims(p, viewId, method, args);
  return Verdict::Send;
}

void RoomServer::Handle(Peer& p, const Rpc& m) {
  if (!p.room) return;
  Room& r = *p.room;
  const CallRule* rule = nullptr;
  if (CheckCall(p, m.viewId, m.method, m.args, &rule) != Verdict::Send) return;
  rpcOut_.sender = p.actor;
  rpcOut_.viewId = m.viewId;
  rpcOut_.method = m.method;
  rpcOut_.args = m.args;
  if (m.group == RpcGroup::AllBufferedViaServer) {
    if (!rule->kept) return Drop(p, "remote call \"" + m.method + "\" may not be kept");
    if (r.kept.size() >= config_.limits.maxKeptCallsPerRoom)
      return Drop(p, "the room keeps its maximum of calls");
    r.kept.push_back({r.nextSeq++, rpcOut_, rule->roomOwned});
    log_(LogKind::Info, Describe(p) + " sent kept call \"" + m.method + "\"");
    Broadcast(r, rpcOut_);
  } else {
    Broadcast(r, rpcOut_, p.id);
  }
}

// A call whose latest value replaces the one before, on the sequenced channel: to the others
// only, never kept.
void RoomServer::Handle(Peer& p, const RpcLatest& m) {
  if (!p.room) return;
  const CallRule* rule = nullptr;
  if (CheckCall(p, m.viewId, m.method, m.args, &rule) != Verdict::Send) return;
  if (!rule->latest)
    return Drop(p, "remote call \"" + m.method + "\" may not travel as a latest value");
  latestOut_.sender = p.actor;
  latestOut_.viewId = m.viewId;
  latestOut_.method = m.method;
  latestOut_.args = m.args;
  Broadcast(*p.room, latestOut_, p.id);
}

void RoomServer::Handle(Peer& p, const Instantiate& m) {
  if (!p.room) return;
  Room& r = *p.room;
  auto rule = config_.templates.find(m.templateName);
  if (rule == config_.templates.end())
    return Drop(p, "template \"" + m.templateName + "\" may not be created through the network");
  if (m.interestGroup != 0) return Drop(p, "only interest group 0 is served");
  if (ActorOfViewId(m.viewId) != p.actor || IsSceneViewId(m.viewId))
    return Drop(p, "object id " + std::to_string(m.viewId) + " is not in the sender's range");
  if (r.objects.count(m.viewId))
    return Drop(p, "object id " + std::to_string(m.viewId) + " in use");
  std::size_t mine = 0, same = 0;
  for (const auto& [id, o] : r.objects)
    if (o.creator == p.actor) {
      ++mine;
      same += o.templateName == m.templateName;
    }
  if (mine >= config_.limits.maxObjectsPerActor) return Drop(p, "too many objects");
  if (static_cast<int>(same) >= rule->second.perActor)
    return Drop(p, "at most " + std::to_string(rule->second.perActor) + " \"" + m.templateName +
                       "\" per player");
  r.objects[m.viewId] = {p.actor, m.templateName, m.position, m.rotation, r.nextSeq++};
  Broadcast(r, InstantiateEvent{p.actor, m.viewId, m.templateName, m.position, m.rotation}, p.id);
}

void RoomServer::Handle(Peer& p, const Destroy& m) {
  if (!p.room) return;
  Room& r = *p.room;
  auto it = r.objects.find(m.viewId);
  if (it == r.objects.end()) return;
  if (it->second.creator != p.actor && !IsMaster(p) && LateMaster(p)) {
    // Sent as master before it read that the role moved: the object stays, and the sender,
    // which removed it on its own screen, is given it again.
    const Room::Object& o = it->second;
    return SendTo(p, InstantiateEvent{o.creator, m.viewId, o.templateName, o.position, o.rotation});
  }
  if (it->second.creator != p.actor && !IsMaster(p))
    return Drop(p, "objects may only be removed by their owner or the master client");
  r.objects.erase(it);
  Broadcast(r, DestroyEvent{m.viewId}, p.id);
}

void RoomServer::Handle(Peer& p, const Sync& m) {
  if (!p.room) return;
  Room& r = *p.room;
  SyncEvent& ev = syncOut_;
  ev.sender = p.actor;
  ev.sequence = m.sequence;
  ev.entries.clear();
  for (const SyncEntry& e : m.entries) {
    if (IsSceneViewId(e.viewId)) {
      if (!IsMaster(p)) continue;  // the master may have changed while this was on its way
      NoteCreature(r, e);
    } else {
      auto it = r.objects.find(e.viewId);
      if (it == r.objects.end()) continue;
      if (it->second.creator != p.actor)
        return Drop(p, "object sync of object " + std::to_string(e.viewId) + " it does not own");
      it->second.position = e.position;
      it->second.rotation = e.rotation;
    }
    ev.entries.push_back(e);
  }
  if (!ev.entries.empty()) Broadcast(r, ev, p.id);
}

void RoomServer::Handle(Peer& p, const Voice& m) {
  if (!p.room || !p.voice) return;
  if (m.frame.empty()) return;
  if (!VoiceBudget(p, m.frame.size())) return;
  ++stats_.voiceFramesRelayed;
  voiceOut_.actor = p.actor;
  voiceOut_.frame = m.frame;
  Broadcast(*p.room, voiceOut_, p.id);
}

}  // namespace sb::server
