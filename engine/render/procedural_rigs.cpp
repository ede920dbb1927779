// Character rigs: the avatar and the monsters as humanoid joint trees with faceted part meshes,
// each kind with a silhouette and colours that read at a distance in fog.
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
  // Hip height has to move together with the leg lengths: the shin ends at hips - 0.08 - thigh -
  // shin, here 0.95 - 0.08 - 0.42 - 0.42 = 0.03 above the root.
  float hips = 0.95f;  // hip joint height
  // Width and depth are full extents, but `shoulders` is the distance from the centre line to each
  // shoulder joint.
  float torso = 0.58f, torsoWidth = 0.44f, torsoDepth = 0.26f, shoulders = 0.25f;
  float head = 0.25f;
  float upperArm = 0.3f, lowerArm = 0.28f, arm = 0.12f;  // lengths, thickness
  float thigh = 0.42f, shin = 0.42f, leg = 0.14f;
  float hunch = 0;  // the head and shoulders pushed forward, metres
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

// `joint` is relative to the parent part's joint, not to the rig's root.
RigPart Part(const char* name, const char* parent, Vec3 joint, Mesh mesh) {
  return {name, parent, joint, {}, std::move(mesh)};
}

// The eleven humanoid parts, plain, for the kinds to dress.
RigPlan Humanoid(const Body& b) {
  // Parts are pushed parent before child, since BuildRig resolves each parent among the parts it
  // has already created.
  RigPlan rig;
  Mesh hips = TaperedBox(b.torsoWidth * 0.85f, b.torsoDepth * 0.95f, b.torsoWidth * 0.9f,
                         b.torsoDepth, 0.22f, b.legColor);
  // The 0.22 tall pelvis now spans -0.12 to 0.10 around the hip joint, and the Spine joint at 0.1
  // starts the torso exactly at its top.
  for (Vec3& p : hips.positions) p.y -= 0.12f;
  rig.parts.push_back(Part("Hips", "", {0, b.hips, 0}, std::move(hips)));
  Mesh torso = TaperedBox(b.torsoWidth * 0.92f, b.torsoDepth, b.torsoWidth, b.torsoDepth * 1.05f,
                          b.torso, b.torsoColor);
  // A shear, not a bend: the base stays on the hips and the top moves by the full hunch. With a
  // hunch of 0.18, a point halfway up moves 0.09.
  for (Vec3& p : torso.positions) p.z += b.hunch * (p.y / b.torso);
  rig.parts.push_back(Part("Spine", "Hips", {0, 0.1f, 0}, std::move(torso)));
  Mesh head =
      TaperedBox(b.head * 0.9f, b.head * 0.95f, b.head, b.head, b.head * 1.05f, b.headColor);
  // The joint repeats the hunch in z because the shear moved only torso vertices; without it the
  // head would stay behind the leaning shoulders.
  rig.parts.push_back(Part("Head", "Spine", {0, b.torso + 0.03f, b.hunch}, std::move(head)));
  for (float side : {-1.0f, 1.0f}) {
    const bool left = side < 0;
    Mesh upper = Limb(b.upperArm, b.arm * 1.1f, b.arm, b.armColor);
    Mesh lower = Limb(b.lowerArm, b.arm, b.arm * 0.85f, b.armColor);
    // The hand is merged into the lower arm's mesh, as the foot is into the shin's, so neither has
    // a joint of its own.
    lower.Append(Box({b.arm * 1.05f, b.arm * 1.1f, b.arm * 1.2f}, b.handColor),
                 {0, -b.lowerArm - b.arm * 0.45f, 0});
    // The shoulder sits 0.07 below the torso's top, where the shear is a little under the full
    // hunch, hence the 0.85.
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
                             {side * b.torsoWidth * 0.24f, -0.08f, 0}, std::move(thigh)));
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

// Glowing eyes on the front of a head `size` wide: `count` in rows of up to three.
Mesh Eyes(int count, float size, float y, float z, Color glow) {
  Mesh m;
  // The widest row sets the centring: two eyes sit at -0.15 and +0.15 of `size`, while three sit
  // at -0.3, 0 and +0.3. Further rows stack upwards.
  const int perRow = std::min(count, 3);
  for (int i = 0; i < count; ++i) {
    const int row = i / 3, col = i % 3;
    const float x = (float(col) - float(perRow - 1) * 0.5f) * size * 0.3f;
    m.Append(Box({size * 0.14f, size * 0.12f, 0.03f}, glow), {x, y + float(row) * size * 0.22f, z});
  }
  // Emission is set while the mesh holds nothing but eyes; after the append it would cover the
  // head as well.
  SetEmission(m, 1.0f);
  return m;
}

// Joints, offsets and vertices take the same factor, so parts still meet. Only geometry already
// present is scaled, so the kinds call this after their last append. Normals keep their direction
// under a uniform positive scale.
void ScaleRig(RigPlan& rig, float s) {
  for (RigPart& p : rig.parts) {
    p.joint = p.joint * s;
    p.meshOffset = p.meshOffset * s;
    for (Vec3& v : p.mesh.positions) v = v * s;
  }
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

// SxiEyes: hunched and heavy, long arms with claws, six glowing eyes.
RigPlan Monster(Color color) {
  Body b;
  b.torsoColor = color;
  b.armColor = Shade(color, 0.85f);
  b.legColor = Shade(color, 0.7f);
  b.headColor = Shade(color, 1.1f);
  b.handColor = {0.85f, 0.82f, 0.7f, 1};
  b.footColor = Shade(color, 0.5f);
  b.torsoWidth = 0.56f;
  b.torsoDepth = 0.36f;
  b.shoulders = 0.32f;
  b.upperArm = 0.4f;
  b.lowerArm = 0.42f;
  b.arm = 0.13f;
  b.hunch = 0.18f;
  b.head = 0.3f;
  RigPlan rig = Humanoid(b);
  Mesh& torso = Find(rig, "Spine").mesh;
  // Each spike is 0.12 higher and 0.2 of the hunch further forward, which follows the sheared
  // back: 0.12 of a 0.58 torso is about 0.207 of the hunch. The negative angle tips the points
  // backwards.
  for (int i = 0; i < 4; ++i)
    torso.Append(TaperedBox(0.1f, 0.1f, 0.0f, 0.0f, 0.16f, Shade(color, 0.6f)),
                 {0, 0.15f + 0.12f * float(i), -b.torsoDepth * 0.5f + b.hunch * 0.2f * float(i)},
                 Quat::Euler(-50, 0, 0));
  Find(rig, "Head")
      .mesh.Append(Eyes(6, b.head, b.head * 0.45f, b.head * 0.52f, {1.0f, 0.78f, 0.2f, 1}));
  ScaleRig(rig, 1.35f);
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

// The small mutant: child-sized, a big head on a hunched back, long arms, red eyes.
RigPlan Mutant(Color color) {
  Body b;
  b.torsoColor = color;
  b.armColor = Shade(color, 0.9f);
  b.legColor = Shade(color, 0.75f);
  b.headColor = Shade(color, 1.1f);
  b.handColor = Shade(color, 0.6f);
  b.footColor = Shade(color, 0.55f);
  // Hips and legs shrink together so the feet stay near the ground.
  b.hips = 0.62f;
  b.thigh = 0.28f;
  b.shin = 0.28f;
  b.torso = 0.42f;
  b.torsoWidth = 0.36f;
  b.shoulders = 0.2f;
  b.upperArm = 0.3f;
  b.lowerArm = 0.3f;
  b.arm = 0.09f;
  b.leg = 0.11f;
  b.head = 0.36f;
  b.hunch = 0.16f;
  RigPlan rig = Humanoid(b);
  Find(rig, "Spine")
      .mesh.Append(Sphere(0.2f, 3, 6, Shade(color, 0.8f)),
                   {0, b.torso * 0.8f, -b.torsoDepth * 0.35f});
  Find(rig, "Head")
      .mesh.Append(Eyes(2, b.head, b.head * 0.55f, b.head * 0.5f, {1.0f, 0.2f, 0.12f, 1}));
  ScaleRig(rig, 0.82f);
  return rig;
}

// RinoMonster: a charger, wide and heavy, head low and forward with a horn, plated back.
RigPlan Rino(Color color) {
  Body b;
  b.torsoColor = color;
  b.armColor = Shade(color, 0.9f);
  b.legColor = Shade(color, 0.8f);
  b.headColor = Shade(color, 1.05f);
  b.handColor = Shade(color, 0.5f);
  b.footColor = Shade(color, 0.45f);
  b.torsoWidth = 0.82f;
  b.torsoDepth = 0.5f;
  b.shoulders = 0.46f;
  b.arm = 0.2f;
  b.leg = 0.22f;
  b.head = 0.38f;
  b.hunch = 0.32f;
  b.torso = 0.6f;
  RigPlan rig = Humanoid(b);
  RigPart& head = Find(rig, "Head");
  // Lowering the joint rather than the mesh carries the horn and eyes along and moves the pivot
  // too.
  head.joint.y -= 0.2f;
  // The horn tapers to a point and is tipped 60 degrees from upright towards +z, the side the face
  // is on.
  head.mesh.Append(TaperedBox(0.12f, 0.16f, 0.0f, 0.0f, 0.34f, {0.88f, 0.84f, 0.72f, 1}),
                   {0, b.head * 0.55f, b.head * 0.5f}, Quat::Euler(60, 0, 0));
  head.mesh.Append(Eyes(2, b.head, b.head * 0.6f, b.head * 0.5f, {1.0f, 0.35f, 0.1f, 1}));
  Mesh& torso = Find(rig, "Spine").mesh;
  // Plates narrow upwards, 0.7, 0.6 and 0.5 wide, and step forward with the hunch to stay on the
  // leaning back.
  for (int i = 0; i < 3; ++i)
    torso.Append(Box({0.7f - 0.1f * float(i), 0.1f, 0.3f}, Shade(color, 0.65f)),
                 {0, 0.25f + 0.16f * float(i), -b.torsoDepth * 0.45f + b.hunch * 0.3f * float(i)},
                 Quat::Euler(-25, 0, 0));
  ScaleRig(rig, 1.25f);
  return rig;
}

// Vladimir: very tall and thin, a long dark coat, a pale head under a tall hat, pale eyes.
RigPlan Vladimir(Color color) {
  Body b;
  const Color pale{0.82f, 0.82f, 0.78f, 1};
  b.torsoColor = color;
  b.armColor = color;
  b.legColor = Shade(color, 0.8f);
  b.headColor = pale;
  b.handColor = pale;
  b.footColor = {0.08f, 0.07f, 0.07f, 1};
  // The longer legs need this height: 1.45 - 0.08 - 0.66 - 0.68 leaves the shin's end at 0.03, as
  // with the default body.
  b.hips = 1.45f;
  b.thigh = 0.66f;
  b.shin = 0.68f;
  b.torso = 0.8f;
  b.torsoWidth = 0.38f;
  b.torsoDepth = 0.22f;
  b.shoulders = 0.23f;
  b.upperArm = 0.5f;
  b.lowerArm = 0.5f;
  b.arm = 0.08f;
  b.leg = 0.1f;
  b.head = 0.24f;
  RigPlan rig = Humanoid(b);
  // The coat's skirt hangs from the hips to the knees.
  Find(rig, "Hips")
      .mesh.Append(TaperedBox(0.52f, 0.34f, 0.4f, 0.25f, 0.62f, color), {0, -0.64f, 0});
  Mesh& head = Find(rig, "Head").mesh;
  // Stretching comes before the hat and eyes are appended, which would otherwise be stretched too;
  // their heights below already allow for the longer face.
  for (Vec3& p : head.positions) p.y *= 1.3f;  // a long face
  head.Append(Cylinder(0.22f, 0.03f, 8, Shade(color, 0.7f)), {0, b.head * 1.3f, 0});
  head.Append(Cylinder(0.14f, 0.36f, 8, Shade(color, 0.7f)), {0, b.head * 1.3f, 0});
  head.Append(Eyes(2, b.head, b.head * 0.75f, b.head * 0.5f, {0.75f, 0.9f, 1.0f, 1}));
  return rig;
}

}  // namespace

RigPlan Rig(RigKind kind, Color color) {
  RigPlan rig;
  switch (kind) {
    case RigKind::Avatar:
      rig = Avatar(color);
      break;
    case RigKind::Monster:
      rig = Monster(color);
      break;
    case RigKind::Scarecrow:
      rig = Scarecrow(color);
      break;
    case RigKind::Mutant:
      rig = Mutant(color);
      break;
    case RigKind::RinoMonster:
      rig = Rino(color);
      break;
    case RigKind::Vladimir:
      rig = Vladimir(color);
      break;
    default:
      rig = Avatar(color);
      break;
  }
  // Faceting runs last so that it covers every appended piece in its final shape.
  for (RigPart& p : rig.parts) p.mesh = Faceted(p.mesh);
  return rig;
}

void BuildRig(World& world, GameObject& root, const RigPlan& rig) {
  // One material serves all parts of this rig, so a change to it shows on the whole figure; each
  // call makes a new one.
  auto material = std::make_shared<Material>("Lit");
  std::map<std::string, GameObject*, std::less<>> joints;
  for (const RigPart& p : rig.parts) {
    // A parent not created yet, or the empty name Hips carries, is not found and the part hangs
    // from `root`.
    auto parent = joints.find(p.parent);
    GameObject& joint = world.CreateObject(p.name, parent == joints.end() ? &root : parent->second);
    joint.transform().SetLocalPosition(p.joint);
    // The stored pointer is used by later parts, so created objects must keep their address while
    // the loop adds more.
    joints[p.name] = &joint;
    // The mesh gets its own child object, so its offset moves the geometry without shifting the
    // joints below.
    GameObject& meshObj = world.CreateObject(p.name + "Mesh", &joint);
    meshObj.transform().SetLocalPosition(p.meshOffset);
    auto& r = meshObj.AddComponent<MeshRenderer>();
    // The mesh is copied, so the plan can be reused or destroyed after the build.
    r.mesh = std::make_shared<const Mesh>(p.mesh);
    r.material = material;
  }
}

void BuildRig(World& world, GameObject& root, RigKind kind, Color color) {
  BuildRig(world, root, Rig(kind, color));
}

}  // namespace sb::procedural
