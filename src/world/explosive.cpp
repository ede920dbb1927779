/*
 * Turns a press of the fire button into a thrown tank: a networked copy appears at the main camera
 * and gets a force along the view, then the held tank is hidden and the player's hands are reset.
 */
#include "world/explosive.h"

#include "net/game_hub.h"
#include "platform/input.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "player/use_objects.h"

namespace sb {

void Explosive::Update() {
  if (Input::Of(world()).GetButtonDown("Fire1")) Fire();
}

void Explosive::Fire() {
  Camera* cam = Camera::main(world());
  Network* net = Network::Get(world());
  // Without a camera or network nothing has changed yet, so the tank stays in hand.
  if (!cam || !net) return;
  Vec3 forward = cam->transform().forward();
  if (GameObject* tank = net->Instantiate(propaneThrowable, cam->transform().position(), Quat{}))
    if (Rigidbody* rb = tank->GetComponent<Rigidbody>()) rb->AddForce(forward * throwForce);
  gameObject().SetActive(false);
  GameHub* hub = GameHub::instance(world());
  GameObject* own = hub ? hub->ourPlayer.get() : nullptr;
  if (UseObjects* use = own ? own->GetComponentInChildren<UseObjects>(true) : nullptr) use->Reset();
}

}  // namespace sb
