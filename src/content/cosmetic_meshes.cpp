/*
 * Builds twelve wearable meshes from coloured boxes, spheres, cylinders and cones, and stores them
 * under fixed asset names. One builder per item returns a Mesh by value, with its offsets already
 * in head-joint space. AddCosmeticMeshes calls each builder once and moves the result into the
 * asset store. Thin details stand a few millimetres proud of the part they decorate, because
 * surfaces at the same depth would flicker or hide each other.
 */
#include "content/cosmetic_meshes.h"

#include <memory>
#include <string>

#include "platform/render.h"

namespace sb {
namespace {

using namespace procedural;

// A positive angle tips an upright part toward -x and a negative one toward +x, so mirrored parts
// take opposite signs.
Quat Roll(float degrees) {
  return Quat::Euler({0, 0, degrees});
}

Mesh Beanie() {
  const Color wool{0.78f, 0.12f, 0.14f, 1}, white{0.95f, 0.95f, 0.95f, 1};
  Mesh m;
  // Squashed to 0.8, the dome tops out at 0.22 + 0.135 * 0.8 = 0.328, so the bobble centred at
  // 0.34 overlaps it and leaves no gap.
  m.Append(Sphere(0.135f, 8, 16, wool), {0, 0.22f, 0}, {}, {1, 0.8f, 1});
  m.Append(Cylinder(0.132f, 0.05f, 16, white), {0, 0.18f, 0});
  m.Append(Sphere(0.045f, 6, 10, white), {0, 0.34f, 0});
  return m;
}

Mesh TopHat() {
  const Color black{0.06f, 0.06f, 0.07f, 1}, band{0.6f, 0.08f, 0.1f, 1};
  Mesh m;
  m.Append(Cylinder(0.2f, 0.015f, 20, black), {0, 0.27f, 0});
  m.Append(Cylinder(0.115f, 0.24f, 20, black), {0, 0.28f, 0});
  // 3 mm wider than the crown, or the crown's wall would cover it.
  m.Append(Cylinder(0.118f, 0.04f, 20, band), {0, 0.29f, 0});
  return m;
}

Mesh Trapper() {
  const Color fur{0.42f, 0.28f, 0.16f, 1}, lining{0.78f, 0.7f, 0.58f, 1};
  Mesh m;
  m.Append(Box({0.28f, 0.1f, 0.28f}, fur), {0, 0.31f, 0});
  m.Append(Box({0.3f, 0.06f, 0.05f}, lining), {0, 0.29f, 0.14f});    // the turned-up front
  m.Append(Box({0.04f, 0.16f, 0.16f}, lining), {-0.14f, 0.19f, 0});  // ear flaps
  m.Append(Box({0.04f, 0.16f, 0.16f}, lining), {0.14f, 0.19f, 0});
  m.Append(Box({0.26f, 0.14f, 0.04f}, fur), {0, 0.22f, -0.13f});
  return m;
}

Mesh Cowboy() {
  const Color leather{0.66f, 0.48f, 0.26f, 1}, band{0.25f, 0.15f, 0.08f, 1};
  Mesh m;
  m.Append(Cylinder(0.27f, 0.015f, 24, leather), {0, 0.26f, 0}, {}, {1, 1, 0.9f});
  m.Append(Cylinder(0.12f, 0.13f, 16, leather), {0, 0.27f, 0}, {}, {1, 1, 1.15f});
  // Takes the crown's 1.15 stretch along z too; a round band would sink into the crown at front
  // and back.
  m.Append(Cylinder(0.123f, 0.03f, 16, band), {0, 0.275f, 0}, {}, {1, 1, 1.15f});
  m.Append(Box({0.04f, 0.02f, 0.24f}, leather), {0, 0.4f, 0});  // the dent's ridge
  return m;
}

Mesh Crown() {
  const Color gold{0.95f, 0.75f, 0.15f, 1}, ruby{0.8f, 0.05f, 0.15f, 1};
  Mesh m;
  m.Append(Cylinder(0.13f, 0.07f, 20, gold), {0, 0.26f, 0});
  for (int i = 0; i < 6; ++i) {
    const float a = i * 60.0f * kDeg2Rad;
    // Six points, 60 degrees apart, starting at the front: i = 0 gives (0, 0.33, 0.115).
    const Vec3 at{std::sin(a) * 0.115f, 0.33f, std::cos(a) * 0.115f};
    m.Append(Cone(0.032f, 0.09f, 8, gold), at);
    // Pushed out to 0.115 * 1.12 = 0.129, about the band's radius of 0.13, so half of each ruby
    // shows.
    m.Append(Sphere(0.018f, 4, 8, ruby), {at.x * 1.12f, 0.295f, at.z * 1.12f});
  }
  return m;
}

Mesh Viking() {
  const Color iron{0.5f, 0.52f, 0.56f, 1}, horn{0.92f, 0.88f, 0.78f, 1};
  Mesh m;
  m.Append(Sphere(0.145f, 8, 16, iron), {0, 0.2f, 0}, {}, {1, 0.85f, 1});
  m.Append(Cylinder(0.147f, 0.035f, 16, Color{0.35f, 0.36f, 0.4f, 1}), {0, 0.19f, 0});
  // Each horn leans outward, away from the dome on its own side.
  m.Append(Cone(0.04f, 0.18f, 10, horn), {-0.14f, 0.25f, 0}, Roll(55));
  m.Append(Cone(0.04f, 0.18f, 10, horn), {0.14f, 0.25f, 0}, Roll(-55));
  return m;
}

Mesh Glasses() {
  const Color frame{0.05f, 0.05f, 0.05f, 1}, lens{0.6f, 0.8f, 0.95f, 1};
  Mesh m;
  for (float x : {-0.05f, 0.05f}) {
    m.Append(Box({0.075f, 0.055f, 0.01f}, frame), {x, 0.17f, 0.125f});
    // The frame's front is at z 0.13 and the lens's at 0.136, so the lens shows inside a dark rim.
    m.Append(Box({0.055f, 0.035f, 0.01f}, lens), {x, 0.17f, 0.131f});
    // 0.05 * 2.4 = 0.12, the side of the head, where the temples run back from the frame.
    m.Append(Box({0.01f, 0.01f, 0.12f}, frame), {x * 2.4f, 0.18f, 0.07f});  // temples
  }
  m.Append(Box({0.03f, 0.01f, 0.01f}, frame), {0, 0.18f, 0.127f});
  return m;
}

Mesh Goggles() {
  const Color lens{1.0f, 0.55f, 0.1f, 1}, strap{0.12f, 0.12f, 0.14f, 1};
  Mesh m;
  m.Append(Box({0.22f, 0.07f, 0.03f}, strap), {0, 0.17f, 0.125f});
  m.Append(Box({0.2f, 0.05f, 0.01f}, lens), {0, 0.17f, 0.142f});
  m.Append(Box({0.02f, 0.04f, 0.25f}, strap), {-0.125f, 0.17f, 0});
  m.Append(Box({0.02f, 0.04f, 0.25f}, strap), {0.125f, 0.17f, 0});
  m.Append(Box({0.25f, 0.04f, 0.02f}, strap), {0, 0.17f, -0.125f});
  return m;
}

Mesh HockeyMask() {
  const Color mask{0.93f, 0.92f, 0.86f, 1}, hole{0.05f, 0.05f, 0.05f, 1}, red{0.75f, 0.1f, 0.1f, 1};
  Mesh m;
  m.Append(Box({0.21f, 0.24f, 0.02f}, mask), {0, 0.15f, 0.13f});
  m.Append(Box({0.05f, 0.03f, 0.01f}, hole), {-0.05f, 0.18f, 0.142f});
  m.Append(Box({0.05f, 0.03f, 0.01f}, hole), {0.05f, 0.18f, 0.142f});
  for (float x : {-0.04f, 0.0f, 0.04f})
    m.Append(Box({0.012f, 0.012f, 0.01f}, hole), {x, 0.08f, 0.142f});
  // The inner ends rise and the outer ends fall, so the two marks meet like a roof.
  m.Append(Box({0.1f, 0.012f, 0.01f}, red), {-0.04f, 0.23f, 0.142f}, Roll(30));
  m.Append(Box({0.1f, 0.012f, 0.01f}, red), {0.04f, 0.23f, 0.142f}, Roll(-30));
  return m;
}

Mesh Moustache() {
  const Color hair{0.24f, 0.13f, 0.06f, 1};
  Mesh m;
  m.Append(Box({0.11f, 0.03f, 0.025f}, hair), {0, 0.095f, 0.13f});
  // The outer end drops on both sides, which makes the tips droop.
  m.Append(Box({0.06f, 0.025f, 0.02f}, hair), {-0.075f, 0.08f, 0.128f}, Roll(35));
  m.Append(Box({0.06f, 0.025f, 0.02f}, hair), {0.075f, 0.08f, 0.128f}, Roll(-35));
  return m;
}

Mesh ClownNose() {
  Mesh m;
  m.Append(Sphere(0.04f, 8, 12, Color{0.95f, 0.08f, 0.08f, 1}), {0, 0.13f, 0.14f});
  return m;
}

Mesh Scarf() {
  const Color a{0.15f, 0.45f, 0.25f, 1}, b{0.92f, 0.92f, 0.9f, 1};
  Mesh m;
  // The step equals the slab height, so the stripes stack without gaps from 0.0175 to 0.1225,
  // coloured a, b, a.
  for (int i = 0; i < 3; ++i)
    m.Append(Box({0.27f, 0.035f, 0.27f}, i % 2 ? b : a), {0, 0.035f + i * 0.035f, 0.005f});
  m.Append(Box({0.06f, 0.22f, 0.025f}, a), {0.06f, -0.06f, 0.14f});  // the hanging end
  return m;
}

}  // namespace

void AddCosmeticMeshes(Assets& assets) {
  // Writes the asset key into the mesh as well, so the two names agree. Takes the mesh by value
  // and moves it into a shared const copy, which users can share but not alter.
  auto add = [&](const char* name, Mesh m) {
    m.name = name;
    assets.Add<Mesh>(name, std::make_shared<const Mesh>(std::move(m)));
  };
  add("HatBeanie", Beanie());
  add("HatTopHat", TopHat());
  add("HatTrapper", Trapper());
  add("HatCowboy", Cowboy());
  add("HatCrown", Crown());
  add("HatViking", Viking());
  add("FaceGlasses", Glasses());
  add("FaceGoggles", Goggles());
  add("FaceMask", HockeyMask());
  add("FaceMoustache", Moustache());
  add("FaceClownNose", ClownNose());
  add("FaceScarf", Scarf());
}

}  // namespace sb
