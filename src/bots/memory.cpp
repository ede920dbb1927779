#include "bots/memory.h"

#include <algorithm>
#include <limits>

namespace sb::bots {

void Memory::Update(World& world, const Sight& s, double now) {
  if (!s.playing) return;
  for (const SeenItem& seen : s.items)
    items_[seen.object.id()] = {seen.object, seen.kind, seen.position, now};
  // Items that were here and are no longer: gone from where they lay, in plain view.
  for (auto it = items_.begin(); it != items_.end();) {
    const KnownItem& k = it->second;
    const bool unseen = k.seenAt < now;  // not among this look's items
    bool gone = !k.object;
    if (!gone && unseen && Distance(s.pose.eye, k.position) < 6.0f)
      gone =
          InLineOfSight(world, s.pose.eye, k.position + Vec3{0, 0.1f, 0}, s.avatar.get(), nullptr);
    it = gone ? items_.erase(it) : std::next(it);
  }
  // In the open, coming near enough is looking; a building is looked into from its doorway.
  for (Place& p : places_) {
    if (p.searched) continue;
    const float within = p.building ? 2.0f : settings_.searchedWithin;
    if (HorizontalDistance(s.pose.position, p.at) < within) p.searched = true;
    for (const SeenAvatar& m : s.mates)
      if (HorizontalDistance(m.position, p.at) < within) p.searched = true;
  }
  if (!s.notification.empty() && s.notification != lastHeard_) heard_.push_back(s.notification);
  lastHeard_ = s.notification;
}

bool Memory::NextSearch(Vec3 from, Vec3& where, Vec3& front) {
  for (int round = 0; round < 2; ++round) {
    for (const Place& p : places_)
      if (p.building && !p.searched) return where = p.at, front = p.front, true;
    const Place* best = nullptr;
    float bestD = std::numeric_limits<float>::max();
    for (const Place& p : places_)
      if (!p.searched && HorizontalDistance(from, p.at) < bestD)
        best = &p, bestD = HorizontalDistance(from, p.at);
    if (best) return where = best->at, front = best->front, true;
    for (Place& p : places_) p.searched = false;  // all searched: look again
  }
  return false;
}

void Memory::Searched(Vec3 where) {
  for (Place& p : places_)
    if (HorizontalDistance(p.at, where) < 1.0f) p.searched = true;
}

void Memory::SearchAgain(Vec3 near) {
  for (Place& p : places_)
    if (p.building && HorizontalDistance(p.at, near) < 8.0f) p.searched = false;
}

}  // namespace sb::bots
