// The monsters' bodies: a rig of named joints per kind, each kind with a silhouette and colours
// of its own, so that a player tells them apart at a distance.
#pragma once

#include "platform/core.h"
#include "platform/render.h"

namespace sb {

// Which body a monster wears. Every kind has a joint "Body" on the ground (a fall turns it, so
// the body tips over its feet) and below it the humanoid joints "Hips", "Spine", "Head",
// "LeftUpperArm", "LeftLowerArm", "RightUpperArm", "RightLowerArm", "LeftUpperLeg",
// "LeftLowerLeg", "RightUpperLeg", "RightLowerLeg" (paths from the rig's root, e.g.
// "Body/Hips/Spine/Head"), so one set of clips moves them all; each joint's child "<name>Mesh"
// draws the part, and extra parts (eyes, horn, claws, hump) hang below the joints.
enum class MonsterKind {
  SmallMutant,  // small, hunched, a big head with red eyes, long arms; sickly green
  RinoMonster,  // heavy and broad, head low with a pale horn; dark brown
  SxiEyes,      // man-sized and gaunt, six glowing yellow eyes; near black
  Vladimir,     // very tall and thin, long arms; deep red
};

// Builds the rig of `kind` below `root`.
void BuildMonsterRig(World& world, GameObject& root, MonsterKind kind);

// Builds its object's rig when it wakes (unless one is there), so that the animator finds its
// joints.
class MonsterRig : public Component {
 public:
  MonsterKind kind = MonsterKind::SxiEyes;
  void Awake() override;
};

}  // namespace sb
