// A wind that blows the particles of the world while its object is active (the blizzard's gale).
#pragma once

#include <vector>

#include "platform/core.h"
#include "platform/render.h"

namespace sb {

// When it is switched on it adds `wind` (m/s) to the drift of every active particle system of
// the world: falling snow, breath, flames and smoke; switched off it takes back exactly what it
// added, from those still there. Systems that appear while it blows keep their own drift.
class WindZone : public Component {
 public:
  Vec3 wind{7, -0.5f, 2};

  void OnEnable() override;
  void OnDisable() override;

  // The systems it is pushing now.
  std::size_t pushing() const { return pushed_.size(); }

 private:
  std::vector<Ref<ParticleSystem>> pushed_;
  Vec3 added_{};
};

}  // namespace sb
