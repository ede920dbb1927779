// Finding objects, templates and scene loading.
#include <gtest/gtest.h>

#include "engine/harness/harness.h"

namespace sb {
namespace {

struct Marker : Component {
  // Borrowed counter, null by default, so tests that only look components up need not supply one.
  int* destroyed = nullptr;
  void OnDestroy() override {
    if (destroyed) ++*destroyed;
  }
};

// The scene builder keeps the pointer and adds one for each build of scene 1, so the counter must
// outlive every load made from this content.
std::shared_ptr<Content> SmallContent(int* built) {
  auto c = std::make_shared<Content>();
  // The return type is spelled out because a lambda would otherwise deduce a plain GameObject and
  // try to copy it.
  c->templates["Player"] = [](World& w) -> GameObject& {
    GameObject& root = w.CreateObject("Player");
    root.SetTag("Player");
    w.CreateObject("Camera", &root);
    return root;
  };
  c->scenes[0] = [](World& w) { w.CreateObject("Boot"); };
  // Builds five objects. Two texts share a name under different parents, so the name alone does
  // not tell them apart.
  c->scenes[1] = [built](World& w) {
    ++*built;
    GameObject& canvas = w.CreateObject("ExCanvas");
    w.CreateObject("ExclamationText", &canvas);
    GameObject& other = w.CreateObject("Other");
    w.CreateObject("ExclamationText", &other);
    w.CreateObject("GameStartPoint").transform().SetPosition({3, 0, 4});
  };
  return c;
}

TEST(Find, ByNamePathAndTagSkipInactive) {
  World w;
  GameObject& a1 = w.CreateObject("Crate");
  GameObject& a2 = w.CreateObject("Crate");
  a1.SetTag("Item");
  a2.SetTag("Item");
  GameObject& canvas = w.CreateObject("ExCanvas");
  GameObject& text = w.CreateObject("ExclamationText", &canvas);
  GameObject& deep = w.CreateObject("Root");
  GameObject& mid = w.CreateObject("ExCanvas", &deep);
  GameObject& deepText = w.CreateObject("ExclamationText", &mid);

  // Both crates match; the one created first is returned.
  EXPECT_EQ(w.Find("Crate"), &a1);
  a1.SetActive(false);
  EXPECT_EQ(w.Find("Crate"), &a2) << "the first active one";
  EXPECT_EQ(w.FindGameObjectsWithTag("Item"), (std::vector<GameObject*>{&a2}));
  EXPECT_EQ(w.FindWithTag("Nothing"), nullptr);

  // Without a leading slash the path may begin at any depth; with one, its first name must be an
  // object without a parent. Both "ExCanvas/ExclamationText" pairs fit the first form, but only
  // the first canvas fits the second.
  EXPECT_EQ(w.Find("ExCanvas/ExclamationText"), &text);
  EXPECT_EQ(w.Find("/Root/ExCanvas/ExclamationText"), &deepText);
  EXPECT_EQ(w.Find("/ExCanvas/ExclamationText"), &text);
  canvas.SetActive(false);
  // With the first canvas inactive the loose path moves on to the nested one, while the rooted
  // path has no other candidate.
  EXPECT_EQ(w.Find("ExCanvas/ExclamationText"), &deepText);
  EXPECT_EQ(w.Find("/ExCanvas/ExclamationText"), nullptr);
  EXPECT_EQ(w.Find("Nope/ExclamationText"), nullptr);

  // Relative lookups below an object see inactive children too.
  EXPECT_EQ(canvas.transform().Find("ExclamationText"), &text.transform());
  EXPECT_EQ(deep.transform().Find("ExCanvas/ExclamationText"), &deepText.transform());
  EXPECT_EQ(deep.transform().Find("ExCanvas/Missing"), nullptr);
}

TEST(Find, ComponentsOnChildrenParentsAndScene) {
  World w;
  GameObject& root = w.CreateObject("root");
  GameObject& child = w.CreateObject("child", &root);
  GameObject& grandchild = w.CreateObject("grandchild", &child);
  auto& m = grandchild.AddComponent<Marker>();
  // GetComponent looks at its own object only; the lookups below also search down or up the tree.
  EXPECT_EQ(root.GetComponent<Marker>(), nullptr);
  EXPECT_EQ(root.GetComponentInChildren<Marker>(), &m);
  // The search upwards begins at the object itself, so it finds a component on the starting
  // object. From the child it goes up only and misses the grandchild.
  EXPECT_EQ(grandchild.GetComponentInParent<Marker>(), &m);
  EXPECT_EQ(child.GetComponentInParent<Marker>(), nullptr);
  EXPECT_EQ(w.FindObjectOfType<Marker>(), &m);
  // The grandchild becomes inactive through its parent, which hides its component from the default
  // lookups; passing true includes it.
  child.SetActive(false);
  EXPECT_EQ(root.GetComponentInChildren<Marker>(), nullptr);
  EXPECT_EQ(root.GetComponentInChildren<Marker>(true), &m);
  EXPECT_EQ(w.FindObjectOfType<Marker>(), nullptr);
  EXPECT_EQ(root.GetComponentsInChildren<Marker>(true).size(), 1u);
}

TEST(Templates, InstantiateAtAPoseAndRefuseUnknownNames) {
  int built = 0;
  World w({.content = SmallContent(&built), .echoLog = false, .captureLog = true});
  GameObject* p = w.Instantiate("Player", {1, 2, 3}, Quat::Euler(0, 90, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->transform().position(), (Vec3{1, 2, 3}));
  // The camera has no rotation of its own, so its world angle is the root's. The tolerance allows
  // for rounding between quaternion and angles.
  EXPECT_NEAR(p->transform().GetChild(0).eulerAngles().y, 90.0f, 1e-3f);
  EXPECT_TRUE(p->CompareTag("Player"));
  EXPECT_EQ(w.Instantiate("Nobody"), nullptr);
  EXPECT_TRUE(w.log().Contains("no template named 'Nobody'"));
}

TEST(Scenes, LoadAtTheEndOfTheFrameReplacingEverything) {
  int built = 0;
  World w({.content = SmallContent(&built), .echoLog = false, .captureLog = true});
  int destroyed = 0;
  w.LoadScene(1);
  EXPECT_EQ(w.Find("GameStartPoint"), nullptr) << "nothing happens before the frame ends";
  w.Step(0.02);
  EXPECT_EQ(built, 1);
  ASSERT_NE(w.Find("GameStartPoint"), nullptr);
  // Marks an object of the first load, so the counter shows whether the reload really destroyed
  // it.
  w.Find("GameStartPoint")->AddComponent<Marker>().destroyed = &destroyed;
  w.Instantiate("Player");
  // Seven objects: five from the scene, plus the player and its camera. After the reload only the
  // five remain, hence count - 2.
  std::size_t count = w.objectCount();

  // Asking for the scene that is already loaded still tears it down and builds it again.
  w.LoadScene(1);  // reload
  w.Step(0.02);
  EXPECT_EQ(built, 2);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(w.Find("Player"), nullptr) << "created objects go with the old scene";
  EXPECT_EQ(w.objectCount(), count - 2);
  EXPECT_EQ(w.sceneNumber(), 1);

  // An unknown number is refused in the call itself, before the frame ends, and the current scene
  // stays.
  w.LoadScene(7);
  EXPECT_TRUE(w.log().Contains("there is no scene 7"));
  w.Step(0.02);
  EXPECT_EQ(w.sceneNumber(), 1);
}

TEST(Scenes, SceneLoadedFromAComponentStartsFreshNextFrame) {
  struct NextScene : Component {
    void Start() override { world().LoadScene(1); }
  };
  int built = 0;
  auto content = SmallContent(&built);
  // Replaces scene 0 before the world receives the content, so Boot carries the component that
  // asks for the next scene.
  content->scenes[0] = [](World& w) { w.CreateObject("Boot").AddComponent<NextScene>(); };
  World w({.content = content});
  w.LoadScene(0);
  // Boot is created as this frame ends, so its Start has not run yet. The next step runs Start,
  // which requests scene 1, and the swap happens at the end of that same frame.
  w.Step(0.02);
  EXPECT_NE(w.Find("Boot"), nullptr);
  w.Step(0.02);
  EXPECT_EQ(w.Find("Boot"), nullptr);
  EXPECT_NE(w.Find("ExCanvas"), nullptr);
  EXPECT_EQ(built, 1);
}

}  // namespace
}  // namespace sb
