/*
 * Builds a monster's body as a tree of joints with box meshes, then hangs extras such as eyes and
 * claws on it. A kind's function fills in Measures, Humanoid turns them into parts, and the two
 * lists travel together as a KindPlan. BuildMonsterRig turns the plan into game objects, parts
 * first, because extras find their joint by path. MonsterRig starts this on waking. The joint
 * names are shared by the four kinds, so renaming one breaks the extras' paths and the clips that
 * move it.
 */
#include "content/monster_rig.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sb {

namespace {

using procedural::Box;

// One joint and what it draws. The mesh is in the joint's own space, so turning the joint swings
// the mesh about it.
struct Part {
  const char* name;
  const char* parent;  // nullptr: the rig's root
  Vec3 joint;          // in the parent joint's space
  Vec3 rest;           // Euler degrees of the joint's rest pose
  Mesh mesh;           // drawn from the joint
};

// A body's measures; the limbs hang from the joints and the torso rises from the hips.
struct Measures {
  // Keep this at least upperLeg + lowerLeg, or the feet sink below the ground. Vladimir meets it
  // exactly: 0.85 + 0.9 = 1.75.
  float hips = 0.95f;  // height of the hips joint
  Vec3 pelvis{0.34f, 0.2f, 0.2f};
  Vec3 torso{0.38f, 0.55f, 0.22f};
  Vec3 head{0.24f, 0.26f, 0.24f};
  float shoulders = 0.25f;  // half the distance between the shoulder joints
  float upperArm = 0.3f, lowerArm = 0.28f, arm = 0.12f;
  float upperLeg = 0.42f, lowerLeg = 0.42f, leg = 0.14f;
  float hipSpread = 0.1f;
  // The head hangs from the spine, so the two tilts add up: the small mutant's 35 and -20 leave
  // its head 15 degrees forward.
  float hunch = 0;     // the spine's forward lean at rest, degrees
  float headDrop = 0;  // the head's forward tilt at rest, degrees
  Color skin, dark;
};

// Boxes are centred, so moving one down by half its length puts its top at the joint, the point it
// swings from.
Mesh Limb(float length, float thickness, Color c) {
  Mesh m;
  m.Append(Box({thickness, length, thickness}, c), {0, -length * 0.5f, 0});
  return m;
}

// Lists the joints with every parent ahead of its children; BuildMonsterRig looks parents up among
// those already made. Left and right differ only in the sign of x. Lower limbs start at the end of
// the upper ones and are 15 percent thinner.
std::vector<Part> Humanoid(const Measures& b) {
  Mesh pelvis = Box(b.pelvis, b.dark);
  Mesh torso;
  torso.Append(Box(b.torso, b.skin), {0, b.torso.y * 0.5f, 0});
  Mesh head;
  head.Append(Box(b.head, b.skin), {0, b.head.y * 0.5f, 0});
  // Shoulders sit a little below the top of the torso: at 0.92 of its height, a torso of 1.0 puts
  // them at 0.92.
  const float top = b.torso.y * 0.92f;
  return {
      {"Body", nullptr, {}, {}, Mesh{}},
      {"Hips", "Body", {0, b.hips, 0}, {}, pelvis},
      {"Spine", "Hips", {0, b.pelvis.y * 0.5f, 0}, {b.hunch, 0, 0}, torso},
      {"Head", "Spine", {0, b.torso.y, 0}, {b.headDrop, 0, 0}, head},
      {"LeftUpperArm", "Spine", {-b.shoulders, top, 0}, {}, Limb(b.upperArm, b.arm, b.skin)},
      {"LeftLowerArm",
       "LeftUpperArm",
       {0, -b.upperArm, 0},
       {},
       Limb(b.lowerArm, b.arm * 0.85f, b.skin)},
      {"RightUpperArm", "Spine", {b.shoulders, top, 0}, {}, Limb(b.upperArm, b.arm, b.skin)},
      {"RightLowerArm",
       "RightUpperArm",
       {0, -b.upperArm, 0},
       {},
       Limb(b.lowerArm, b.arm * 0.85f, b.skin)},
      {"LeftUpperLeg", "Hips", {-b.hipSpread, 0, 0}, {}, Limb(b.upperLeg, b.leg, b.dark)},
      {"LeftLowerLeg",
       "LeftUpperLeg",
       {0, -b.upperLeg, 0},
       {},
       Limb(b.lowerLeg, b.leg * 0.85f, b.dark)},
      {"RightUpperLeg", "Hips", {b.hipSpread, 0, 0}, {}, Limb(b.upperLeg, b.leg, b.dark)},
      {"RightLowerLeg",
       "RightUpperLeg",
       {0, -b.upperLeg, 0},
       {},
       Limb(b.lowerLeg, b.leg * 0.85f, b.dark)},
  };
}

// Glowing eyes on the head's front face: `rows` x `perRow`, drawn unlit so they read in the
// dusk.
Mesh Eyes(const Measures& b, int rows, int perRow, float size, Color c) {
  Mesh m;
  // An eye is 0.02 deep, so moving its centre 0.01 out rests its back on the face and leaves the
  // whole eye visible.
  float z = b.head.z * 0.5f + 0.01f;
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < perRow; ++i) {
      // Centres the row on the face. Three eyes on a head 0.34 wide fall at -0.102, 0 and 0.102;
      // two on a head 0.4 wide fall at -0.06 and 0.06.
      float x = (perRow == 1 ? 0 : (i - (perRow - 1) * 0.5f)) * b.head.x * 0.3f;
      // Rows climb from 0.55 of the head's height in steps of 0.16: on a head 0.4 high, 0.22 and
      // then 0.284.
      float y = b.head.y * (0.55f + 0.16f * r);
      m.Append(Box({size, size, 0.02f}, c), {x, y, z});
    }
  return m;
}

// A claw of three spikes at the end of a lower arm.
Mesh Claws(float length, float armLength, Color c) {
  // armLength has to match the kind's lowerArm, since it places the spikes at the wrist; a
  // different value leaves them floating or buried in the arm. The half turn about x points the
  // cones down.
  Mesh m;
  for (int i = -1; i <= 1; ++i)
    m.Append(procedural::Cone(0.03f, length, 4, c), {i * 0.04f, -armLength, 0},
             Quat::Euler(180, 0, 0));
  return m;
}

// A decoration that is no joint of its own. The joint is a full path from the rig's root, and
// glows selects the unlit material.
struct Extra {
  const char* name;
  const char* joint;
  Mesh mesh;
  bool glows = false;
};

// Built afresh for each rig, which lets BuildMonsterRig move the meshes out of it.
struct KindPlan {
  std::vector<Part> parts;
  std::vector<Extra> extras;
};

// Measures not set here keep their defaults, such as the hip spread of 0.1; the other kinds work
// the same way.
KindPlan SmallMutant() {
  Measures b;
  b.hips = 0.55f;
  b.pelvis = {0.3f, 0.16f, 0.2f};
  b.torso = {0.34f, 0.4f, 0.26f};
  b.head = {0.4f, 0.38f, 0.38f};
  b.shoulders = 0.22f;
  b.upperArm = 0.3f, b.lowerArm = 0.32f, b.arm = 0.09f;
  b.upperLeg = 0.26f, b.lowerLeg = 0.27f, b.leg = 0.11f;
  b.hunch = 35, b.headDrop = -20;
  b.skin = {0.5f, 0.62f, 0.3f, 1};
  b.dark = {0.3f, 0.36f, 0.18f, 1};
  KindPlan s{Humanoid(b), {}};
  s.extras.push_back(
      {"Eyes", "Body/Hips/Spine/Head", Eyes(b, 1, 2, 0.08f, {1, 0.1f, 0.05f, 1}), true});
  Color claw{0.9f, 0.88f, 0.8f, 1};
  s.extras.push_back(
      {"Claws", "Body/Hips/Spine/LeftUpperArm/LeftLowerArm", Claws(0.14f, 0.32f, claw)});
  s.extras.push_back(
      {"Claws", "Body/Hips/Spine/RightUpperArm/RightLowerArm", Claws(0.14f, 0.32f, claw)});
  return s;
}

KindPlan RinoMonster() {
  Measures b;
  b.hips = 1.1f;
  b.pelvis = {0.8f, 0.35f, 0.7f};
  b.torso = {1.15f, 0.8f, 0.95f};
  b.head = {0.55f, 0.5f, 0.7f};
  b.shoulders = 0.62f;
  b.upperArm = 0.45f, b.lowerArm = 0.45f, b.arm = 0.26f;
  b.upperLeg = 0.55f, b.lowerLeg = 0.5f, b.leg = 0.3f;
  b.hipSpread = 0.25f;
  b.hunch = 40, b.headDrop = 45;
  b.skin = {0.36f, 0.28f, 0.22f, 1};
  b.dark = {0.22f, 0.17f, 0.13f, 1};
  KindPlan s{Humanoid(b), {}};
  Mesh horn;
  // Set on the front of the face just above mid height, and pitched 70 degrees from upright toward
  // the way the face looks.
  horn.Append(procedural::Cone(0.13f, 0.6f, 8, {0.92f, 0.88f, 0.78f, 1}),
              {0, b.head.y * 0.55f, b.head.z * 0.5f}, Quat::Euler(70, 0, 0));
  s.extras.push_back({"Horn", "Body/Hips/Spine/Head", horn});
  s.extras.push_back(
      {"Eyes", "Body/Hips/Spine/Head", Eyes(b, 1, 2, 0.06f, {1, 0.75f, 0.2f, 1}), true});
  // A hump over the shoulders makes the bulk read from the side.
  Mesh hump;
  // Reaches back to z -0.65, while the torso ends at -0.475, so it bulges out behind.
  hump.Append(procedural::Sphere(0.5f, 5, 8, b.dark), {0, b.torso.y * 0.85f, -0.15f});
  s.extras.push_back({"Hump", "Body/Hips/Spine", hump});
  return s;
}

KindPlan SxiEyes() {
  Measures b;
  b.hips = 1.25f;
  b.pelvis = {0.42f, 0.24f, 0.26f};
  b.torso = {0.46f, 0.74f, 0.28f};
  b.head = {0.34f, 0.4f, 0.32f};
  b.shoulders = 0.32f;
  b.upperArm = 0.42f, b.lowerArm = 0.42f, b.arm = 0.13f;
  b.upperLeg = 0.58f, b.lowerLeg = 0.6f, b.leg = 0.16f;
  b.hipSpread = 0.13f;
  b.hunch = 10;
  b.skin = {0.18f, 0.14f, 0.22f, 1};
  b.dark = {0.1f, 0.08f, 0.12f, 1};
  KindPlan s{Humanoid(b), {}};
  s.extras.push_back(
      {"Eyes", "Body/Hips/Spine/Head", Eyes(b, 2, 3, 0.06f, {1, 0.9f, 0.25f, 1}), true});
  Color claw{0.75f, 0.72f, 0.7f, 1};
  s.extras.push_back(
      {"Claws", "Body/Hips/Spine/LeftUpperArm/LeftLowerArm", Claws(0.2f, 0.42f, claw)});
  s.extras.push_back(
      {"Claws", "Body/Hips/Spine/RightUpperArm/RightLowerArm", Claws(0.2f, 0.42f, claw)});
  return s;
}

// The shoulders stand at 1.75 + 0.1 + 0.92 = 2.77 and the arms are 1.5 long, so the wrists hang at
// 1.27 before any clip moves them.
KindPlan Vladimir() {
  Measures b;
  b.hips = 1.75f;
  b.pelvis = {0.34f, 0.2f, 0.2f};
  b.torso = {0.38f, 1.0f, 0.22f};
  b.head = {0.22f, 0.34f, 0.24f};
  b.shoulders = 0.27f;
  b.upperArm = 0.75f, b.lowerArm = 0.75f, b.arm = 0.08f;
  b.upperLeg = 0.85f, b.lowerLeg = 0.9f, b.leg = 0.1f;
  b.hipSpread = 0.1f;
  b.headDrop = 15;
  b.skin = {0.5f, 0.07f, 0.07f, 1};
  b.dark = {0.25f, 0.04f, 0.05f, 1};
  KindPlan s{Humanoid(b), {}};
  s.extras.push_back(
      {"Eyes", "Body/Hips/Spine/Head", Eyes(b, 1, 2, 0.05f, {0.7f, 0.9f, 1, 1}), true});
  Color claw{0.85f, 0.82f, 0.78f, 1};
  s.extras.push_back(
      {"Claws", "Body/Hips/Spine/LeftUpperArm/LeftLowerArm", Claws(0.3f, 0.75f, claw)});
  s.extras.push_back(
      {"Claws", "Body/Hips/Spine/RightUpperArm/RightLowerArm", Claws(0.3f, 0.75f, claw)});
  return s;
}

// SxiEyes leaves the switch for the final return, so a number outside the enum, which data could
// supply, gets that body too. With no default case, a compiler that checks enum switches can
// report a newly added kind.
KindPlan PlanOf(MonsterKind kind) {
  switch (kind) {
    case MonsterKind::SmallMutant:
      return SmallMutant();
    case MonsterKind::RinoMonster:
      return RinoMonster();
    case MonsterKind::Vladimir:
      return Vladimir();
    case MonsterKind::SxiEyes:
      break;
  }
  return SxiEyes();
}

}  // namespace

// Does not look for an existing rig, so a second call on the same root adds a second "Body";
// MonsterRig::Awake makes that check.
void BuildMonsterRig(World& world, GameObject& root, MonsterKind kind) {
  KindPlan plan = PlanOf(kind);
  // Two materials per rig, shared by its renderers: changing the lit one recolours the whole body
  // but no other monster.
  auto lit = std::make_shared<Material>("Lit");
  auto glow = std::make_shared<Material>("Unlit");
  std::map<std::string, GameObject*, std::less<>> joints;
  for (Part& p : plan.parts) {
    // A parent listed after its child would come back from the map as null here.
    GameObject* parent = p.parent ? joints[p.parent] : &root;
    GameObject& joint = world.CreateObject(p.name, parent);
    joint.transform().SetLocalPosition(p.joint);
    joint.transform().SetLocalEulerAngles(p.rest);
    joints[p.name] = &joint;
    // "Body" has no mesh: it is a bare pivot and gets no drawn child.
    if (p.mesh.positions.empty()) continue;
    GameObject& drawn = world.CreateObject(std::string(p.name) + "Mesh", &joint);
    auto& r = drawn.AddComponent<MeshRenderer>();
    r.mesh = std::make_shared<Mesh>(std::move(p.mesh));
    r.material = lit;
  }
  for (Extra& e : plan.extras) {
    Transform* at = root.transform().Find(e.joint);
    // A path that matches no joint drops the extra without an error, so check these paths after
    // renaming a joint.
    if (!at) continue;
    // Both claws share a name but hang from different arms, so their paths still differ.
    GameObject& o = world.CreateObject(e.name, &at->gameObject());
    auto& r = o.AddComponent<MeshRenderer>();
    r.mesh = std::make_shared<Mesh>(std::move(e.mesh));
    r.material = e.glows ? glow : lit;
  }
}

void MonsterRig::Awake() {
  // An object that already has a "Body" keeps it, whatever its kind says. The kind is read here,
  // so changing it later does not rebuild the body.
  if (!transform().Find("Body")) BuildMonsterRig(world(), gameObject(), kind);
}

}  // namespace sb
