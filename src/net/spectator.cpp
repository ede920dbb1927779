#include "net/spectator.h"

#include "net/messages.h"
#include "platform/input.h"
#include "platform/network.h"
#include "platform/physics.h"

namespace sb {

void CameraOrbit::Start() {
  Vec3 e = transform().eulerAngles();
  // The names cross over: x holds the turn about the vertical axis and y the tilt, matching
  // Quat::Euler(y, x, 0) in LateUpdate. Starting from the current angles avoids a jump.
  x = e.y;
  y = e.x;
  rigidbody = GetComponent<Rigidbody>();
  if (rigidbody) rigidbody->freezeRotation = true;
}

float CameraOrbit::ClampAngle(float angle, float min, float max) {
  if (angle < -360) angle += 360;
  if (angle > 360) angle -= 360;
  return std::clamp(angle, min, max);
}

void CameraOrbit::LateUpdate() {
  Transform* watched = target.get();
  if (!watched) return;
  Input& in = Input::Of(world());
  x += in.GetAxis("Mouse X") * xSpeed * distance * 0.02f;
  y -= in.GetAxis("Mouse Y") * ySpeed * 0.02f;
  y = ClampAngle(y, yMinLimit, yMaxLimit);
  // This feeds the next frame's horizontal step. With the defaults, one unit of Mouse X turns 120
  // * 5 * 0.02 = 12 degrees in the first followed frame and 36 once distance is 15.
  distance = distanceMax;
  Quat rotation = Quat::Euler(y, x, 0);
  transform().SetRotation(rotation);
  transform().SetPosition(rotation * Vec3{0, 0, -distance} + watched->position());
}

void Spectatorcamera::Awake() {
  HandleMessage(msg::local::Next, &Spectatorcamera::Next);
  HandleMessage(msg::local::PRevious, &Spectatorcamera::PRevious);
}

void Spectatorcamera::Enable() {
  if (nonSpectatorControls) nonSpectatorControls->SetActive(false);
  if (gameCanvas) gameCanvas->SetActive(false);
  if (spectatorCanvas) spectatorCanvas->SetActive(true);
  for (GameObject* o : world().FindGameObjectsWithTag(msg::TagPlayer))
    allSpectatorObjs.push_back(o);
  if (lobbyCam) lobbyCam->SetActive(false);
  if (camera) camera->SetActive(true);
  lastIndex = FirstTeamMate();
  UpdateText();
}

int Spectatorcamera::FirstTeamMate() const {
  for (std::size_t i = 0; i < allSpectatorObjs.size(); ++i)
    if (const GameObject* o = allSpectatorObjs[i].get())
      if (const auto* id = o->GetComponent<NetworkIdentity>(); id && !id->IsMine())
        return static_cast<int>(i);
  return 0;
}

void Spectatorcamera::UpdateText() {
  const int count = static_cast<int>(allSpectatorObjs.size());
  // A removed entry (its player left) falls back to the first one, once.
  if (lastIndex < 0 || lastIndex >= count || !allSpectatorObjs[lastIndex]) lastIndex = 0;
  GameObject* watched = count > 0 ? allSpectatorObjs[lastIndex].get() : nullptr;
  CameraOrbit* orbit = camera ? camera->GetComponent<CameraOrbit>() : nullptr;
  if (orbit) orbit->SetTarget(watched ? &watched->transform() : nullptr);
  if (_Text) _Text->text = watched ? LabelFor(*watched) : std::string();
}

std::string Spectatorcamera::LabelFor(const GameObject& watched) const {
  const NetworkIdentity* id = watched.GetComponent<NetworkIdentity>();
  const Network* net = Network::Get(world());
  if (id && net && id->creatorActor != 0)
    if (const Player* p = net->FindPlayer(id->creatorActor); p && !p->nickName.empty())
      return p->nickName;
  return watched.name();
}

void Spectatorcamera::Next() {
  const int last = static_cast<int>(allSpectatorObjs.size()) - 1;
  // With three entries, 2 wraps to 0. An empty list gives last = -1, which also lands on 0.
  lastIndex = lastIndex >= last ? 0 : lastIndex + 1;
  UpdateText();
}

void Spectatorcamera::PRevious() {
  const int count = static_cast<int>(allSpectatorObjs.size());
  lastIndex = lastIndex > 0 ? lastIndex - 1 : (count > 0 ? count - 1 : 0);
  UpdateText();
}

}  // namespace sb
