/*
 * Makes the assets and templates for flares, the launcher, the thrown tank and explosions. Shapes,
 * sounds and clips are computed in code, while the templates are parsed from embedded data files.
 * Call AddHazardAssets on the asset set before passing it to AddHazardTemplates, since the
 * templates are built against it.
 */
#include "content/hazard_content.h"

#include <cmath>
#include <string>

#include "net/messages.h"
#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/physics.h"
#include "platform/render.h"

namespace sb {

namespace {

// The eye at the apex, the far rectangle `depth` ahead (+Z) at the view's half angles.
CollisionMesh ViewPyramid(float verticalFov, float horizontalFov, float depth) {
  // Half angles give the half extents: 60 degrees high at depth 60 gives h = 60 * tan(30) = 34.6,
  // and 92 wide gives w = 60 * tan(46) = 62.1. Each full angle must stay below 180, where the
  // tangent has no finite value.
  constexpr float kRad = 3.14159265f / 180;
  float h = depth * std::tan(verticalFov * 0.5f * kRad);
  float w = depth * std::tan(horizontalFov * 0.5f * kRad);
  CollisionMesh m;
  m.vertices = {{0, 0, 0}, {-w, -h, depth}, {w, -h, depth}, {w, h, depth}, {-w, h, depth}};
  // Four sides around the apex, then two triangles for the far face. Every one winds so that its
  // edge cross product points outward; keep that order when changing a vertex.
  m.triangles = {0, 2, 1, 0, 3, 2, 0, 4, 3, 0, 1, 4, 1, 2, 3, 1, 3, 4};
  return m;
}

// One of the launcher's clips: while it plays, the launcher takes no other press.
std::shared_ptr<const AnimationClip> Clip(const char* name, float length) {
  // Sets no curves: the clip moves nothing here and serves through its name and length in seconds.
  auto c = std::make_shared<AnimationClip>();
  c->name = name;
  c->length = length;
  return c;
}

}  // namespace

void AddHazardAssets(Assets& assets) {
  assets.Add<CollisionMesh>("ViewVolume",
                            std::make_shared<const CollisionMesh>(ViewPyramid(60, 92, 60)));
  auto mesh = [&](const char* name, Mesh m) {
    assets.Add<Mesh>(name, std::make_shared<const Mesh>(std::move(m)));
  };
  using namespace procedural;
  mesh("Flare", Cylinder(0.03f, 0.12f, 8, Color{1, 0.25f, 0.15f, 1}));
  mesh("FlareLauncher", Cylinder(0.07f, 0.5f, 10, Color{0.85f, 0.35f, 0.1f, 1}));
  mesh("FlareLauncherStand", Box({0.3f, 1.0f, 0.3f}, Color{0.35f, 0.25f, 0.15f, 1}));
  mesh("FlareRound", Box({0.08f, 0.08f, 0.16f}, Color{0.9f, 0.3f, 0.1f, 1}));
  mesh("Fireball", Sphere(1, 8, 12, Color{1, 0.55f, 0.15f, 1}));
  assets.Add<AudioClip>("FlareBurning", synth::Wind(9, 77));
  assets.Add<AudioClip>("FlareReload", synth::Crack(78));
  assets.Add<AudioClip>("FlarePickup", synth::Tone(880, 0.25, 0.4f));
  assets.Add<AudioClip>("Explosion", synth::Rumble(79));
  // The asset key carries the "Launcher" prefix while the clip's own name does not, so the two are
  // not interchangeable.
  assets.Add<AnimationClip>("LauncherShoot", Clip("Shoot", 0.6f));
  assets.Add<AnimationClip>("LauncherReload", Clip("Reload", 1.0f));
  assets.Add<AnimationClip>("LauncherNoAmmo", Clip("noAmmo", 0.3f));
}

void AddHazardTemplates(Content& content, std::shared_ptr<const TypeRegistry> types,
                        std::shared_ptr<const Assets> assets) {
  auto add = [&](std::string_view name, const char* file) {
    // Every template shares the same registry and assets. A repeated name replaces the earlier
    // template, and if a file throws, those added before it stay in the content.
    content.templates[std::string(name)] = TemplateFromData(HazardContentFile(file), types, assets);
  };
  add(msg::FlareTemplate, "flarebullet.json");
  add(LauncherFlareTemplate, "launcher_flare.json");
  add(MuzzleFlashTemplate, "muzzle.json");
  add(msg::ThrownTankTemplate, "propane_throwable.json");
  add(ExplosionTemplate, "explosion.json");
}

}  // namespace sb
