// Cosmetics: the menu screen where a player picks a hat and a facial object on a preview model,
// and the avatar's copy of the choice that every client of the match shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core.h"

namespace sb {

// A cosmetic list is indexed from 1; entry 0 (usually empty) stands for "none" and is never
// shown. An index at or beyond the list's end, or below 0, shows nothing either: indices come
// from stored preferences and from the network.

// The cosmetics screen: shows the preview model while enabled and stores the choices.
class HatsUI : public Component {
 public:
  Ref<GameObject> player;                   // the preview model; set in the scene
  std::vector<Ref<GameObject>> hats;        // on the preview model; set in the scene
  std::vector<Ref<GameObject>> facialObjs;  // on the preview model; set in the scene

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;  // shows the stored choices

  // Bound to the screen's choice buttons (0 takes the item off). Stores the index as given.
  void ApplyHat(int32_t id);
  void ApplyFacial(int32_t id);
};

// On the avatar: the owner's copy tells every client its stored choice once, when it starts;
// each copy shows what it is told. The calls are not kept for clients that join later, so a
// late joiner sees none of the cosmetics chosen before it came.
class HatsController : public Component {
 public:
  std::vector<Ref<GameObject>> hats;        // in the preview's order; set in the template
  std::vector<Ref<GameObject>> facialObjs;  // in the preview's order; set in the template

  void Awake() override;
  void Start() override;
  // The remote call: type 0 shows hat `id`, type 1 facial object `id`; index 0 and any other
  // type show nothing, and nothing is ever hidden here.
  void SyncCustomVisualObjects(int32_t type, int32_t id);
};

// Moves its object under a bone of a rig when it starts, keeping its local placement, so that
// what it carries (the avatar's cosmetics) follows the bone (the head) as it turns. The rig's
// bones are built when the rig wakes, after the template's references were resolved.
class BoneMount : public Component {
 public:
  Ref<Transform> rig;  // the rig's root; set in the template
  std::string bone;    // a path below it, such as "Hips/Spine/Head"; set in the template
  void Start() override;
};

// Shows entry `id` of `list` when it names one; false otherwise (index 0 quietly, a bad index
// with one error line naming `what`).
bool ShowCosmetic(World& world, const std::vector<Ref<GameObject>>& list, int32_t id,
                  std::string_view what);

}  // namespace sb
