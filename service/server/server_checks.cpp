// The room server's checks of what the game's calls claim (claim_rules.h): blows, shots and
// healing, the parts brought and the endings, against who holds what, where the avatars and
// creatures stand and who can still act, all taken from what the server relays anyway. A call
// that fails is not relayed; its sender is refused (logged once per cause and interval) and
// dropped once it is refused too often.
#include <cmath>
#include <cstdio>

#include "service/server/server_parts.h"

namespace sb::server {

using namespace sb::proto;

namespace {

float ApartOnGround(Vec3 a, Vec3 b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

std::string Metres(float m) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f m", static_cast<double>(m));
  return text;
}

const int32_t* IntArg(const Values& args) {
  return args.size() == 1 ? std::get_if<int32_t>(&args[0]) : nullptr;
}

}  // namespace

RoomServer::Verdict RoomServer::CheckClaims(Peer& p, int32_t viewId, const std::string& method,
                                            const Values& args) {
  const ClaimRules& c = config_.claims;
  Member* me = c.on ? MemberOf(p) : nullptr;
  if (!me) return Verdict::Send;
  std::string why;
  if (method == c.damageCall) {
    if (const int32_t* amount = IntArg(args)) why = DamageClaim(p, *me, viewId, *amount);
  } else if (method == c.animCall) {
    const auto* name = args.size() == 1 ? std::get_if<std::string>(&args[0]) : nullptr;
    if (name && *name == c.healAnimation) why = HealClaim(p, *me, viewId);
  } else if (method == c.partCall) {
    if (const auto* flag = args.size() == 1 ? std::get_if<bool>(&args[0]) : nullptr)
      why = PartClaim(p, *me, *flag);
  } else if (method == c.endCall) {
    for (const Room::Kept& k : p.room->kept)
      if (k.call.method == c.endCall) return Verdict::Send;  // the room's first ending stands
    if (const int32_t* ending = IntArg(args)) why = EndingClaim(p, *ending);
  }
  if (why.empty()) return Verdict::Send;
  if (LateMaster(p)) return Verdict::Skip;  // sent as master before it learnt it is not
  return Refused(p, "call " + method, "remote call \"" + method + "\" " + why) ? Verdict::Skip
                                                                               : Verdict::Dropped;
}

std::string RoomServer::DamageClaim(Peer& p, Member& me, int32_t viewId, int32_t amount) {
  const ClaimRules& c = config_.claims;
  if (amount > 0 && !IsSceneViewId(viewId) && ActorOfViewId(viewId) == p.actor) return "";
  if (amount < 0)
    return amount == c.healAmount ? HealClaim(p, me, viewId)
                                  : "deals " + std::to_string(amount) + ", which nothing heals";
  std::string shot = WeaponClaim(p, me, viewId, amount);
  if (shot.empty() || !IsMaster(p)) return shot;
  std::string blow = BlowClaim(p, viewId, amount);
  if (blow.empty()) return "";
  for (const ClaimRules::Blow& b : c.blows)
    if (b.damage == amount) return blow;
  return shot;
}

std::string RoomServer::HealClaim(Peer& p, Member& me, int32_t viewId) {
  const ClaimRules& c = config_.claims;
  if (!HoldsOrLetGo(me, c.healerHeld)) return "heals without a first-aid kit in hand";
  Vec3 from, to;
  if (AvatarPlace(*p.room, p.actor, &from) && PlaceOf(*p.room, viewId, &to) &&
      Distance(from, to) > c.healReach + c.slack)
    return "heals from " + Metres(Distance(from, to)) + " away (the kit reaches " +
           Metres(c.healReach) + ")";
  return "";
}

std::string RoomServer::WeaponClaim(Peer& p, Member& me, int32_t viewId, int32_t amount) {
  const ClaimRules& c = config_.claims;
  if (!CanAct(me)) return "hits while its player is down or out";
  std::size_t w = 0;
  while (w < c.weapons.size() && c.weapons[w].held != me.held) ++w;
  if (w == c.weapons.size()) return "hits without a weapon in hand";
  const ClaimRules::Weapon& weapon = c.weapons[w];
  if (amount < weapon.minDamage || amount > weapon.maxDamage)
    return "deals " + std::to_string(amount) + ", which its weapon cannot (" +
           std::to_string(weapon.minDamage) + " to " + std::to_string(weapon.maxDamage) + ")";
  Vec3 from, to;
  if (AvatarPlace(*p.room, p.actor, &from) && PlaceOf(*p.room, viewId, &to) &&
      Distance(from, to) > weapon.reach + c.slack)
    return "hits a target " + Metres(Distance(from, to)) + " away (its weapon reaches " +
           Metres(weapon.reach) + ")";
  if (me.hits.size() < c.weapons.size()) me.hits.assign(c.weapons.size(), {0, me.joinedAt});
  const double rate = weapon.hitsPerRound / weapon.roundSeconds;
  if (!me.hits[w].Take(1, now_, rate, weapon.hitsPerRound * c.roundsBurst))
    return "hits faster than its weapon fires";
  return "";
}

std::string RoomServer::BlowClaim(Peer& p, int32_t viewId, int32_t amount) {
  const ClaimRules& c = config_.claims;
  const Room& r = *p.room;
  Vec3 to;
  const bool placed = PlaceOf(r, viewId, &to);
  bool dealt = false;
  for (const ClaimRules::Blow& b : c.blows) {
    if (b.damage != amount) continue;
    dealt = true;
    if (!placed) return "";
    for (const auto& [id, at] : r.creatures)
      if (Distance(at, to) <= b.reach + c.slack) return "";
  }
  if (!dealt) return "deals " + std::to_string(amount) + ", which no monster's blow deals";
  return "strikes a blow of " + std::to_string(amount) + " with no monster in its reach";
}

std::string RoomServer::PartClaim(Peer& p, Member& me, bool flag) {
  const ClaimRules& c = config_.claims;
  for (const ClaimRules::Part& part : c.parts) {
    if (part.flag != flag) continue;
    if (!HoldsOrLetGo(me, part.held)) return "brings a part its player does not carry";
    Vec3 at;
    if (!AvatarPlace(*p.room, p.actor, &at)) return "brings a part without an avatar";
    if (ApartOnGround(at, c.partPlace) > c.partReach + c.slack)
      return "brings a part from " + Metres(ApartOnGround(at, c.partPlace)) +
             " away from where it goes";
  }
  return "";
}

std::string RoomServer::EndingClaim(Peer& p, int32_t ending) {
  const ClaimRules& c = config_.claims;
  const Room& r = *p.room;
  const std::string asked = "asks for ending " + std::to_string(ending);
  for (const ClaimRules::Ending& e : c.endings) {
    if (ending < e.first || ending > e.last) continue;
    switch (e.needs) {
      case ClaimRules::Ending::Needs::Parts:
        for (std::size_t i = 0; i < c.parts.size(); ++i)
          if ((i < r.partsBrought.size() ? r.partsBrought[i] : 0) < c.parts[i].needed)
            return asked + " before every part was brought";
        return "";
      case ClaimRules::Ending::Needs::HolderAt:
        for (const Member& m : r.members) {
          Vec3 at;
          if (HoldsOrLetGo(m, c.holderHeld) && AvatarPlace(r, m.actor, &at) &&
              ApartOnGround(at, c.holderPlace) <= c.holderReach + c.slack)
            return "";
        }
        return asked + " while nobody carries its item at its place";
      case ClaimRules::Ending::Needs::NobodyAble:
        if (!IsMaster(p)) return asked + ", which only the master sends";
        if (NobodyAble(r) || (r.nobodyAbleAt >= 0 && now_ - r.nobodyAbleAt <= c.ableGraceSeconds))
          return "";
        return asked + " while a player can still act";
    }
  }
  return "";
}

void RoomServer::NoteClaims(Peer& p, int32_t viewId, const std::string& method,
                            const Values& args) {
  const ClaimRules& c = config_.claims;
  Member* me = c.on ? MemberOf(p) : nullptr;
  if (!me) return;
  if (method == c.holdCall) {
    auto it = p.room->objects.find(viewId);
    const int32_t* kind = IntArg(args);
    if (!kind || it == p.room->objects.end() || it->second.creator != p.actor ||
        it->second.templateName != c.avatarTemplate || *kind == me->held)
      return;
    if (me->held >= 0) {
      me->released = me->held;
      me->releasedAt = now_;
    }
    me->held = *kind;
  } else if (method == c.partCall) {
    const auto* flag = args.size() == 1 ? std::get_if<bool>(&args[0]) : nullptr;
    for (std::size_t i = 0; flag && i < c.parts.size(); ++i) {
      if (c.parts[i].flag != *flag) continue;
      // The part is used up: it counts once, however its carrier's calls come.
      if (me->held == c.parts[i].held)
        me->held = -1;
      else
        me->released = -1;
      if (p.room->partsBrought.size() < c.parts.size()) p.room->partsBrought.resize(c.parts.size());
      ++p.room->partsBrought[i];
    }
  }
}

void RoomServer::NoteCreature(Room& r, const SyncEntry& e) {
  if (!config_.claims.on) return;
  if (r.creatures.size() < config_.claims.maxCreatures || r.creatures.count(e.viewId))
    r.creatures[e.viewId] = e.position;
}

void RoomServer::NoteStates(Room& r, const Properties& changed) {
  if (config_.claims.on && changed.count(config_.claims.stateProperty) && NobodyAble(r))
    r.nobodyAbleAt = now_;
}

bool RoomServer::AvatarPlace(const Room& r, int32_t actor, Vec3* at) const {
  for (auto it = r.objects.lower_bound(actor * kIdsPerActor);
       it != r.objects.end() && ActorOfViewId(it->first) == actor; ++it)
    if (it->second.templateName == config_.claims.avatarTemplate) {
      *at = it->second.position;
      return true;
    }
  return false;
}

bool RoomServer::PlaceOf(const Room& r, int32_t viewId, Vec3* at) const {
  if (IsSceneViewId(viewId)) {
    auto it = r.creatures.find(viewId);
    if (it == r.creatures.end()) return false;
    *at = it->second;
    return true;
  }
  auto it = r.objects.find(viewId);
  if (it == r.objects.end()) return false;
  *at = it->second.position;
  return true;
}

bool RoomServer::CanAct(const Member& m) const {
  auto it = m.properties.find(config_.claims.stateProperty);
  if (it == m.properties.end()) return true;
  const int32_t* v = std::get_if<int32_t>(&it->second);
  return !v || *v == config_.claims.ableState;
}

bool RoomServer::NobodyAble(const Room& r) const {
  for (const Member& m : r.members)
    if (CanAct(m)) return false;
  return true;
}

bool RoomServer::HoldsOrLetGo(const Member& m, int32_t kind) const {
  return kind >= 0 && (m.held == kind || (m.released == kind && m.releasedAt >= 0 &&
                                          now_ - m.releasedAt <= config_.claims.releaseSeconds));
}

}  // namespace sb::server
