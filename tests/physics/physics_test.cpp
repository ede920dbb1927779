#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/data.h"
#include "platform/physics.h"

namespace sb {
namespace {

// Seconds per step, so 50 steps make one second; the step counts in the tests are chosen from
// this.
constexpr double kStep = 0.02;

// Records every physics event its object receives, as "<event> <other object>".
class Recorder : public Component {
 public:
  // In order of arrival. Collision entries carry a leading "c", so "center ground" means a
  // collision entered with ground and has nothing to do with a middle point.
  std::vector<std::string> events;
  // Stays are counted apart from the list, so a test can compare the whole list however many steps
  // an object remained inside.
  int stays = 0;
  void OnTriggerEnter(Collider& o) override { events.push_back("enter " + o.gameObject().name()); }
  void OnTriggerStay(Collider&) override { ++stays; }
  void OnTriggerExit(Collider& o) override { events.push_back("exit " + o.gameObject().name()); }
  void OnCollisionEnter(const Collision& c) override {
    events.push_back("center " + c.gameObject->name());
  }
  void OnCollisionExit(const Collision& c) override {
    events.push_back("cexit " + c.gameObject->name());
  }
  // Compares whole entries, so asking for "enter avatar" does not also count "center avatar".
  int Count(const std::string& e) const {
    int n = 0;
    for (auto& x : events) n += x == e;
    return n;
  }
};

class PhysicsTest : public ::testing::Test {
 protected:
  // Physics goes in before a test can build anything, so no collider is created without it. The
  // log is captured because some tests look for messages in it.
  PhysicsTest() {
    WorldOptions o;
    o.echoLog = false;
    o.captureLog = true;
    world = std::make_unique<World>(o);
    Physics::Install(*world);
  }
  World& w() { return *world; }
  void Run(int steps) {
    for (int i = 0; i < steps; ++i) w().Step(kStep);
  }
  // The position is the centre and the size holds full edge lengths: a 0.5 box at z = 3.15 has its
  // near face at 2.9. Build must have run the callback by the time it returns, since the pointer
  // is dereferenced right after.
  GameObject& Box(const std::string& name, Vec3 pos, Vec3 size, bool trigger = false) {
    GameObject* made = nullptr;
    w().Build([&] {
      made = &w().CreateObject(name);
      made->transform().SetPosition(pos);
      auto& b = made->AddComponent<BoxCollider>();
      b.size = size;
      b.isTrigger = trigger;
    });
    return *made;
  }
  GameObject& Sphere(const std::string& name, Vec3 pos, float r, bool trigger = false) {
    GameObject* made = nullptr;
    w().Build([&] {
      made = &w().CreateObject(name);
      made->transform().SetPosition(pos);
      auto& s = made->AddComponent<SphereCollider>();
      s.radius = r;
      s.isTrigger = trigger;
    });
    return *made;
  }
  // The references handed out by Box and Sphere point to objects of this world, so they are good
  // only while it lives and the object has not been destroyed.
  std::unique_ptr<World> world;
};

// ---------------------------------------------------------------------------------------
// Queries

TEST_F(PhysicsTest, InteractionReachOfASmallSphereCast) {
  // The viewer stands inside its own capsule; that must not count as a hit.
  w().Build([&] {
    auto& avatar = w().CreateObject("avatar");
    avatar.AddComponent<CharacterController>();
  });
  struct Case {
    float surface;
    bool hit;
  };
  // The sphere's centre may travel 3.0 and its surface is 0.1 ahead of it. A face at 2.9 is
  // touched after 2.8, within reach; one at 3.2 would need 3.1.
  for (Case c : {Case{2.9f, true}, Case{3.2f, false}}) {
    GameObject& item = Box("item", {0, 0, c.surface + 0.25f}, {0.5f, 0.5f, 0.5f});
    item.SetTag("Item");
    RaycastHit hit;
    bool got = Physics::SphereCast(w(), {0, 0, 0}, 0.1f, {0, 0, 1}, &hit, 3.0f);
    EXPECT_EQ(got, c.hit) << "surface at " << c.surface;
    if (got) {
      EXPECT_EQ(hit.gameObject(), &item);
      EXPECT_TRUE(hit.gameObject()->CompareTag("Item"));
      // The distance is how far the centre travelled, 2.9 - 0.1 = 2.8, while the point lies on the
      // item's face at 2.9.
      EXPECT_NEAR(hit.distance, c.surface - 0.1f, 1e-3);
      EXPECT_NEAR(hit.point.z, c.surface, 1e-3);
      EXPECT_NEAR(hit.normal.z, -1, 1e-3);
    }
    // The item of the first case must be gone before the second cast, or its face at 2.9 would be
    // hit again and the miss never seen.
    w().Destroy(item);
    Run(1);
  }
}

TEST_F(PhysicsTest, RaysHonourLayersTriggersAndTheirStartingCollider) {
  GameObject& trigger = Box("trigger", {0, 0, 2}, {1, 1, 1}, true);
  GameObject& wall = Box("wall", {0, 0, 5}, {1, 1, 1});
  GameObject& hidden = Box("hidden", {0, 0, 4}, {1, 1, 1});
  hidden.SetLayer(kIgnoreRaycastLayer);
  GameObject& shell = Box("shell", {0, 0, 0}, {2, 2, 2});  // the ray starts inside it

  RaycastHit hit;
  // The default query has to pass over three nearer things: the shell it starts in, the trigger
  // with its face at 1.5 and the hidden box with its face at 3.5. The wall's face at 4.5 is what
  // remains.
  ASSERT_TRUE(Physics::Raycast(w(), {0, 0, 0}, {0, 0, 2}, &hit));
  EXPECT_EQ(hit.gameObject(), &wall);
  EXPECT_NEAR(hit.distance, 4.5f, 1e-3);  // along the unit direction, not the given length
  EXPECT_NEAR(hit.normal.z, -1, 1e-3);

  // Asking for triggers brings in the face at 1.5, nearer than the wall.
  ASSERT_TRUE(Physics::Raycast(w(), {0, 0, 0}, {0, 0, 1}, &hit, kInfinity, kDefaultRaycastLayers,
                               QueryTriggerInteraction::Collide));
  EXPECT_EQ(hit.gameObject(), &trigger);

  // With all layers but the default trigger handling, the trigger is still passed over and the
  // hidden box at 3.5 comes first.
  ASSERT_TRUE(Physics::Raycast(w(), {0, 0, 0}, {0, 0, 1}, &hit, kInfinity, kAllLayers));
  EXPECT_EQ(hit.gameObject(), &hidden);

  // The range of 4.0 ends half a metre before the wall's face.
  EXPECT_FALSE(Physics::Raycast(w(), {0, 0, 0}, {0, 0, 1}, &hit, 4.0f));
  // A direction of zero length cannot be normalised, and the answer is a miss.
  EXPECT_FALSE(Physics::Raycast(w(), {0, 0, 0}, {0, 0, 0}, &hit));

  // This ray starts at z = -3, outside the shell, so the shell now counts. The faces lie at
  // distances 2, 4.5, 6.5 and 7.5, and the list is expected nearest first.
  auto all = Physics::RaycastAll(w(), {0, 0, -3}, {0, 0, 1}, 20.0f, kAllLayers,
                                 QueryTriggerInteraction::Collide);
  std::vector<std::string> names;
  for (auto& h : all) names.push_back(h.gameObject()->name());
  EXPECT_EQ(names, (std::vector<std::string>{"shell", "trigger", "hidden", "wall"}));

  // Moving an object by its transform moves what the queries see.
  wall.transform().SetPosition({0, 0, 10});
  // No step runs between the move and the query, so the new position has to be handed to the
  // physics explicitly. The near face is then at 10 - 0.5 = 9.5.
  Physics::SyncTransforms(w());
  ASSERT_TRUE(Physics::Raycast(w(), {0, 0, 0}, {0, 0, 1}, &hit));
  EXPECT_NEAR(hit.distance, 9.5f, 1e-3);
  (void)shell;
}

TEST_F(PhysicsTest, OverlapSphereListsEveryColliderOnce) {
  GameObject& tank = Box("tank", {3, 0, 0}, {1, 1, 1});
  w().Build([&] {
    auto& s = tank.AddComponent<SphereCollider>();
    s.center = {0, 1, 0};
  });
  Box("far", {30, 0, 0}, {1, 1, 1});
  GameObject& zone = Box("zone", {-3, 0, 0}, {1, 1, 1}, true);

  auto found = Physics::OverlapSphere(w(), {0, 0, 0}, 7.5f);
  // The result lists colliders, not objects: the tank appears twice, once for its box and once for
  // its sphere. Code that wants each object once must remove the repeats itself. The zone is left
  // out because it is a trigger.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(&found[0]->gameObject(), &tank);
  EXPECT_EQ(&found[1]->gameObject(), &tank);
  EXPECT_NE(found[0], found[1]);

  found =
      Physics::OverlapSphere(w(), {0, 0, 0}, 7.5f, kAllLayers, QueryTriggerInteraction::Collide);
  EXPECT_EQ(found.size(), 3u);
  EXPECT_TRUE(
      Physics::CheckSphere(w(), {-3, 0, 0}, 0.1f, kAllLayers, QueryTriggerInteraction::Collide));
  // The same spot as the check before, but with the default trigger handling the zone is not seen.
  EXPECT_FALSE(Physics::CheckSphere(w(), {-3, 0, 0}, 0.1f));
  (void)zone;
}

TEST_F(PhysicsTest, CastsOnABodyReportTheColliderThatWasHit) {
  GameObject* crate = nullptr;
  SphereCollider* top = nullptr;
  w().Build([&] {
    crate = &w().CreateObject("crate");
    crate->transform().SetPosition({0, 0, 5});
    crate->AddComponent<BoxCollider>();
    top = &crate->AddComponent<SphereCollider>();
    top->center = {0, 2, 0};
    auto& rb = crate->AddComponent<Rigidbody>();
    rb.isKinematic = true;
  });
  RaycastHit hit;
  // At height 2 the ray passes over the box and meets the sphere. The hit names that one shape,
  // and its body is reported separately.
  ASSERT_TRUE(Physics::Raycast(w(), {0, 2, 0}, {0, 0, 1}, &hit));
  EXPECT_EQ(hit.collider, top);
  EXPECT_EQ(hit.rigidbody(), crate->GetComponent<Rigidbody>());
  ASSERT_TRUE(Physics::SphereCast(w(), {0, 0, 0}, 0.2f, {0, 0, 1}, &hit, 10));
  EXPECT_EQ(hit.collider, crate->GetComponent<BoxCollider>());
}

// ---------------------------------------------------------------------------------------
// Trigger volumes

TEST_F(PhysicsTest, ObjectsMovedByTheirTransformEnterAndLeaveVolumes) {
  GameObject& zone = Box("zone", {0, 0, 0}, {4, 4, 4}, true);
  auto& zoneLog = zone.AddComponent<Recorder>();
  GameObject& avatar = Sphere("avatar", {10, 0, 0}, 0.5f);
  auto& avatarLog = avatar.AddComponent<Recorder>();
  Run(2);
  EXPECT_TRUE(zoneLog.events.empty());

  avatar.transform().SetPosition({1, 0, 0});  // as the network sync places a remote avatar
  // The avatar jumps straight to its place and is first noticed in the next step, when both sides
  // are told.
  Run(1);
  EXPECT_EQ(zoneLog.events, std::vector<std::string>{"enter avatar"});
  EXPECT_EQ(avatarLog.events, std::vector<std::string>{"enter zone"});
  Run(5);
  EXPECT_EQ(zoneLog.events.size(), 1u);  // staying inside is not entering again
  // Six steps have been spent inside but only five stays are counted: the step that reports the
  // entry sends no stay.
  EXPECT_EQ(zoneLog.stays, 5);
  EXPECT_EQ(avatarLog.stays, 5);

  avatar.transform().SetPosition({-500, -500, -500});
  Run(1);
  EXPECT_EQ(zoneLog.events, (std::vector<std::string>{"enter avatar", "exit avatar"}));
  EXPECT_EQ(avatarLog.events, (std::vector<std::string>{"enter zone", "exit zone"}));
}

// Static scenery is not looked at while nothing static moves, yet every way its world pose can
// change still reaches the physics.
TEST_F(PhysicsTest, StaticCollidersAreFoundWhereverTheirObjectsAreMoved) {
  struct Case {
    const char* what;
    std::function<void(GameObject& holder, GameObject& tree)> move;
  };
  const Vec3 there{30, 0, 0};
  const std::vector<Case> cases = {
      {"the static tree itself",
       [&](GameObject&, GameObject& t) { t.transform().SetPosition(there); }},
      {"the static forest it stands in",
       [&](GameObject& h, GameObject&) { h.transform().SetPosition(there); }},
      {"a moving holder of a static tree",
       [&](GameObject& h, GameObject&) {
         h.SetStatic(false);
         Run(1);  // the holder moves from now on; the tree is static under it
         h.transform().SetPosition(there);
       }},
      {"re-parented under a moved object",
       [&](GameObject&, GameObject& t) {
         GameObject& cart = w().CreateObject("cart");
         cart.transform().SetPosition(there);
         t.transform().SetParent(&cart.transform(), false);
       }},
  };
  for (const Case& c : cases) {
    GameObject& forest = w().CreateObject("forest");
    forest.SetStatic(true);
    GameObject* tree = nullptr;
    w().Build([&] {
      tree = &w().CreateObject("tree", &forest);
      tree->SetStatic(true);
      tree->AddComponent<BoxCollider>().size = {1, 4, 1};
    });
    GameObject& walker = Sphere("walker", {-30, 0, 0}, 0.5f);  // a mover beside them
    Run(2);
    RaycastHit hit;
    EXPECT_TRUE(Physics::Raycast(w(), {0, 10, 0}, {0, -1, 0}, &hit, 20)) << c.what;
    walker.transform().SetPosition({-31, 0, 0});
    Run(1);
    EXPECT_TRUE(Physics::Raycast(w(), {0, 10, 0}, {0, -1, 0}, &hit, 20))
        << c.what << ": a mover's step leaves the tree where it stands";
    c.move(forest, *tree);
    Run(1);
    EXPECT_FALSE(Physics::Raycast(w(), {0, 10, 0}, {0, -1, 0}, &hit, 20)) << c.what;
    ASSERT_TRUE(Physics::Raycast(w(), there + Vec3{0, 10, 0}, {0, -1, 0}, &hit, 20)) << c.what;
    EXPECT_EQ(hit.gameObject(), tree) << c.what;
    for (GameObject* root : w().Roots()) w().Destroy(*root);
    Run(1);
  }
}

TEST_F(PhysicsTest, EachColliderOfAnObjectEntersOnItsOwn) {
  GameObject& zone = Box("zone", {0, 0, 0}, {4, 4, 4}, true);
  auto& log = zone.AddComponent<Recorder>();
  GameObject& avatar = Sphere("avatar", {20, 0, 0}, 0.3f);
  w().Build([&] {
    auto& second = avatar.AddComponent<SphereCollider>();
    second.radius = 0.3f;
    second.center = {0, 1, 0};
  });
  avatar.transform().SetPosition({0, 0, 0});
  Run(1);
  // Events are sent for each pair of colliders, so one object with two spheres enters twice under
  // the same name.
  EXPECT_EQ(log.Count("enter avatar"), 2);

  // One collider leaves (its shape moves away), the other stays.
  avatar.GetComponents<SphereCollider>()[1]->center = {0, 50, 0};
  Run(1);
  EXPECT_EQ(log.Count("exit avatar"), 1);
}

// Enters and exits do not have to pair up: switching an object off or destroying it ends the touch
// silently, and switching it back on inside the volume sends a second enter.
TEST_F(PhysicsTest, DeactivatingOrDestroyingInsideSendsNoLeaveAndReturningEntersAgain) {
  GameObject& zone = Box("zone", {0, 0, 0}, {4, 4, 4}, true);
  auto& log = zone.AddComponent<Recorder>();
  GameObject& avatar = Sphere("avatar", {0, 0, 0}, 0.5f);
  Run(1);
  ASSERT_EQ(log.events, std::vector<std::string>{"enter avatar"});

  avatar.SetActive(false);
  Run(3);
  EXPECT_EQ(log.events, std::vector<std::string>{"enter avatar"});
  avatar.SetActive(true);
  Run(1);
  EXPECT_EQ(log.events, (std::vector<std::string>{"enter avatar", "enter avatar"}));

  // A child collider goes with its deactivated parent.
  GameObject& parent = w().CreateObject("parent");
  GameObject& child = Sphere("child", {0, 0, 0}, 0.2f);
  // The parent stands at the origin, so the child remains inside the zone after it is attached.
  child.transform().SetParent(&parent.transform());
  Run(1);
  ASSERT_EQ(log.Count("enter child"), 1);
  parent.SetActive(false);
  // A step must run while the parent is off; the child's absence has to be noticed for its return
  // to count as a new entry.
  Run(1);
  parent.SetActive(true);
  Run(1);
  EXPECT_EQ(log.Count("enter child"), 2);
  EXPECT_EQ(log.Count("exit child"), 0);

  w().Destroy(avatar);
  Run(3);
  EXPECT_EQ(log.Count("exit avatar"), 0);

  // The volume itself switched off and on: its occupant enters again.
  zone.GetComponent<BoxCollider>()->SetEnabled(false);
  Run(1);
  zone.GetComponent<BoxCollider>()->SetEnabled(true);
  Run(1);
  // One enter at the start, one when the parent came back and one now that the volume is on again.
  EXPECT_EQ(log.Count("enter child"), 3);
  EXPECT_EQ(log.Count("exit child"), 0);
}

// Uses its own world because the fixture would already have installed the physics.
TEST(PhysicsInstall, ObjectsBuiltBeforeThePhysicsJoinIt) {
  WorldOptions o;
  o.echoLog = false;
  o.captureLog = true;
  World w(o);
  w.Build([&] {
    auto& zone = w.CreateObject("zone");
    zone.AddComponent<BoxCollider>().isTrigger = true;
    zone.AddComponent<Recorder>();
    w.CreateObject("visitor").AddComponent<SphereCollider>();
  });
  // Adding colliders early is reported in the log but does not fail; they are taken up by the
  // later Install.
  EXPECT_TRUE(w.log().Contains("no physics installed"));
  Physics::Install(w);
  // Zone and visitor both stand at the origin, so the first step finds them touching.
  w.Step(kStep);
  EXPECT_EQ(w.FindObjectOfType<Recorder>()->events, std::vector<std::string>{"enter visitor"});
}

// Two recorders share one object: the second proves that the event was sent, so the silence of the
// first is due to its being disabled.
TEST_F(PhysicsTest, DisabledComponentsHearNothing) {
  GameObject& zone = Box("zone", {0, 0, 0}, {4, 4, 4}, true);
  auto& off = zone.AddComponent<Recorder>();
  auto& on = zone.AddComponent<Recorder>();
  off.SetEnabled(false);
  Sphere("avatar", {0, 0, 0}, 0.5f);
  Run(1);
  EXPECT_TRUE(off.events.empty());
  EXPECT_EQ(on.events, std::vector<std::string>{"enter avatar"});
}

// The zone reaches 3 m from the origin on each axis, and everything placed below overlaps it. That
// includes another trigger, so two triggers also report each other.
TEST_F(PhysicsTest, TriggerTouchesAreFoundBetweenEveryKindOfCollider) {
  GameObject& zone = Box("zone", {0, 0, 0}, {6, 6, 6}, true);
  auto& log = zone.AddComponent<Recorder>();
  Sphere("other zone", {2, 0, 0}, 0.5f, true);
  w().Build([&] {
    auto& cap = w().CreateObject("capsule");
    cap.transform().SetPosition({-2, 0, 0});
    cap.AddComponent<CapsuleCollider>().direction = 2;
    auto& body = w().CreateObject("body");
    body.transform().SetPosition({0, 2, 0});
    body.AddComponent<SphereCollider>();
    body.AddComponent<Rigidbody>().useGravity = false;
    auto& cc = w().CreateObject("controller");
    cc.transform().SetPosition({0, -1.5f, 1.5f});
    cc.AddComponent<CharacterController>();
    // Terrain crossing the volume: static triangle meshes never take part in trigger events.
    auto ground = std::make_shared<CollisionMesh>();
    // A flat square at height 0, cut into two triangles along the diagonal from vertex 0 to vertex
    // 2. It runs right through the zone.
    ground->vertices = {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 10}, {10, 0, -10}};
    ground->triangles = {0, 1, 2, 0, 2, 3};
    w().CreateObject("terrain").AddComponent<MeshCollider>().sharedMesh = ground;
  });
  Run(1);
  for (const char* name : {"other zone", "capsule", "body", "controller"})
    EXPECT_EQ(log.Count(std::string("enter ") + name), 1) << name;
  EXPECT_EQ(log.Count("enter terrain"), 0);
  RaycastHit hit;
  EXPECT_TRUE(Physics::Raycast(w(), {5, 5, 5}, {0, -1, 0}, &hit));  // but it is solid
  EXPECT_EQ(hit.gameObject()->name(), "terrain");
  // A ray through a closed mesh meets two of its faces but reports the mesh once.
  auto cube = std::make_shared<CollisionMesh>();
  // Each corner comes from the bits of its index: bit 0 picks the sign of x, bit 1 of y and bit 2
  // of z. Index 5 gives (1, -1, 1).
  for (int i = 0; i < 8; ++i)
    cube->vertices.push_back({i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f});
  cube->triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                     2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  GameObject& hut = w().CreateObject("hut");
  hut.transform().SetPosition({30, 0, 0});
  hut.AddComponent<MeshCollider>().sharedMesh = cube;
  Physics::SyncTransforms(w());
  auto through = Physics::RaycastAll(w(), {25, 0, 0}, {1, 0, 0}, 10);
  // The cube's faces lie at x = 29 and x = 31, 4 and 6 m along a ray 10 m long. Both are in range,
  // yet only the nearer is reported.
  ASSERT_EQ(through.size(), 1u);
  EXPECT_NEAR(through[0].distance, 4.0f, 1e-3f);

  Physics::IgnoreLayerCollision(w(), 0, 8);
  GameObject& ghost = Sphere("ghost", {0, 0, 0}, 0.5f);
  // The layer is set before the next step, so the ghost has not yet been seen on its first layer.
  // It sits in the middle of the zone, and only the ignored layer pair keeps it from entering.
  ghost.SetLayer(8);
  Run(1);
  EXPECT_EQ(log.Count("enter ghost"), 0);
}

TEST_F(PhysicsTest, ARunTimeConvexMeshCanBeATrigger) {
  // A cone along +Z built at run time, as a view volume would be.
  auto cone = std::make_shared<CollisionMesh>();
  // The tip is vertex 0 at the origin; vertices 1 to 12 form a ring of radius 2 at z = 4.
  cone->vertices.push_back({0, 0, 0});
  const int sides = 12;
  for (int i = 0; i < sides; ++i) {
    float a = 2 * 3.14159265f * i / sides;
    cone->vertices.push_back({2 * std::cos(a), 2 * std::sin(a), 4});
  }
  // One triangle per side, from the tip to two neighbouring ring vertices. The modulo closes the
  // ring: side 11 joins vertex 12 to vertex 1. The wide end is given no triangles of its own.
  for (int i = 0; i < sides; ++i)
    cone->triangles.insert(cone->triangles.end(),
                           {0u, uint32_t(1 + i), uint32_t(1 + (i + 1) % sides)});
  GameObject& view = w().CreateObject("view");
  auto& log = view.AddComponent<Recorder>();
  // Fields set after the component is added, as code building it at run time does.
  auto& mc = view.AddComponent<MeshCollider>();
  mc.sharedMesh = cone;
  mc.convex = true;
  mc.isTrigger = true;

  GameObject& inside = Sphere("inside", {0, 0, 3}, 0.2f);
  GameObject& behind = Sphere("behind", {0, 0, -1}, 0.2f);
  // At z = 1 the cone is only 0.5 wide from its axis, so x = 1.5 is well outside. A box around the
  // cone would contain this sphere, so the test also shows that the real shape is used.
  GameObject& aside = Sphere("aside", {1.5f, 0, 1}, 0.2f);  // outside the cone's flank
  Run(1);
  EXPECT_EQ(log.events, std::vector<std::string>{"enter inside"});
  (void)inside;
  (void)behind;
  (void)aside;

  // Turning the view away lets the object go.
  view.transform().SetRotation(Quat::Euler(0, 180, 0));
  // After the half turn the cone opens along -Z from the same tip, which leaves one sphere outside
  // and takes in the one at z = -1.
  Run(1);
  EXPECT_EQ(log.Count("exit inside"), 1);
  EXPECT_EQ(log.Count("enter behind"), 1);
}

TEST_F(PhysicsTest, ColliderAndBodyFieldsComeFromSceneData) {
  TypeRegistry types;
  RegisterPhysicsTypes(types);
  // The scene text can name only types the registry knows, so the test's own component is
  // registered beside the physics ones.
  types.Register<Recorder>("Recorder");
  Assets assets;
  auto ramp = std::make_shared<CollisionMesh>();
  ramp->vertices = {{0, 0, 0}, {0, 1, 1}, {1, 0, 0}, {1, 1, 1}};
  ramp->triangles = {0, 1, 2, 2, 1, 3};
  // The key must equal the sharedMesh text in the scene below, which is how the mesh is found.
  assets.Add<CollisionMesh>("ramp", ramp);
  Data doc;
  std::string why;
  ASSERT_TRUE(ParseData(R"({"objects": [
    {"name": "zone", "position": [0, 0, 0], "components": [
      {"type": "BoxCollider", "isTrigger": true, "size": [4, 4, 4]}, {"type": "Recorder"}]},
    {"name": "crate", "position": [0, 1, 0], "components": [
      {"type": "SphereCollider", "radius": 0.25, "center": [0, 0.5, 0]},
      {"type": "Rigidbody", "isKinematic": true, "mass": 3}]},
    {"name": "ramp", "position": [10, 0, 0], "components": [
      {"type": "MeshCollider", "sharedMesh": "ramp", "convex": true}]}
  ]})",
                        doc, why))
      << why;
  LoadError err;
  auto roots = BuildFromData(w(), doc, types, assets, err);
  ASSERT_EQ(roots.size(), 3u) << err.Text();
  Run(1);
  // The crate's sphere is offset by 0.5, which puts its centre at 1.5 with radius 0.25, inside a
  // zone that ends at height 2.
  EXPECT_EQ(roots[0]->GetComponent<Recorder>()->events, std::vector<std::string>{"enter crate"});
  auto* rb = roots[1]->GetComponent<Rigidbody>();
  EXPECT_TRUE(rb->isKinematic);
  EXPECT_EQ(rb->mass, 3.0f);
  EXPECT_EQ(roots[1]->transform().position(), (Vec3{0, 1, 0}));
  RaycastHit hit;
  // The ramp rises by 1 over 1 m of z. The ray comes down half a metre along it, so it must land
  // at height 0.5.
  ASSERT_TRUE(Physics::Raycast(w(), {10.5f, 5, 0.5f}, {0, -1, 0}, &hit));
  EXPECT_EQ(hit.gameObject(), roots[2]);
  EXPECT_NEAR(hit.point.y, 0.5f, 1e-2f);
}

// ---------------------------------------------------------------------------------------
// Bodies and contacts

TEST_F(PhysicsTest, ABodyFallsRestsAndReportsItsContact) {
  // Centred half a metre down and 1 m thick, the ground has its top at exactly 0; the resting
  // heights expected below are measured from there.
  GameObject& ground = Box("ground", {0, -0.5f, 0}, {20, 1, 20});
  auto& groundLog = ground.AddComponent<Recorder>();
  GameObject* crate = nullptr;
  w().Build([&] {
    crate = &w().CreateObject("crate");
    crate->transform().SetPosition({0, 3, 0});
    crate->AddComponent<BoxCollider>();
    crate->AddComponent<Rigidbody>();
  });
  auto& crateLog = crate->AddComponent<Recorder>();
  // Three seconds: the fall of 2.5 m takes about 0.7 s and the rest is time to settle.
  Run(150);
  EXPECT_NEAR(crate->transform().position().y, 0.5f, 0.05f);
  EXPECT_LT(crate->GetComponent<Rigidbody>()->velocity().Length(), 0.05f);
  // A single entry means that the contact held from landing to rest and was not broken and
  // reported anew.
  EXPECT_EQ(crateLog.Count("center ground"), 1);
  EXPECT_EQ(groundLog.Count("center crate"), 1);

  crate->transform().SetPosition({0, 5, 0});  // lifted away: the contact ends
  Run(1);
  EXPECT_EQ(crateLog.Count("cexit ground"), 1);
}

TEST_F(PhysicsTest, AFallingBodyPassesThroughAVolume) {
  // The volume spans heights 4.5 to 5.5. The ball crosses it at about 7 to 8 m/s, some 0.15 m a
  // step, so it is inside for several steps and cannot skip it.
  GameObject& zone = Box("zone", {0, 5, 0}, {4, 1, 4}, true);
  auto& log = zone.AddComponent<Recorder>();
  GameObject* ball = nullptr;
  w().Build([&] {
    ball = &w().CreateObject("ball");
    ball->transform().SetPosition({0, 8, 0});
    ball->AddComponent<SphereCollider>().radius = 0.2f;
    ball->AddComponent<Rigidbody>();
  });
  auto& ballLog = ball->AddComponent<Recorder>();
  Run(100);  // about 12 m of fall
  EXPECT_EQ(log.events, (std::vector<std::string>{"enter ball", "exit ball"}));
  EXPECT_EQ(ballLog.events, (std::vector<std::string>{"enter zone", "exit zone"}));
  EXPECT_LT(ball->transform().position().y, 0.0f);
}

TEST_F(PhysicsTest, KinematicBodiesHoldAndFrozenBodiesDoNotTurn) {
  Box("ground", {0, -0.5f, 0}, {20, 1, 20});
  GameObject* item = nullptr;
  Rigidbody* rb = nullptr;
  w().Build([&] {
    item = &w().CreateObject("item");
    item->transform().SetPosition({0, 2, 0});
    item->AddComponent<BoxCollider>();
    rb = &item->AddComponent<Rigidbody>();
    rb->isKinematic = true;
  });
  Run(20);
  EXPECT_EQ(item->transform().position(), (Vec3{0, 2, 0}));

  // Taken (parked far away, kinematic) and dropped again: it falls from where it was put and
  // does not keep the speed its jump to the parking place implied.
  item->transform().SetPosition({-500, -500, -500});
  Run(1);
  item->transform().SetPosition({0, 2, 0});
  rb->isKinematic = false;
  Run(1);
  // The jump back covers some 870 m in one step, which taken as motion would be tens of thousands
  // of metres per second. One step of gravity accounts for only about 0.2.
  EXPECT_LT(rb->velocity().Length(), 0.5f);
  EXPECT_NEAR(item->transform().position().x, 0, 1e-3);
  rb->isKinematic = false;
  rb->freezeRotation = true;
  Run(1);
  // The push is applied about half a metre above the centre, so it would tip the box over if its
  // rotation were not frozen.
  rb->AddForceAtPosition({50, 0, 0}, {0, 2.5f, 0}, ForceMode::Impulse);
  Run(60);
  EXPECT_LT(item->transform().position().y, 0.6f);
  EXPECT_GT(item->transform().position().x, 1.0f);
  EXPECT_LT(Angle(item->transform().rotation(), Quat::Identity()), 0.5f);

  // Without gravity a pushed body keeps going.
  GameObject* flare = nullptr;
  w().Build([&] {
    flare = &w().CreateObject("flare");
    flare->transform().SetPosition({0, 10, 0});
    flare->AddComponent<SphereCollider>().radius = 0.05f;
    auto& frb = flare->AddComponent<Rigidbody>();
    frb.useGravity = false;
  });
  flare->GetComponent<Rigidbody>()->AddForce({0, 0, 100});  // one step of force
  Run(1);
  // A force of 100 over one step of 0.02 s is an impulse of 2, which gives 2 m/s at a mass of 1.
  EXPECT_NEAR(flare->GetComponent<Rigidbody>()->velocity().z, 2.0f, 1e-3);
  Run(49);
  // Fifty steps, one second, at 2 m/s. Had the force gone on acting after its one step, the body
  // would be much further away.
  EXPECT_NEAR(flare->transform().position().z, 2.0f, 0.05f);
  EXPECT_NEAR(flare->transform().position().y, 10.0f, 1e-4);
}

TEST_F(PhysicsTest, NonsenseNumbersAreRefusedRatherThanSpread) {
  Box("ground", {0, -0.5f, 0}, {20, 1, 20});
  GameObject* crate = nullptr;
  w().Build([&] {
    crate = &w().CreateObject("crate");
    crate->transform().SetPosition({0, 3, 0});
    crate->AddComponent<BoxCollider>();
    crate->AddComponent<Rigidbody>();
  });
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Not-a-number spreads through whatever it is added to, so one bad impulse could ruin the
  // position and, through contacts, other bodies.
  crate->GetComponent<Rigidbody>()->AddForce({nan, 0, 0}, ForceMode::Impulse);
  Run(2);
  Vec3 p = crate->transform().position();
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  EXPECT_TRUE(w().log().Contains("out of all bounds"));
  // Queries with such numbers answer with a miss or an empty list, so a caller need not expect a
  // failure of another kind.
  EXPECT_FALSE(Physics::Raycast(w(), {nan, 0, 0}, {0, -1, 0}));
  EXPECT_FALSE(Physics::SphereCast(w(), {0, 5, 0}, 0.1f, {nan, 0, 0}));
  EXPECT_TRUE(Physics::OverlapSphere(w(), {0, nan, 0}, 1).empty());
  // The world goes on working.
  Run(100);
  // The crate still lands on the ground and rests there, so the bad impulse left neither it nor
  // the simulation broken.
  EXPECT_NEAR(crate->transform().position().y, 0.5f, 0.05f);
}

// The same inputs give the same motion, step by step.
TEST_F(PhysicsTest, SimulationIsDeterministic) {
  // Installs physics into the world it is given, builds the same scene, runs two seconds and
  // returns the root positions in order. Nothing is shared between runs, so a difference can only
  // come from the simulation.
  auto run = [](World& world) {
    Physics::Install(world);
    world.Build([&] {
      auto& g = world.CreateObject("ground");
      g.transform().SetPosition({0, -0.5f, 0});
      g.AddComponent<BoxCollider>().size = {20, 1, 20};
      // The boxes start 1.1 m apart in height, each shifted and turned a little more than the
      // last, so they topple onto each other and the result depends on many contacts.
      for (int i = 0; i < 5; ++i) {
        auto& b = world.CreateObject("b");
        b.transform().SetPosition({0.3f * i, 1.0f + 1.1f * i, 0.1f * i});
        b.transform().SetRotation(Quat::Euler(10.0f * i, 5.0f * i, 0));
        b.AddComponent<BoxCollider>();
        b.AddComponent<Rigidbody>();
      }
    });
    for (int i = 0; i < 100; ++i) world.Step(kStep);
    std::vector<float> out;
    for (GameObject* o : world.Roots()) {
      Vec3 p = o->transform().position();
      out.insert(out.end(), {p.x, p.y, p.z});
    }
    return out;
  };
  WorldOptions o;
  o.echoLog = false;
  World a(o), b(o);
  // Compared exactly and not within a tolerance: a difference in the last bit of one coordinate
  // fails the test.
  EXPECT_EQ(run(a), run(b));
}

// ---------------------------------------------------------------------------------------
// The character capsule

// Walks the capsule as the player's movement does: gravity while airborne, a push down while
// grounded, and the push of light bodies it touches.
class Walker : public Component {
 public:
  // Only x and z are used; the vertical part of each move comes from vy.
  Vec3 velocity;  // horizontal wish
  float vy = 0;
  int airSteps = 0;
  bool everGrounded = false;
  // Counted from 1, because the step counter is raised before the landing is noted; -1 until the
  // capsule has landed.
  int landedAtStep = -1;
  int step = 0;
  // Set when Move returns, so a hit reported while a Move is still running sees the flags of the
  // move before it.
  CollisionFlags lastFlags = CollisionFlags::None;
  int hits = 0;

  void FixedUpdate() override {
    auto* cc = GetComponent<CharacterController>();
    float dt = world().time().deltaTime();
    // On the ground the speed is fixed at -1 and does not build up, so the capsule keeps pressing
    // on the floor and walks off an edge without a stored-up fall speed.
    if (cc->isGrounded())
      vy = -1.0f;
    else
      vy += Physics::gravity(world()).y * dt;
    lastFlags = cc->Move(Vec3{velocity.x, vy, velocity.z} * dt);
    ++step;
    // Only the first landing is kept; later losses of ground contact do not change the measured
    // time.
    if (cc->isGrounded() && !everGrounded) {
      everGrounded = true;
      landedAtStep = step;
    }
  }
  void OnControllerColliderHit(const ControllerColliderHit& hit) override {
    // Counted before the filter below, so touching the floor counts as well as touching a body.
    ++hits;
    // The comparison is for Below alone: standing and touching something at the side at once gets
    // past it. Kinematic bodies are left out since they do not answer to impulses.
    if (lastFlags == CollisionFlags::Below || !hit.rigidbody || hit.rigidbody->isKinematic) return;
    // The impulse follows the capsule's actual speed: 3 m/s gives 0.3, which alone would move a
    // 0.2 kg ball at 1.5 m/s.
    hit.rigidbody->AddForceAtPosition(hit.controller->velocity() * 0.1f, hit.point,
                                      ForceMode::Impulse);
  }
};

class ControllerTest : public PhysicsTest {
 protected:
  // The base constructor has already made the world and installed the physics, so the ground can
  // be added here. Its top is at height 0.
  ControllerTest() { Box("ground", {0, -0.5f, 0}, {100, 1, 100}); }
  GameObject& Avatar(Vec3 pos) {
    GameObject* made = nullptr;
    w().Build([&] {
      made = &w().CreateObject("avatar");
      made->SetTag("Player");
      made->transform().SetPosition(pos);
      made->AddComponent<CharacterController>();
      made->AddComponent<Walker>();
    });
    return *made;
  }
};

TEST_F(ControllerTest, ADroppedCapsuleLandsInFreeFallTime) {
  const float drop = 5.0f;  // from the capsule's bottom to the ground
  // The capsule's centre is 1 m above its bottom, hence the added 1.
  GameObject& avatar = Avatar({0, 1 + drop, 0});
  auto* walker = avatar.GetComponent<Walker>();
  auto* cc = avatar.GetComponent<CharacterController>();
  EXPECT_FALSE(cc->isGrounded());
  Run(100);
  ASSERT_TRUE(walker->everGrounded);
  EXPECT_TRUE(cc->isGrounded());
  EXPECT_EQ(cc->collisionFlags(), CollisionFlags::Below);
  // Explicit integration lags the exact fall by at most a step; the skin gap shortens it.
  double expected = std::sqrt(2 * (drop - cc->skinWidth) / 9.81);
  // With a skin of 0.08 the fall is 4.92 m and takes about 1.0 s, so the landing is expected near
  // step 50 of the 100 run.
  EXPECT_NEAR(walker->landedAtStep * kStep, expected, kStep * 1.5);
  EXPECT_NEAR(avatar.transform().position().y, 1 + cc->skinWidth, 0.02f);
}

TEST_F(ControllerTest, SlidesAlongWallsAndClimbsOnlyLowSteps) {
  Box("wall", {0, 1, 3}, {20, 2, 1});
  GameObject& avatar = Avatar({0, 1.1f, 0});
  auto* walker = avatar.GetComponent<Walker>();
  Run(5);
  // Diagonally into the wall: it stops at the wall and keeps moving along it.
  walker->velocity = {2, 0, 2};
  // Two seconds at 2 m/s on each axis. The wall stops z after about one second, while x must still
  // cover its full 4 m.
  Run(100);
  Vec3 p = avatar.transform().position();
  // The wall's near face is at 3 - 0.5, and the capsule's radius of 0.5 keeps its centre at 2.0 or
  // less.
  EXPECT_LT(p.z, 3 - 0.5f - 0.5f + 0.01f);
  EXPECT_GT(p.z, 1.8f);
  EXPECT_NEAR(p.x, 4.0f, 0.3f);
  EXPECT_TRUE(
      Any(avatar.GetComponent<CharacterController>()->collisionFlags() & CollisionFlags::Sides));

  // A kerb of 0.2 m is stepped onto; a ledge of 0.6 m stops the walker.
  Box("kerb", {0, 0.1f, -10}, {4, 0.2f, 4});
  Box("ledge", {10, 0.3f, -10}, {4, 0.6f, 4});
  GameObject& a = Avatar({0, 1.1f, -5});
  GameObject& b = Avatar({10, 1.1f, -5});
  a.GetComponent<Walker>()->velocity = {0, 0, -2};
  b.GetComponent<Walker>()->velocity = {0, 0, -2};
  // Three seconds at 2 m/s take a free walker from z = -5 to -11, which is still on the kerb,
  // since that ends at -12.
  Run(150);
  EXPECT_LT(a.transform().position().z, -10.0f);
  EXPECT_NEAR(a.transform().position().y, 1.2f + 0.08f, 0.05f);
  // The ledge's near face is at -8 and the radius of 0.5 holds the centre at -7.5; the height
  // shows that the walker did not climb.
  EXPECT_NEAR(b.transform().position().z, -7.5f, 0.15f);
  EXPECT_NEAR(b.transform().position().y, 1.08f, 0.05f);
}

TEST_F(ControllerTest, WalksUpWalkableSlopesOnly) {
  struct Case {
    float degrees;
    bool climbs;
  };
  for (Case c : {Case{30, true}, Case{60, false}}) {
    // A ramp rising along +Z from z = 2, long enough to reach 3 m up.
    float len = 3.0f / std::sin(c.degrees * kDeg2Rad);
    float x = c.degrees < 45 ? -10.0f : 10.0f;  // each case in its own lane
    GameObject& ramp = Box("ramp", {x, 0, 0}, {3, 0.2f, len});
    ramp.transform().SetRotation(Quat::Euler(-c.degrees, 0, 0));
    // Finds where the lower edge of the top face ended up after the turn. The next line shifts the
    // ramp so that this edge lies at height 0 and z = 2, leaving no lip that would test step
    // climbing instead of the slope.
    Vec3 foot = ramp.transform().TransformPoint({0, 0.1f, -len / 2});
    ramp.transform().SetPosition(ramp.transform().position() + (Vec3{x, 0, 2} - foot));
    GameObject& a = Avatar({x, 1.1f, 0});
    a.GetComponent<Walker>()->velocity = {0, 0, 2};
    Run(200);
    float y = a.transform().position().y;
    if (c.climbs)
      EXPECT_GT(y, 2.0f) << c.degrees;
    else {
      // Standing on flat ground the centre is at about 1.08, so 1.5 allows a small rise at the
      // foot but no climb.
      EXPECT_LT(y, 1.5f) << c.degrees;
      EXPECT_LT(a.transform().position().z, 2.0f) << c.degrees;
    }
  }
}

TEST_F(ControllerTest, PushesALightBodyItWalksInto) {
  GameObject* crate = nullptr;
  w().Build([&] {
    crate = &w().CreateObject("ball");
    crate->transform().SetPosition({0, 0.25f, 3});
    crate->AddComponent<SphereCollider>().radius = 0.25f;
    crate->AddComponent<Rigidbody>().mass = 0.2f;
  });
  GameObject& avatar = Avatar({0, 1.1f, 0});
  auto* walker = avatar.GetComponent<Walker>();
  Run(50);
  // The ball must lie still before the walk begins, or its later movement would prove nothing.
  EXPECT_NEAR(crate->transform().position().z, 3.0f, 1e-3);
  walker->velocity = {0, 0, 3};
  Run(100);
  EXPECT_GT(walker->hits, 0);
  // This is the real proof of a push, as the hit count also grows from touching the ground. The
  // walker reaches the ball after roughly 0.8 s of the two.
  EXPECT_GT(crate->transform().position().z, 3.5f);
}

TEST_F(ControllerTest, IsPushedOutWhenPlacedIntoACollider) {
  Box("rock", {0, 1, 0}, {2, 2, 2});
  // The rock's side is at x = 1, so the centre starts inside it. No walking speed is set, so any
  // sideways movement comes from being pushed out, and it must end a full radius of 0.5 beyond the
  // side.
  GameObject& avatar = Avatar({0.9f, 1.1f, 0});
  Run(3);
  EXPECT_GT(avatar.transform().position().x, 1.0f + 0.5f - 0.01f);
}

}  // namespace
}  // namespace sb
