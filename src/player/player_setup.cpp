#include "player/player_setup.h"

#include <map>

#include "net/game_hub.h"
#include "net/messages.h"
#include "platform/audio.h"
#include "platform/input.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/voice.h"
#include "player/player_animator.h"

namespace sb {

namespace {
std::map<std::string, ScriptFinder, std::less<>>& ScriptTypes() {
  static std::map<std::string, ScriptFinder, std::less<>> types;
  return types;
}
}  // namespace

void RegisterScriptType(const std::string& name, ScriptFinder find) {
  ScriptTypes()[name] = find;
}

template <>
std::string detail::Read<ScriptRef>(ScriptRef& out, const Data& d, Resolver& r) {
  const Data* object = d.Get("object");
  const Data* type = d.Get("type");
  if (!d.asMap() || d.asMap()->size() != 2 || !object || !object->asString() || !type ||
      !type->asString())
    return "expected {\"object\": path, \"type\": component type}";
  auto it = ScriptTypes().find(*type->asString());
  if (it == ScriptTypes().end()) return "'" + *type->asString() + "' is no owner-only script type";
  GameObject* o = r.Object(*object->asString());
  if (!o) return "no object at '" + *object->asString() + "'";
  out.component = it->second(*o);
  if (!out.component)
    return "the object at '" + *object->asString() + "' has no " + *type->asString();
  return "";
}

void PlayerSEtup::Awake() {
  HandleMessage(msg::SyncBody, &PlayerSEtup::SyncBody);
  HandleMessage(msg::PlayAnim, &PlayerSEtup::PlayAnim);
  HandleMessage(msg::AnimStateChanged, &PlayerSEtup::AnimStateChanged);
  HandleMessage(msg::ChangeEquipment, &PlayerSEtup::ChangeEquipment);
  HandleMessage(msg::FireParticle, &PlayerSEtup::FireParticle);
}

void PlayerSEtup::Enable() {
  if (camObj) camObj->SetActive(true);
  for (const ScriptRef& s : scripts)
    if (Component* c = s) c->SetEnabled(true);
}

void PlayerSEtup::Disable() {
  GameHub* hub = GameHub::instance(world());
  VoicePlayback* voice = gameObject().GetComponentInChildren<VoicePlayback>(true);
  if (!hub)
    world().log().Error("PlayerSEtup on '" + gameObject().name() + "': no game hub");
  else if (!voice)
    world().log().Error("PlayerSEtup on '" + gameObject().name() + "': no voice playback");
  else
    voice->voiceChatVolume = hub->voiceChatVolume;
  // A mirror must never act for the local player, even when the set-up above is incomplete.
  if (camObj) camObj->SetActive(false);
  for (const ScriptRef& s : scripts)
    if (Component* c = s) c->SetEnabled(false);
  for (const Ref<GameObject>& p : particles)
    if (p) p->SetActive(false);
}

void PlayerSEtup::Start() {
  pv = GetComponent<NetworkIdentity>();
  if (!pv || !pv->IsMine()) {
    if (!pv)
      world().log().Error("PlayerSEtup on '" + gameObject().name() + "': no network identity");
    Disable();
    return;
  }
  GameObject* start = world().Find(msg::GameStartPoint);
  if (!start) {
    world().log().Error("PlayerSEtup on '" + gameObject().name() + "': no 'GameStartPoint'");
    return;
  }
  // An avatar the room kept for a reloaded page stays where the room last saw it.
  if (!pv->restored) {
    Vec3 s = start->transform().position();
    int dx = world().random().Range(-2, 2);
    int dz = world().random().Range(-2, 2);
    transform().SetPosition({s.x + dx, s.y, s.z + dz});
  }
  // The capsule is where the transform says before the first move.
  if (Physics::Installed(world())) Physics::SyncTransforms(world());

  Camera* main = Camera::main(world());
  if (!gunObjects || !main) {
    world().log().Error("PlayerSEtup on '" + gameObject().name() + "': no " +
                        (gunObjects ? "main camera" : "gunObjects"));
    return;
  }
  gunObjects->transform().SetParent(&main->transform(), true);
  gunObjects->transform().SetLocalPosition({0.04f, -1.35f, -0.25f});
  // The owner looks out from inside the avatar's head: its own body, and the held models in its
  // hands, are drawn on every other client's screen but not on its own, where they would fill
  // the view (the owner sees the first-person models instead).
  if (auto* body = gameObject().GetComponentInChildren<PlayerAnimator>(true))
    for (MeshRenderer* r : body->gameObject().GetComponentsInChildren<MeshRenderer>(true))
      r->SetEnabled(false);
  Enable();
}

void PlayerSEtup::SyncBody(Vec3 point) {
  NetworkIdentity* id = pv ? pv.get() : GetComponent<NetworkIdentity>();  // a call before Start
  if (!id || id->IsMine()) return;
  if (!playerAnim) return;
  if (auto* a = playerAnim->GetComponent<PlayerAnimator>()) a->lookingPos = point;
}

void PlayerSEtup::PlayAnim(std::string state) {
  if (playerAnim) playerAnim->Play(state);
}

void PlayerSEtup::AnimStateChanged(int32_t id, int32_t value) {
  PlayerAnimator* anim = playerAnim ? playerAnim->GetComponent<PlayerAnimator>() : nullptr;
  switch (static_cast<msg::AnimPart>(id)) {
    case msg::AnimPart::Forward:
      if (anim) anim->ChangeY(static_cast<float>(value));
      break;
    case msg::AnimPart::Sideways:
      if (anim) anim->ChangeX(static_cast<float>(value));
      break;
    case msg::AnimPart::Jacket:  // the owner's body temperature hears the same call
      if (!kofta.empty() && kofta[0]) kofta[0]->SetActive(value >= 1);
      break;
    case msg::AnimPart::Down:
      if (playerAnim) playerAnim->SetBool("Down", value != 0);
      break;
    default:  // a part from the network that this version does not know
      break;
  }
}

void PlayerSEtup::ChangeEquipment(int32_t id) {
  if (!playerAnim) return;
  if (auto* a = playerAnim->GetComponent<PlayerAnimator>()) a->ChangeEquipment(id);
}

void PlayerSEtup::FireParticle(int32_t id) {
  if (id < 0 || static_cast<std::size_t>(id) >= gunParticles.size() || !gunParticles[id]) return;
  GameObject& fx = *gunParticles[id];  // checked above
  if (auto* ps = fx.GetComponent<ParticleSystem>()) ps->Play();
  if (auto* as = fx.GetComponent<AudioSource>()) as->Play();
}

void PlayerMove::Update() {
  Input& input = Input::Of(world());
  mouseY = input.GetAxis("Mouse X");
  transform().Rotate({0, mouseY, 0});
  float step = 0.3f * 60.0f * world().time().deltaTime();
  Transform& t = transform();
  if (input.GetKey(KeyCode::W))
    t.Translate(t.forward() * step);
  else if (input.GetKey(KeyCode::S))
    t.Translate(t.forward() * -step);
  if (input.GetKey(KeyCode::A))
    t.Translate(t.right() * -step);
  else if (input.GetKey(KeyCode::D))
    t.Translate(t.right() * step);
}

}  // namespace sb
