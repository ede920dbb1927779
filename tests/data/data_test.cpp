// Scenes and templates from data: parsing, fields, references and failures that name the place.
#include <gtest/gtest.h>

#include "platform/data.h"

namespace sb {
namespace {

// Parses JSON text, builds world objects from it with a type registry and named assets, and checks
// the resulting fields, references and error reports. The registry binds JSON keys to members of
// the sample components, and the fixture's loader runs the parse and then the build, reporting a
// failure of either in one LoadError. Later tests go through Content instead, where templates are
// used by name and scenes by number. Rig counts its Awake calls through a static pointer, which
// must point at a live counter before any Rig wakes.
enum class Mode { Walk, Run };

struct Tuning {
  float speed = 1;
  int count = 0;
  bool flag = false;
  std::string label;
  Vec3 offset;
  Mode mode = Mode::Walk;
};

class Gun : public Component {
 public:
  int id = -1;
};

// Has a member for each kind of value the tests load: numbers, text, vector, enum, lists,
// pointers, an asset and Ref handles. The defaults of the plain values differ from those in
// kAvatar, so a field that was skipped shows.
class Rig : public Component {
 public:
  float m_WalkSpeed = 0;
  int shots = 0;
  bool loud = false;
  std::string title;
  Vec3 aim;
  Mode mode = Mode::Walk;
  std::vector<int> slots;
  GameObject* cam = nullptr;
  Transform* hand = nullptr;
  Gun* gun = nullptr;
  std::vector<GameObject*> objects;
  std::shared_ptr<const Tuning> tuning;
  GameObject* spectator = nullptr;
  Ref<Gun> gunHandle;
  Ref<Transform> handHandle;
  std::vector<Ref<GameObject>> handles;

  // Copies taken inside Awake, which let a test tell fields filled before it from fields filled
  // later.
  float walkAtAwake = -1;
  GameObject* camAtAwake = nullptr;
  void Awake() override {
    walkAtAwake = m_WalkSpeed;
    camAtAwake = cam;
    ++*awakes;
  }
  // Static because the builder creates the Rigs itself, so a test has no chance to hand each one a
  // counter.
  static inline int* awakes = nullptr;
};

std::shared_ptr<TypeRegistry> Types() {
  auto t = std::make_shared<TypeRegistry>();
  t->Register<Gun>("Gun").Field("id", &Gun::id);
  // A key bound with Field may be absent, and the member then keeps its default. One bound with
  // Required fails the build when it is missing or null.
  t->Register<Rig>("Rig")
      .Field("m_WalkSpeed", &Rig::m_WalkSpeed)
      .Field("shots", &Rig::shots)
      .Field("loud", &Rig::loud)
      .Field("title", &Rig::title)
      .Field("aim", &Rig::aim)
      .Field("mode", &Rig::mode)
      .Field("slots", &Rig::slots)
      .Field("cam", &Rig::cam)
      .Field("hand", &Rig::hand)
      .Field("gun", &Rig::gun)
      .Field("objects", &Rig::objects)
      .Field("tuning", &Rig::tuning)
      .Field("gunHandle", &Rig::gunHandle)
      .Field("handHandle", &Rig::handHandle)
      .Field("handles", &Rig::handles)
      .Required("spectator", &Rig::spectator);
  return t;
}

std::shared_ptr<Assets> SomeAssets() {
  auto a = std::make_shared<Assets>();
  auto tuning = std::make_shared<Tuning>();
  // Differs from the default of 1, so a test can tell this asset from a newly made Tuning.
  tuning->speed = 4.5f;
  a->Add<Tuning>("player", tuning);
  return a;
}

// Paths start at the object holding the component: "Camera/Hand" lies below Player and "." is
// Player itself. A component field names the object that carries the component. Hand is inactive,
// so references into a switched-off branch are covered. The failure cases replace exact pieces of
// this text, so a change of wording or spacing here must be repeated there.
const char* kAvatar = R"({
  "name": "Player", "tag": "Player", "position": [0, 1, 0],
  "components": [{
    "type": "Rig", "m_WalkSpeed": 5, "shots": 8, "loud": true, "title": "avatar",
    "aim": [0, 0, 25], "mode": 1, "slots": [1, 2, 3], "cam": "Camera", "hand": "Camera/Hand",
    "gun": "Camera/Hand/Gun", "objects": [null, "Camera/Hand/Gun", null, "."],
    "tuning": "player", "spectator": "Camera", "gunHandle": "Camera/Hand/Gun",
    "handHandle": "Camera/Hand", "handles": ["Camera", null]
  }],
  "children": [
    {"name": "Camera", "position": [0, 0.8, 0], "rotation": [10, 0, 0],
     "children": [{"name": "Hand", "active": false,
                   "children": [{"name": "Gun", "components": [{"type": "Gun", "id": 2}]}]}]}
  ]
})";

struct DataTest : ::testing::Test {
  int awakes = 0;
  World w{{.echoLog = false, .captureLog = true}};
  std::shared_ptr<TypeRegistry> types = Types();
  std::shared_ptr<Assets> assets = SomeAssets();
  // Runs before each test, because the counter belongs to a fixture that lives for one test only.
  void SetUp() override { Rig::awakes = &awakes; }

  std::vector<GameObject*> Load(std::string_view text, LoadError& err) {
    Data doc;
    std::string why;
    if (!ParseData(text, doc, why)) {
      // A syntax error belongs to no object, so its place stays empty; build errors get theirs
      // from BuildFromData. Either way the caller sees an empty list.
      err = {"", why};
      return {};
    }
    return BuildFromData(w, doc, *types, *assets, err);
  }
};

TEST_F(DataTest, BuildsObjectsComponentsFieldsAndReferences) {
  LoadError err;
  auto roots = Load(kAvatar, err);
  ASSERT_EQ(roots.size(), 1u) << err.Text();
  GameObject& p = *roots[0];
  Rig* rig = p.GetComponent<Rig>();
  ASSERT_NE(rig, nullptr);
  EXPECT_TRUE(p.CompareTag("Player"));
  EXPECT_EQ(rig->m_WalkSpeed, 5.0f);
  EXPECT_EQ(rig->walkAtAwake, 5.0f) << "fields are in place before Awake";
  // References are resolved before Awake as well, although Camera is a child that the text lists
  // after the component.
  EXPECT_EQ(rig->camAtAwake, rig->cam);
  EXPECT_EQ(rig->shots, 8);
  EXPECT_TRUE(rig->loud);
  EXPECT_EQ(rig->title, "avatar");
  EXPECT_EQ(rig->aim, (Vec3{0, 0, 25}));
  // The text gives the enum as its number: Walk is 0 and Run is 1.
  EXPECT_EQ(rig->mode, Mode::Run);
  EXPECT_EQ(rig->slots, (std::vector<int>{1, 2, 3}));
  ASSERT_NE(rig->cam, nullptr);
  EXPECT_EQ(rig->cam->name(), "Camera");
  EXPECT_NEAR(rig->cam->transform().localEulerAngles().x, 10.0f, 1e-3f);
  EXPECT_EQ(rig->hand, &p.transform().Find("Camera/Hand")->gameObject().transform());
  ASSERT_NE(rig->gun, nullptr);
  EXPECT_EQ(rig->gun->id, 2);
  // Null entries keep their slots, so indices here match those in the text.
  ASSERT_EQ(rig->objects.size(), 4u);
  EXPECT_EQ(rig->objects[0], nullptr);
  EXPECT_EQ(rig->objects[1], &rig->gun->gameObject());
  EXPECT_EQ(rig->objects[3], &p);
  ASSERT_NE(rig->tuning, nullptr);
  EXPECT_EQ(rig->tuning->speed, 4.5f);
  EXPECT_EQ(rig->gunHandle.get(), rig->gun);
  EXPECT_EQ(rig->handHandle.get(), rig->hand);
  ASSERT_EQ(rig->handles.size(), 2u);
  EXPECT_EQ(rig->handles[0].get(), rig->cam);
  EXPECT_FALSE(rig->handles[1]);
  // Hand is switched off itself, while Gun is inactive only through it.
  EXPECT_FALSE(rig->hand->gameObject().activeSelf());
  EXPECT_FALSE(rig->gun->gameObject().activeInHierarchy());
  // One Rig was built, and it woke exactly once.
  EXPECT_EQ(awakes, 1);
}

TEST_F(DataTest, StaticObjectsAndTheChildrenThatInheritIt) {
  LoadError err;
  auto roots = Load(R"({"objects": [
    {"name": "Forest", "static": true, "children": [
      {"name": "Fir", "children": [{"name": "Cone"}]},
      {"name": "Sign", "static": false, "children": [{"name": "Arrow"}]}]},
    {"name": "Wanderer", "children": [{"name": "Boulder", "static": true}]}
  ]})",
                    err);
  ASSERT_EQ(roots.size(), 2u) << err.Text();
  struct Case {
    const char* path;
    bool isStatic;
  };
  for (Case c : {Case{"/Forest", true}, Case{"/Forest/Fir", true}, Case{"/Forest/Fir/Cone", true},
                 Case{"/Forest/Sign", false}, Case{"/Forest/Sign/Arrow", false},
                 Case{"/Wanderer", false}, Case{"/Wanderer/Boulder", true}}) {
    GameObject* o = w.Find(c.path);
    ASSERT_NE(o, nullptr) << c.path;
    EXPECT_EQ(o->isStatic(), c.isStatic) << c.path;
  }
  EXPECT_TRUE(Load(R"({"name": "x", "static": 1})", err).empty());
  EXPECT_EQ(err.where, "x static") << err.Text();
}

TEST_F(DataTest, FailuresNameThePlaceAndLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::string text;
    const char* where;
    const char* why;
  };
  // Changes the first match only. If the avatar text no longer contains the piece, the check names
  // it before replace throws std::out_of_range for npos.
  auto avatarWith = [](std::string from, std::string to) {
    std::string t = kAvatar;
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  // The expected place is compared whole and grows with what is known: the object's path, then the
  // component type, then the field, as in "Player Rig.shots". The reason only has to contain the
  // given fragment. A nameless root has no path, so its place is empty.
  const Case cases[] = {
      {"unknown type", avatarWith(R"("type": "Gun")", R"("type": "Cannon")"),
       "Player/Camera/Hand/Gun", "unknown component type 'Cannon'"},
      {"unknown field", avatarWith(R"("id": 2)", R"("calibre": 2)"), "Player/Camera/Hand/Gun Gun",
       "unknown field 'calibre'"},
      {"wrong type", avatarWith(R"("shots": 8)", R"("shots": "eight")"), "Player Rig.shots",
       "expected a whole number"},
      {"fraction for int", avatarWith(R"("shots": 8)", R"("shots": 8.5)"), "Player Rig.shots",
       "expected a whole number"},
      {"missing required", avatarWith(R"(, "spectator": "Camera")", ""), "Player Rig.spectator",
       "is required and not set"},
      {"null required", avatarWith(R"("spectator": "Camera")", R"("spectator": null)"),
       "Player Rig.spectator", "is required"},
      {"dangling reference", avatarWith(R"("cam": "Camera")", R"("cam": "Kamera")"),
       "Player Rig.cam", "no object at 'Kamera'"},
      {"missing component", avatarWith(R"("gun": "Camera/Hand/Gun")", R"("gun": "Camera")"),
       "Player Rig.gun", "no such component"},
      {"bad list entry", avatarWith(R"("slots": [1, 2, 3])", R"("slots": [1, true])"),
       "Player Rig.slots", "entry 1"},
      {"unknown asset", avatarWith(R"("tuning": "player")", R"("tuning": "monster")"),
       "Player Rig.tuning", "no asset named 'monster'"},
      {"bad vector", avatarWith(R"("aim": [0, 0, 25])", R"("aim": [0, 25])"), "Player Rig.aim",
       "expected [x, y, z]"},
      {"unknown key", avatarWith(R"("tag": "Player")", R"("flavour": "Player")"), "Player",
       "unknown key 'flavour'"},
      {"nameless", R"({"components": []})", "", "needs a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one world, so the count is taken anew for each.
    std::size_t before = w.objectCount();
    awakes = 0;
    LoadError err;
    EXPECT_TRUE(Load(c.text, err).empty());
    EXPECT_EQ(err.where, c.where) << err.Text();
    EXPECT_NE(err.why.find(c.why), std::string::npos) << err.Text();
    // No component may wake in a failed build, even when the error sits in the deepest child.
    EXPECT_EQ(awakes, 0);
    // The count is compared after a step, so removal need not be finished the moment the load
    // returns.
    w.Step(0.02);
    EXPECT_EQ(w.objectCount(), before);
  }
}

TEST(ParseData, IsStrict) {
  struct Case {
    const char* what;
    std::string text;
    const char* why;
  };
  // Syntax errors are matched by "parse". The repeated key and the 100 nested arrays are
  // well-formed JSON, so they are turned down by rules of their own with their own wording.
  const Case cases[] = {
      {"trailing comma", R"({"a": 1,})", "parse"},
      {"comment", "{\"a\": 1 // one\n}", "parse"},
      {"duplicate key", R"({"a": 1, "a": 2})", "'a' appears twice"},
      {"too deep", std::string(100, '[') + std::string(100, ']'), "nested deeper"},
      {"not json", "name = Player", "parse"},
      {"empty", "", "parse"},
  };
  for (const Case& c : cases) {
    Data d;
    std::string why;
    EXPECT_FALSE(ParseData(c.text, d, why)) << c.what;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
  }
  Data d;
  std::string why;
  ASSERT_TRUE(ParseData(R"({"b": [1, "x", null, true], "a": {}})", d, why)) << why;
  ASSERT_NE(d.asMap(), nullptr);
  // The text has b before a, so a container sorted by key would put a first.
  EXPECT_EQ(d.asMap()->front().first, "b") << "keys keep their order";
}

TEST(DataContent, TemplatesAndScenesFromDataPlugIntoAWorld) {
  int awakes = 0;
  Rig::awakes = &awakes;
  auto types = Types();
  auto assets = SomeAssets();
  auto content = std::make_shared<Content>();
  content->templates["Player"] = TemplateFromData(kAvatar, types, assets);
  // The hub refers to objects listed after it, so references can only be resolved once all objects
  // exist. "/Spectator" starts at the scene's roots; "Lobby/Cam" has no slash in front, yet it is
  // found although Lobby is not below GameHub.
  content->scenes[1] = SceneFromData(R"({"objects": [
      {"name": "GameHub", "active": false,
       "components": [{"type": "Rig", "spectator": "/Spectator", "cam": "Lobby/Cam"}]},
      {"name": "Lobby", "children": [{"name": "Cam"}]},
      {"name": "Spectator", "active": false}
    ]})",
                                     types, assets);
  EXPECT_THROW(
      TemplateFromData(R"({"name": "X", "components": [{"type": "Nope"}]})", types, assets),
      std::runtime_error)
      << "a broken template fails when it is registered";
  // Registering this succeeds: component types are checked at once, but a path is looked up only
  // when an object is built, so the error appears at Instantiate.
  content->templates["Broken"] = TemplateFromData(
      R"({"name": "X", "components": [{"type": "Rig", "spectator": "Nowhere"}]})", types, assets);

  World w({.content = content, .echoLog = false, .captureLog = true});
  w.LoadScene(1);
  w.Step(0.02);
  // Roots follow the order of the text, which is why the front is GameHub and the back is
  // Spectator.
  GameObject* hub = w.Roots().front();
  ASSERT_EQ(hub->name(), "GameHub");
  Rig* rig = hub->GetComponent<Rig>();
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->spectator, w.Roots().back()) << "references reach inactive objects";
  EXPECT_EQ(rig->cam->name(), "Cam");
  EXPECT_EQ(awakes, 0) << "the hub wakes only when it is activated";
  // Awake runs within this call, as no step comes before the check.
  hub->SetActive(true);
  EXPECT_EQ(awakes, 1);

  GameObject* p = w.Instantiate("Player", {5, 0, 5});
  ASSERT_NE(p, nullptr);
  // The given position replaces the template's own [0, 1, 0]; adding the two would give a y of 1.
  EXPECT_EQ(p->transform().position(), (Vec3{5, 0, 5}));
  // Taken after the working Player was made, so only leftovers of the broken template could change
  // it.
  std::size_t count = w.objectCount();
  EXPECT_EQ(w.Instantiate("Broken"), nullptr);
  EXPECT_TRUE(w.log().Contains("template 'Broken' could not be built: X Rig.spectator"));
  w.Step(0.02);
  EXPECT_EQ(w.objectCount(), count);
}

}  // namespace
}  // namespace sb

namespace sb {
// Declared outside the unnamed namespace, where it would have internal linkage and could not be
// defined in another source file.
std::string_view TestData(std::string_view name);
namespace {

TEST(EmbeddedData, FilesCompiledIntoTheProgramReadBackExactly) {
  std::string_view sample = TestData("sample.json");
  // The final newline is part of the comparison, so the bytes must be kept without trimming.
  EXPECT_EQ(sample, "{\"name\": \"Sample\", \"components\": []}\n");
  // Nothing is registered here, so the scene can name no component type and no asset.
  auto types = std::make_shared<TypeRegistry>();
  auto assets = std::make_shared<Assets>();
  auto content = std::make_shared<Content>();
  content->scenes[1] = SceneFromData(TestData("nested/scene.json"), types, assets);
  World w({.content = content});
  w.LoadScene(1);
  w.Step(0.02);
  // The name holds a character outside ASCII, so finding it shows that the encoding survives both
  // embedding and parsing.
  EXPECT_NE(w.Find("B \u2603"), nullptr);
  // An unknown name gives an empty view, which looks the same as an empty file.
  EXPECT_TRUE(TestData("missing.json").empty());
}

}  // namespace
}  // namespace sb
