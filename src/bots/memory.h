// What a bot remembers of the match beyond this moment's view: the items it has seen and where,
// the places it has searched, and what the message line told it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bots/sight.h"
#include "platform/core.h"

namespace sb::bots {

struct KnownItem {
  Ref<GameObject> object;
  int kind = 0;
  Vec3 position;
  double seenAt = 0;
};

// Fed with each look around; it forgets an item once the bot stands near where it lay, sees
// that spot and the item is not there (someone took it), and a search point once it or a
// team-mate stood near it.
class Memory {
 public:
  struct Settings {
    float searchedWithin = 7.0f;  // metres from a search point that count as having looked
    float gridSpacing = 45.0f;    // metres between the search points in the open
    float gridExtent = 115.0f;    // the open valley within this of its middle
  };
  Memory() = default;
  explicit Memory(Settings s) : settings_(s) {}

  // The places to search: the buildings first, in an order drawn with `rng`, then the open
  // valley on a grid; `onGround` moves a point to where one can stand (false: leave it out).
  template <class G, class F>
  void PlanSearch(const Sight& s, G& rng, F&& onGround);
  bool searchPlanned() const { return planned_; }

  void Update(World& world, const Sight& s, double now);

  const std::map<uint64_t, KnownItem>& items() const { return items_; }
  void Forget(uint64_t id) { items_.erase(id); }
  // The next place to look: the first unsearched building, else the nearest unsearched point
  // of the open valley; false once everything was searched (it then starts over).
  // For a building, `front` is the step before its doorway (else the place itself).
  bool NextSearch(Vec3 from, Vec3& where, Vec3& front);
  // Marks a place as searched (reached, or found blocked).
  void Searched(Vec3 where);
  // Starts searching a building again (its door was opened, what lies inside is in view now).
  void SearchAgain(Vec3 near);
  const std::vector<std::string>& heard() const { return heard_; }

 private:
  struct Place {
    Vec3 at;
    bool building = false;
    bool searched = false;
    Vec3 front;  // a building's: the step before its doorway
  };
  Settings settings_;
  bool planned_ = false;
  std::map<uint64_t, KnownItem> items_;
  std::vector<Place> places_;
  std::vector<std::string> heard_;
  std::string lastHeard_;
};

template <class G, class F>
void Memory::PlanSearch(const Sight& s, G& rng, F&& onGround) {
  places_.clear();
  std::vector<Sight::Doorway> buildings = s.buildings;
  std::shuffle(buildings.begin(), buildings.end(), rng);
  for (const Sight::Doorway& b : buildings) places_.push_back({b.inside, true, false, b.front});
  const float e = settings_.gridExtent, step = settings_.gridSpacing;
  for (float x = -e; x <= e + 0.01f; x += step)
    for (float z = -e; z <= e + 0.01f; z += step) {
      Vec3 p{x, s.pose.position.y, z};
      if (onGround(p)) places_.push_back({p, false, false, p});
    }
  planned_ = true;
}

}  // namespace sb::bots
