/*
 * Moves the object to the ears' position plus the offset, searching again each frame so that a
 * change of listener or main camera is followed.
 */
#include "world/follow_listener.h"

#include "platform/audio.h"
#include "platform/render.h"

namespace sb {

void FollowListener::LateUpdate() {
  Transform* ears = nullptr;
  for (AudioListener* l : world().FindObjectsOfType<AudioListener>())
    if (l->enabled()) {
      ears = &l->transform();
      break;
    }
  if (!ears)
    if (Camera* c = Camera::main(world())) ears = &c->transform();
  if (ears) transform().SetPosition(ears->position() + offset);
}

}  // namespace sb
