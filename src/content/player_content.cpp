#include "content/player_content.h"

#include <stdexcept>
#include <string>

#include "content/animator_data.h"
#include "content/cosmetic_meshes.h"
#include "content/hazard_content.h"
#include "frontend/register.h"
#include "monsters/register.h"
#include "net/messages.h"
#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/ui.h"
#include "platform/voice.h"
#include "player/register.h"
#include "world/hazard_register.h"
#include "world/objectives_register.h"
#include "world/register.h"

namespace sb {

void AvatarRig::Awake() {
  if (!transform().Find("Hips")) procedural::BuildRig(world(), gameObject(), kind, color);
}

void RegisterAvatarTypes(TypeRegistry& types) {
  RegisterPhysicsTypes(types);
  RegisterNetworkTypes(types);
  RegisterAudioTypes(types);
  RegisterRenderTypes(types);
  RegisterPlayerTypes(types);
  RegisterWorldTypes(types);
  RegisterMonsterTypes(types);    // the camera's shake receiver
  RegisterObjectiveTypes(types);  // the flashlight, the weapon sway, the compass, the view cone
  RegisterHazardTypes(types);     // flares, the propane tanks, the push of an explosion
  if (!types.Find("Canvas")) RegisterUiTypes(types);  // the compass strip on the owner's screen
  if (!types.Find("Animator"))
    types.Register<Animator>("Animator")
        .Field("controller", &Animator::controller)
        .Field("speed", &Animator::speed)
        .Field("headBone", &Animator::headBone)
        .Field("leftHandBone", &Animator::leftHandBone)
        .Field("rightHandBone", &Animator::rightHandBone);
  if (!types.Find("VoicePlayback"))
    types.Register<VoicePlayback>("VoicePlayback")
        .Field("voiceChatVolume", &VoicePlayback::voiceChatVolume)
        .Field("playDelayMs", &VoicePlayback::playDelayMs);
  RegisterFrontendTypes(types);  // the avatar's cosmetics
  types.Register<AvatarRig>("AvatarRig")
      .Field("color", &AvatarRig::color)
      .Field("kind", &AvatarRig::kind);
}

namespace {

// A pistol in two parts, a steel slide over a brown grip. In the hand it is seen from behind,
// mostly out of the sun, so its colours stay light enough to read against the dusk snow.
Mesh Pistol() {
  Mesh m = procedural::Box({0.05f, 0.05f, 0.22f}, Color{0.42f, 0.43f, 0.47f, 1});
  m.Append(procedural::Box({0.044f, 0.1f, 0.055f}, Color{0.42f, 0.26f, 0.16f, 1}),
           {0, -0.065f, -0.07f}, Quat::Euler(-12, 0, 0));
  m.Append(procedural::Box({0.016f, 0.016f, 0.03f}, Color{0.2f, 0.2f, 0.22f, 1}),
           {0, 0.006f, 0.12f});
  return m;
}

}  // namespace

void AddPlayerAssets(Assets& assets) {
  for (const char* file : {"player_animator.json", "first_person_view.json"}) {
    std::string error;
    auto controller = ParseAnimatorController(PlayerContentFile(file), error);
    if (!controller) throw std::runtime_error(std::string(file) + ": " + error);
    std::string name = controller->name;
    assets.Add<AnimatorController>(name, controller);
  }
  for (int i = 0; i < 4; ++i)
    assets.Add<AudioClip>("Footstep" + std::to_string(i), synth::Footstep(100 + i));
  assets.Add<AudioClip>("Jump", synth::Footstep(200));
  assets.Add<AudioClip>("Land", synth::Footstep(201));
  assets.Add<AudioClip>("Shot", synth::Shot());
  assets.Add<AudioClip>("FlareShot", synth::Tone(220, 0.3, 0.5f));
  assets.Add<AudioClip>("DryFire", synth::Tone(1800, 0.12, 0.3f));
  assets.Add<AudioClip>("FlashlightClick", synth::Tone(2400, 0.04, 0.3f));
  AddWorldAssets(assets);  // the frost overlay's images, and the weather's and valley's sounds

  auto mesh = [&](const char* name, Mesh m) {
    assets.Add<Mesh>(name, std::make_shared<const Mesh>(std::move(m)));
  };
  using namespace procedural;
  mesh("Jacket", Box({0.44f, 0.6f, 0.28f}, Color{0.75f, 0.1f, 0.1f, 1}));
  mesh("HeldPistol", Pistol());
  mesh("HeldLongGun", Box({0.06f, 0.1f, 0.9f}, Color{0.3f, 0.2f, 0.12f, 1}));
  mesh("HeldKit", Box({0.3f, 0.2f, 0.1f}, Color{0.9f, 0.9f, 0.9f, 1}));
  mesh("HeldWheel", Cylinder(0.32f, 0.2f, 16, Color{0.08f, 0.08f, 0.08f, 1}));
  mesh("HeldKey", Box({0.02f, 0.02f, 0.08f}, Color{0.85f, 0.7f, 0.2f, 1}));
  mesh("HeldBox", Box({0.2f, 0.12f, 0.12f}, Color{0.3f, 0.35f, 0.2f, 1}));
  mesh("HeldCan", Cylinder(0.12f, 0.4f, 12, Color{0.8f, 0.15f, 0.1f, 1}));
  AddCosmeticMeshes(assets);
  AddObjectiveAssets(assets);  // the compass strip and the cone, the door, the flashlight's click
  AddHazardAssets(assets);     // the view volume, the flare's and the explosion's
}

void AddPlayerTemplate(Content& content, std::shared_ptr<const TypeRegistry> types,
                       std::shared_ptr<const Assets> assets) {
  content.templates[std::string(msg::PlayerTemplate)] =
      TemplateFromData(PlayerContentFile("player.json"), types, assets);
  AddObjectiveTemplates(content, assets);  // the cone its view volume is made from
  AddHazardTemplates(content, std::move(types), std::move(assets));  // what the avatar fires
}

std::shared_ptr<Content> PlayerContent() {
  auto types = std::make_shared<TypeRegistry>();
  RegisterAvatarTypes(*types);
  auto assets = std::make_shared<Assets>();
  AddPlayerAssets(*assets);
  auto content = std::make_shared<Content>();
  AddPlayerTemplate(*content, types, assets);
  return content;
}

}  // namespace sb
