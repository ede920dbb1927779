/*
 * Binds the names used in scene and template data to C++ types and members, builds a set of named
 * assets in code, and adds one object template. The parts meet through strings: the cone template
 * fetches its mesh under the name that AddObjectiveAssets stores it by. That lookup happens when
 * the template runs, so the assets have to be added by then, not before the template is
 * registered.
 */
#include "world/objectives_register.h"

#include <string>
#include <utility>

#include "net/messages.h"
#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/data.h"
#include "platform/render.h"
#include "player/player_setup.h"
#include "world/compass.h"
#include "world/cone_collider.h"
#include "world/debug_aids.h"
#include "world/flashlight.h"
#include "world/gora.h"
#include "world/look.h"
#include "world/objectives.h"
#include "world/sway.h"

namespace sb {

// The strings are what data refers to, independent of the C++ names: renaming a member is harmless
// while its string stays, and changing a string breaks the data that uses it.
void RegisterObjectiveTypes(TypeRegistry& types) {
  types.Register<CarParts>("CarParts")
      .Required("wheels", &CarParts::wheels)
      .Field("lastWheel", &CarParts::lastWheel)
      .Field("gasoline", &CarParts::gasoline);
  types.Register<Door>("Door").Required("_anim", &Door::_anim).Field("locked", &Door::locked);
  types.Register<EscapePlace>("EscapePlace");
  types.Register<FlareGun>("FlareGun").Required("id", &FlareGun::id);
  types.Register<ShootFlareHere>("ShootFlareHere");
  types.Register<NoteSay>("NoteSay").Required("note", &NoteSay::note);
  types.Register<Gora>("Gora");

  types.Register<Compass>("Compass")
      .Required("numberOfPixelsNorthToNorth", &Compass::numberOfPixelsNorthToNorth)
      .Required("target", &Compass::target);
  types.Register<ConeCollider>("ConeCollider")
      .Field("m_angle", &ConeCollider::m_angle)
      .Field("m_distance", &ConeCollider::m_distance)
      .Field("m_isTrigger", &ConeCollider::m_isTrigger)
      .Field("m_isFixScale", &ConeCollider::m_isFixScale);
  // Registered without fields, since both members are steps read from the mouse and nothing for
  // data to set.
  types.Register<CameraRotate>("CameraRotate");
  types.Register<ThirdPersonCamera>("ThirdPersonCamera")
      .Required("lookAt", &ThirdPersonCamera::lookAt)
      .Field("distance", &ThirdPersonCamera::distance)
      .Field("currentX", &ThirdPersonCamera::currentX)
      .Field("currentY", &ThirdPersonCamera::currentY);
  types.Register<SwingObject>("SwingObject")
      .Field("max", &SwingObject::max)
      .Field("count", &SwingObject::count);
  // moveOnX, moveOnY and newGunPosition are left out because swayc::Update computes them afresh
  // before using them.
  types.Register<swayc>("swayc")
      .Field("moveAmount", &swayc::moveAmount)
      .Field("moveSpeed", &swayc::moveSpeed)
      .Required("gun", &swayc::gun)
      .Required("defaultPosition", &swayc::defaultPosition)
      .Field("reloadHint", &swayc::reloadHint);
  using F = Flashlight_PRO;
  types.Register<F>("Flashlight_PRO")
      .Required("Lights", &F::Lights)
      .Field("switch_sound", &F::switch_sound)
      .Field("dust_particles", &F::dust_particles)
      .Field("spotlight", &F::spotlight)
      .Field("ambient_mat_color", &F::ambient_mat_color)
      .Field("is_enabled", &F::is_enabled);
  RegisterScriptType<swayc>("swayc");
  RegisterScriptType<Flashlight_PRO>("Flashlight_PRO");

  types.Register<InCheck>("InCheck");
  types.Register<ColliderTest>("ColliderTest");
  types.Register<THC6_ctrl>("THC6_ctrl")
      .Field("speed", &THC6_ctrl::speed)
      .Field("runSpeed", &THC6_ctrl::runSpeed)
      .Field("turnSpeed", &THC6_ctrl::turnSpeed)
      .Field("gravity", &THC6_ctrl::gravity);
  types.Register<IgnoreUiRaycastWhenInactive>("IgnoreUiRaycastWhenInactive");
  types.Register<DebugAidsSwitch>("DebugAidsSwitch").Required("aids", &DebugAidsSwitch::aids);
}

namespace {

std::shared_ptr<const AnimatorController> DoorController() {
  auto c = std::make_shared<AnimatorController>();
  c->name = "CabinDoor";
  c->params.push_back({"unlocked", ParamType::Bool});
  // This clip has no tracks, so it moves nothing and only gives the Shut state something to play.
  auto shut = std::make_shared<AnimationClip>();
  shut->name = "DoorShut";
  shut->loop = true;
  auto open = std::make_shared<AnimationClip>();
  open->name = "DoorOpen";
  // The length equals the time of the last key below, so the panel reaches its full 100 degrees
  // just as the clip ends.
  open->length = 1.5f;
  // The panel swings inwards about its hinge (its left edge) and stays open.
  open->tracks.push_back({"Door", {{0.0f, {0, 0, 0}}, {1.5f, {0, 100, 0}}}});
  c->clips[shut->name] = shut;
  c->clips[open->name] = open;
  c->states.push_back({.name = "Shut", .clip = "DoorShut"});
  c->states.push_back({.name = "Open", .clip = "DoorOpen"});
  // The only transition: clearing "unlocked" later does not lead back to Shut. With duration 0 the
  // states switch without a blend, and the 1.5 second swing comes from the clip itself.
  c->transitions.push_back(
      {.from = "Shut", .to = "Open", .conditions = {{"unlocked", CondOp::If, 0}}, .duration = 0});
  return c;
}

// A band of tick marks with a tall one every 45 degrees; the letters stand on it as text.
Texture CompassStrip(int width, int height) {
  Texture t;
  t.name = "CompassStrip";
  t.width = width;
  t.height = height;
  // The cast comes first so that the whole product is computed as std::size_t rather than int.
  t.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  for (int x = 0; x < width; ++x) {
    // `width` must be at least 16, or this divides by zero. It should be a multiple of 16 to keep
    // the ticks evenly spaced.
    const int step = x % (width / 16);
    const bool major = x % (width / 8) == 0;
    // At height 16 a tall tick fills all 16 rows and a short one the last 8, rows 8 to 15.
    const int tick = step == 0 ? (major ? height : height / 2) : 0;
    for (int y = 0; y < height; ++y) {
      uint8_t* p = &t.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      const bool mark = tick > 0 && y >= height - tick;
      const bool base = y >= height - 2;
      p[0] = p[1] = p[2] = 235;
      // The colour is the same everywhere and only the alpha tells marks from background. The
      // condition groups as (mark || base), so the two base rows are strong even between ticks.
      p[3] = mark || base ? 230 : 60;
    }
  }
  return t;
}

// The three boxes are appended into one mesh, so a single renderer can draw the whole bird.
Mesh Crow() {
  const Color black{0.08f, 0.08f, 0.1f, 1};
  Mesh m = procedural::Box({0.18f, 0.16f, 0.5f}, black);
  m.Append(procedural::Box({1.1f, 0.03f, 0.22f}, black), {0, 0.05f, 0.02f});
  m.Append(procedural::Box({0.1f, 0.08f, 0.14f}, {0.3f, 0.28f, 0.2f, 1}), {0, 0.02f, 0.3f});
  return m;
}

}  // namespace

void AddObjectiveAssets(Assets& assets) {
  assets.Add<AnimatorController>("CabinDoor", DoorController());
  assets.Add<Mesh>("ConeCollider", std::make_shared<const Mesh>(UnitCone(12)));
  // 512 pixels give a tick every 32 and a tall one every 64. The next tick after 480 would fall at
  // 512, so the strip repeats without a seam.
  assets.Add<Texture>("CompassStrip", std::make_shared<const Texture>(CompassStrip(512, 16)));
  assets.Add<Mesh>("Crow", std::make_shared<const Mesh>(Crow()));
  assets.Add<AudioClip>("FlashlightClick", synth::Tone(2400, 0.04, 0.3f));
}

void AddObjectiveTemplates(Content& content, std::shared_ptr<const Assets> assets) {
  // The captured shared_ptr keeps the assets alive as long as the template exists. The explicit
  // GameObject& return type is needed, since a deduced one would drop the reference and return by
  // value.
  content.templates[std::string(msg::ConeColliderTemplate)] = [assets](World& w) -> GameObject& {
    GameObject& o = w.CreateObject("ConeCollider");
    o.AddComponent<MeshRenderer>().mesh = assets->Get<Mesh>("ConeCollider");
    return o;
  };
}

}  // namespace sb
