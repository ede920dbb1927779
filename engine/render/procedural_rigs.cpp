// Character rigs, the one builder of every body in the game: the avatar, the scarecrow and the
// four hunting kinds as one humanoid joint tree with faceted part meshes, each kind its measures,
// colours and extra parts, with a silhouette that reads at a distance in fog.
#include <algorithm>
#include <map>

#include "engine/render/procedural_parts.h"
#include "platform/core.h"
#include "platform/render.h"

namespace sb::procedural {

using namespace parts;

namespace {

// The proportions of a humanoid: lengths in metres before `scale`.
struct Body {
  float scale = 1;
  float hips = 0.95f;  // hip joint height
  float torso = 0.58f, torsoWidth = 0.44f, torsoDepth = 0.26f, shoulders = 0.25f;
  float head = 0.25f;
  float upperArm = 0.3f, lowerArm = 0.28f, arm = 0.12f;  // lengths, thickness
  float thigh = 0.42f, shin = 0.42f, leg = 0.14f;
  float hunch = 0;               // the head and shoulders pushed forward, metres
  float lean = 0, headTilt = 0;  // the spine's and the head's forward tilt at rest, degrees
  float hipSpread = 0;           // from the middle to a hip joint; 0: 0.24 of the torso's width
  Color torsoColor, armColor, legColor, headColor, handColor, footColor;
};

// A limb hanging down from its joint: a tapered box `length` long.
Mesh Limb(float length, float top, float bottom, Color c) {
  Mesh m = TaperedBox(bottom, bottom, top, top, length, c);
  // Shifting by the full length puts the thick end at y = 0, so a turn of the joint swings the
  // limb from its top.
  for (Vec3& p : m.positions) p.y -= length;
  return m;
}

RigPart Part(const char* name, const char* parent, Vec3 joint, Mesh mesh, Vec3 rest = {}) {
  return {name, parent, joint, {}, std::move(mesh), rest};
}

// The eleven humanoid parts, plain, for the kinds to dress.
RigPlan Humanoid(const Body& b) {
  RigPlan rig;
  Mesh hips = TaperedBox(b.torsoWidth * 0.85f, b.torsoDepth * 0.95f, b.torsoWidth * 0.9f,
                         b.torsoDepth, 0.22f, b.legColor);
  for (Vec3& p : hips.positions) p.y -= 0.12f;
  rig.parts.push_back(Part("Hips", "", {0, b.hips, 0}, std::move(hips)));
  Mesh torso = TaperedBox(b.torsoWidth * 0.92f, b.torsoDepth, b.torsoWidth, b.torsoDepth * 1.05f,
                          b.torso, b.torsoColor);
  for (Vec3& p : torso.positions) p.z += b.hunch * (p.y / b.torso);
  rig.parts.push_back(Part("Spine", "Hips", {0, 0.1f, 0}, std::move(torso), {b.lean, 0, 0}));
  Mesh head =
      TaperedBox(b.head * 0.9f, b.head * 0.95f, b.head, b.head, b.head * 1.05f, b.headColor);
  rig.parts.push_back(
      Part("Head", "Spine", {0, b.torso + 0.03f, b.hunch}, std::move(head), {b.headTilt, 0, 0}));
  const float hip = b.hipSpread > 0 ? b.hipSpread : b.torsoWidth * 0.24f;
  for (float side : {-1.0f, 1.0f}) {
    const bool left = side < 0;
    Mesh upper = Limb(b.upperArm, b.arm * 1.1f, b.arm, b.armColor);
    Mesh lower = Limb(b.lowerArm, b.arm, b.arm * 0.85f, b.armColor);
    lower.Append(Box({b.arm * 1.05f, b.arm * 1.1f, b.arm * 1.2f}, b.handColor),
                 {0, -b.lowerArm - b.arm * 0.45f, 0});
    rig.parts.push_back(Part(left ? "LeftUpperArm" : "RightUpperArm", "Spine",
                             {side * b.shoulders, b.torso - 0.07f, b.hunch * 0.85f},
                             std::move(upper)));
    rig.parts.push_back(Part(left ? "LeftLowerArm" : "RightLowerArm",
                             left ? "LeftUpperArm" : "RightUpperArm", {0, -b.upperArm, 0},
                             std::move(lower)));
    Mesh thigh = Limb(b.thigh, b.leg * 1.1f, b.leg, b.legColor);
    Mesh shin = Limb(b.shin, b.leg, b.leg * 0.9f, b.legColor);
    shin.Append(Box({b.leg * 1.1f, b.leg * 0.8f, b.leg * 1.7f}, b.footColor),
                {0, -b.shin + b.leg * 0.2f, b.leg * 0.3f});
    rig.parts.push_back(Part(left ? "LeftUpperLeg" : "RightUpperLeg", "Hips",
                             {side * hip, -0.08f, 0}, std::move(thigh)));
    rig.parts.push_back(Part(left ? "LeftLowerLeg" : "RightLowerLeg",
                             left ? "LeftUpperLeg" : "RightUpperLeg", {0, -b.thigh, 0},
                             std::move(shin)));
  }
  return rig;
}

// The reference points into `rig.parts`, so it holds only until that vector grows. The rig must
// have at least one part.
RigPart& Find(RigPlan& rig, std::string_view name) {
  for (RigPart& p : rig.parts)
    if (p.name == name) return p;
  // An unknown name yields the first part, which is Hips in a Humanoid rig, so a mistyped name
  // dresses the hips instead of failing.
  return rig.parts.front();
}

// Glowing eyes on the front of a head `size` wide: `count` in rows of up to `perRow`, each
// `eye` wide (0: in proportion to the head).
Mesh Eyes(int count, float size, float y, float z, Color glow, float eye = 0, int perRow = 3) {
  Mesh m;
  perRow = std::min(count, perRow);
  const Vec3 box = eye > 0 ? Vec3{eye, eye, 0.03f} : Vec3{size * 0.14f, size * 0.12f, 0.03f};
  for (int i = 0; i < count; ++i) {
    const int row = i / perRow, col = i % perRow;
    const float x = (float(col) - float(perRow - 1) * 0.5f) * size * 0.3f;
    m.Append(Box(box, glow), {x, y + float(row) * size * 0.22f, z});
  }
  SetEmission(m, 1.0f);
  return m;
}

// Three spikes pointing down from the end of a lower arm `armLength` long.
void Claws(RigPlan& rig, float length, float armLength, Color c) {
  for (const char* arm : {"LeftLowerArm", "RightLowerArm"})
    for (int i = -1; i <= 1; ++i)
      Find(rig, arm).mesh.Append(Cone(0.03f, length, 4, c), {float(i) * 0.04f, -armLength, 0},
                                 Quat::Euler(180, 0, 0));
}

RigPlan Avatar(Color color) {
  Body b;
  b.torsoColor = color;
  b.armColor = Shade(color, 0.9f);
  b.legColor = {0.16f, 0.17f, 0.22f, 1};
  b.headColor = {0.86f, 0.68f, 0.55f, 1};
  b.handColor = {0.14f, 0.12f, 0.12f, 1};
  b.footColor = {0.12f, 0.09f, 0.07f, 1};
  // Proportions must be set before Humanoid, which bakes them into the meshes; afterwards `b` only
  // helps to place the extras.
  b.torsoWidth = 0.48f;  // a padded winter jacket
  b.torsoDepth = 0.3f;
  RigPlan rig = Humanoid(b);
  const Color scarf = LerpColor(color, Color::White(), 0.65f), pack{0.22f, 0.2f, 0.17f, 1};
  Mesh& torso = Find(rig, "Spine").mesh;
  // The scarf runs from 0.06 below the torso's top to 0.04 above it, hiding the 0.03 gap under the
  // head joint.
  torso.Append(TaperedBox(0.42f, 0.3f, 0.34f, 0.26f, 0.1f, scarf), {0, b.torso - 0.06f, 0});
  // At 0.53 of the depth the strip lies at z = 0.159, just clear of the torso's top edge, which is
  // 5% deeper and reaches 0.1575.
  torso.Append(Box({0.03f, b.torso * 0.8f, 0.02f}, Shade(color, 0.55f)),
               {0, b.torso * 0.45f, b.torsoDepth * 0.53f});
  torso.Append(Box({0.34f, 0.4f, 0.16f}, pack), {0, b.torso * 0.55f, -b.torsoDepth * 0.5f - 0.08f});
  // Dark hair and the eyes' line; hats and facial objects are the player's cosmetics, worn
  // over the head.
  Mesh& head = Find(rig, "Head").mesh;
  // The hair starts at 0.98 of the head size while the head is 1.05 tall, so it sinks in slightly
  // and leaves no gap.
  head.Append(TaperedBox(0.26f, 0.26f, 0.22f, 0.22f, 0.07f, {0.18f, 0.12f, 0.08f, 1}),
              {0, b.head * 0.98f, -0.01f});
  head.Append(Box({0.16f, 0.03f, 0.02f}, {0.2f, 0.14f, 0.12f, 1}),
              {0, b.head * 0.55f, b.head * 0.5f});
  return rig;
}

// The scarecrow: a sack head under a broad straw hat, a ragged coat, arms out along a
// crossbar, straw at the cuffs.
RigPlan Scarecrow(Color color) {
  Body b;
  const Color straw{0.8f, 0.66f, 0.3f, 1}, sack{0.7f, 0.58f, 0.38f, 1}, pole{0.3f, 0.21f, 0.12f, 1};
  b.torsoColor = color;
  b.armColor = Shade(color, 0.9f);
  b.legColor = Shade(color, 0.7f);
  b.headColor = sack;
  b.handColor = straw;
  b.footColor = straw;
  b.arm = 0.08f;
  b.leg = 0.08f;
  b.torsoWidth = 0.4f;
  b.shoulders = 0.24f;
  RigPlan rig = Humanoid(b);
  // The pose is baked into the vertices, so the joints themselves stay unrotated.
  for (const char* side : {"LeftUpperArm", "RightUpperArm", "LeftLowerArm", "RightLowerArm"}) {
    // Arms straight out to the side instead of hanging down.
    const float dir = side[0] == 'L' ? -1.0f : 1.0f;
    RigPart& p = Find(rig, side);
    // A quarter turn about z, mirrored by side: the end of a hanging arm at (0, -0.3, 0) goes to
    // (0.3, 0, 0) on the right and (-0.3, 0, 0) on the left.
    for (Vec3& v : p.mesh.positions) v = {-v.y * dir, v.x * dir, v.z};
    // Normals need the same turn, or the arms would be lit as if they still hung down.
    for (Vec3& n : p.mesh.normals) n = {-n.y * dir, n.x * dir, n.z};
    // The elbow was placed below the shoulder, so it has to move out to the new end of the upper
    // arm. The shoulder joints stay put.
    if (std::string_view(side).find("Lower") != std::string_view::npos)
      p.joint = {dir * b.upperArm, 0, 0};
  }
  Mesh& torso = Find(rig, "Spine").mesh;
  // The crossbar shares the shoulder joints' height, torso - 0.07, so it lines up with the
  // outstretched arms.
  torso.Append(Box({1.5f, 0.06f, 0.06f}, pole), {0, b.torso - 0.07f, -0.1f});
  torso.Append(TaperedBox(0.5f, 0.34f, 0.42f, 0.28f, 0.35f, Shade(color, 0.8f)), {0, -0.25f, 0});
  Mesh& head = Find(rig, "Head").mesh;
  head.Append(Cylinder(0.34f, 0.03f, 9, straw), {0, b.head * 0.95f, 0});
  head.Append(TaperedBox(0.24f, 0.24f, 0.14f, 0.14f, 0.17f, Shade(straw, 0.85f)),
              {0, b.head * 0.95f, 0});
  head.Append(Eyes(2, b.head, b.head * 0.55f, b.head * 0.5f, {1.0f, 0.5f, 0.1f, 1}));
  head.Append(Box({0.14f, 0.02f, 0.02f}, {0.15f, 0.1f, 0.06f, 1}),
              {0, b.head * 0.28f, b.head * 0.5f});
  return rig;
}

// The monsters share one look: skin above, a darker pelvis and legs, dark hands and feet, eyes
// that glow in the dusk, each kind with a silhouette that a player tells apart at a distance.
Body MonsterBody(Color skin, float dark) {
  Body b;
  b.torsoColor = b.armColor = b.headColor = skin;
  b.legColor = b.handColor = b.footColor = Shade(skin, dark);
  return b;
}

// SmallMutant: small and hunched, a big head with red eyes, long clawed arms; sickly green.
RigPlan SmallMutant(Color color) {
  Body b = MonsterBody(color, 0.6f);
  b.hips = 0.6f;
  b.torso = 0.36f, b.torsoWidth = 0.34f, b.torsoDepth = 0.26f;
  b.head = 0.36f;
  b.shoulders = 0.2f;
  b.upperArm = 0.3f, b.lowerArm = 0.32f, b.arm = 0.09f;
  b.thigh = 0.25f, b.shin = 0.25f, b.leg = 0.11f;
  b.hipSpread = 0.1f;
  b.lean = 35, b.headTilt = -20;
  RigPlan rig = Humanoid(b);
  Find(rig, "Head")
      .mesh.Append(
          Eyes(2, b.head, b.head * 0.55f, b.head * 0.5f + 0.01f, {1, 0.1f, 0.05f, 1}, 0.08f));
  Claws(rig, 0.14f, b.lowerArm, {0.9f, 0.88f, 0.8f, 1});
  return rig;
}

// RinoMonster: heavy and broad, the head low with a pale horn, a hump over the shoulders; dark
// brown.
RigPlan RinoMonster(Color color) {
  Body b = MonsterBody(color, 0.6f);
  b.hips = 1.1f;
  b.torso = 0.8f, b.torsoWidth = 1.15f, b.torsoDepth = 0.95f;
  b.head = 0.55f;
  b.shoulders = 0.62f;
  b.upperArm = 0.45f, b.lowerArm = 0.45f, b.arm = 0.26f;
  b.thigh = 0.5f, b.shin = 0.45f, b.leg = 0.3f;
  b.hipSpread = 0.25f;
  b.lean = 40, b.headTilt = 45;
  RigPlan rig = Humanoid(b);
  Mesh& head = Find(rig, "Head").mesh;
  head.Append(Cone(0.13f, 0.6f, 8, {0.92f, 0.88f, 0.78f, 1}), {0, b.head * 0.55f, b.head * 0.5f},
              Quat::Euler(70, 0, 0));
  head.Append(Eyes(2, b.head, b.head * 0.6f, b.head * 0.5f + 0.01f, {1, 0.75f, 0.2f, 1}, 0.06f));
  Find(rig, "Spine").mesh.Append(Sphere(0.5f, 5, 8, b.legColor), {0, b.torso * 0.85f, -0.15f});
  return rig;
}

// SxiEyes (the menu's "SixEyes"): man-sized and gaunt, six glowing yellow eyes, clawed hands;
// near black.
RigPlan SxiEyes(Color color) {
  Body b = MonsterBody(color, 0.55f);
  b.hips = 1.3f;
  b.torso = 0.74f, b.torsoWidth = 0.46f, b.torsoDepth = 0.28f;
  b.head = 0.36f;
  b.shoulders = 0.32f;
  b.upperArm = 0.42f, b.lowerArm = 0.42f, b.arm = 0.13f;
  b.thigh = 0.58f, b.shin = 0.6f, b.leg = 0.16f;
  b.hipSpread = 0.13f;
  b.lean = 10;
  RigPlan rig = Humanoid(b);
  Find(rig, "Head")
      .mesh.Append(
          Eyes(6, b.head, b.head * 0.55f, b.head * 0.5f + 0.01f, {1, 0.9f, 0.25f, 1}, 0.06f));
  Claws(rig, 0.2f, b.lowerArm, {0.75f, 0.72f, 0.7f, 1});
  return rig;
}

// Vladimir: very tall and thin, long clawed arms, pale eyes; deep red.
RigPlan Vladimir(Color color) {
  Body b = MonsterBody(color, 0.5f);
  b.hips = 1.8f;
  b.torso = 1.0f, b.torsoWidth = 0.38f, b.torsoDepth = 0.22f;
  b.head = 0.25f;
  b.shoulders = 0.27f;
  b.upperArm = 0.75f, b.lowerArm = 0.75f, b.arm = 0.08f;
  b.thigh = 0.85f, b.shin = 0.85f, b.leg = 0.1f;
  b.hipSpread = 0.1f;
  b.headTilt = 15;
  RigPlan rig = Humanoid(b);
  Find(rig, "Head")
      .mesh.Append(
          Eyes(2, b.head, b.head * 0.6f, b.head * 0.5f + 0.01f, {0.7f, 0.9f, 1, 1}, 0.05f));
  Claws(rig, 0.3f, b.lowerArm, {0.85f, 0.82f, 0.78f, 1});
  return rig;
}

}  // namespace

RigPlan Rig(RigKind kind, Color color) {
  RigPlan rig;
  switch (kind) {
    case RigKind::Avatar:
      rig = Avatar(color);
      break;
    case RigKind::SxiEyes:
      rig = SxiEyes(color);
      break;
    case RigKind::Scarecrow:
      rig = Scarecrow(color);
      break;
    case RigKind::SmallMutant:
      rig = SmallMutant(color);
      break;
    case RigKind::RinoMonster:
      rig = RinoMonster(color);
      break;
    case RigKind::Vladimir:
      rig = Vladimir(color);
      break;
    default:
      rig = Avatar(color);
      break;
  }
  for (RigPart& p : rig.parts) p.mesh = Faceted(p.mesh);
  return rig;
}

void BuildRig(World& world, GameObject& root, const RigPlan& rig) {
  auto material = std::make_shared<Material>("Lit");
  std::map<std::string, GameObject*, std::less<>> joints;
  for (const RigPart& p : rig.parts) {
    auto parent = joints.find(p.parent);
    GameObject& joint = world.CreateObject(p.name, parent == joints.end() ? &root : parent->second);
    joint.transform().SetLocalPosition(p.joint);
    joint.transform().SetLocalEulerAngles(p.rest);
    joints[p.name] = &joint;
    GameObject& meshObj = world.CreateObject(p.name + "Mesh", &joint);
    meshObj.transform().SetLocalPosition(p.meshOffset);
    auto& r = meshObj.AddComponent<MeshRenderer>();
    r.mesh = std::make_shared<const Mesh>(p.mesh);
    r.material = material;
  }
}

void BuildRig(World& world, GameObject& root, RigKind kind, Color color) {
  BuildRig(world, root, Rig(kind, color));
}

}  // namespace sb::procedural
