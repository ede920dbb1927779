// The monsters' bodies: the kind's rig from the one rig builder (procedural::Rig), standing on a
// ground joint "Body" that a fall turns, so that the body tips over its feet.
#pragma once

#include "platform/core.h"
#include "platform/render.h"

namespace sb {

// Builds its object's rig when it wakes (unless one is there), so that the animator finds its
// joints: "Body" at the object's origin and below it the humanoid joints (paths from the object,
// e.g. "Body/Hips/Spine/Head"), so one set of clips moves every kind.
class MonsterRig : public Component {
 public:
  procedural::RigKind kind = procedural::RigKind::SxiEyes;
  Color color{0.18f, 0.14f, 0.22f, 1};  // the skin; the template gives each kind its own
  void Awake() override;
};

}  // namespace sb
