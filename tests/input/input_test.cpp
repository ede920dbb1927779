// The input layer: key bindings files, keyboard and mouse, touch controls, scripted input.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/input.h"

namespace sb {
namespace {

// Feeds the input layer made-up events and reads back the named axes and buttons. A test registers
// one or more sources (keyboard and mouse, touch or scripted) with the world's Input, gives them
// events, then steps the world, and that frame turns the events into readable state. Presses and
// releases are seen for one frame each, so the number of Frame calls between two checks matters.
// The bindings tests need no world: they parse text and compare the results. In Rig the world
// comes first because the Input reference is taken from it.
struct Rig {
  World world{WorldOptions{.name = "input", .echoLog = false, .captureLog = true}};
  Input& in = Input::Of(world);
  void Frame() { world.Step(0.02); }
};

// Comparing the formatted text covers all that Format writes; the two lookups after it make sure
// the parsed tables are really filled.
TEST(KeyBindings, TheDefaultsSurviveFormattingAndParsing) {
  KeyBindings parsed;
  std::string error;
  ASSERT_TRUE(KeyBindings::Parse(KeyBindings::Defaults().Format(), parsed, error)) << error;
  EXPECT_EQ(parsed.Format(), KeyBindings::Defaults().Format());
  EXPECT_EQ(parsed.buttons["Use"], std::vector<KeyCode>{KeyCode::E});
  EXPECT_EQ(parsed.axes["Mouse Y"].mouseAxis, 1);
}

TEST(KeyBindings, AFileWithCommentsAndSeveralKeysParses) {
  KeyBindings b;
  std::string error;
  // One text mixes a comment line, an empty line, leading spaces, a comment after a binding and a
  // carriage return before the line end.
  ASSERT_TRUE(
      KeyBindings::Parse("# mine\n\n  Jump = Space Return  # two keys\r\n"
                         "Horizontal = Q E | LeftArrow RightArrow\nMouse X = mouse-x -0.25\n",
                         b, error))
      << error;
  EXPECT_EQ(b.buttons["Jump"], (std::vector<KeyCode>{KeyCode::Space, KeyCode::Return}));
  // The bar separates key pairs, and in each pair the first key is the negative direction.
  ASSERT_EQ(b.axes["Horizontal"].keys.size(), 2u);
  EXPECT_EQ(b.axes["Horizontal"].keys[0].negative, KeyCode::Q);
  // A negative factor is allowed and turns the look direction round.
  EXPECT_FLOAT_EQ(b.axes["Mouse X"].mouseScale, -0.25f);
  // Names left out are simply unbound.
  EXPECT_EQ(b.buttons.count("Fire1"), 0u);
}

TEST(KeyBindings, BadFilesAreRefusedWithTheLineNamed) {
  struct Case {
    std::string text, fragment;
  } cases[] = {
      {"Jump Space\n", "line 1: expected 'name = binding'"},
      {"Jump = Space\nFly = F\n", "line 2: unknown axis or button 'Fly'"},
      {"Jump = Spacebar\n", "unknown key 'Spacebar'"},
      {"Jump = Space\nJump = Return\n", "'Jump' is bound twice"},
      {"Use =\n", "'Use' has no binding"},
      {"Horizontal = A\n", "two keys"},
      {"Horizontal = A D | W\n", "two keys"},
      {"Mouse X = mouse-x fast\n", "mouse factor 'fast'"},
      {"Mouse X = mouse-x 1e9\n", "mouse factor"},
      {"Mouse X = mouse-x 0.1 2\n", "expected 'mouse-x <factor>'"},
      {"Jump = " + std::string(300, 'A') + "\n", "line is too long"},
      {std::string(KeyBindings::kMaxFileBytes + 1, '#'), "larger than"},
  };
  // The last text is one byte over the size limit and also a single line, so the size has to be
  // refused before line length is looked at. The messages are matched by a fragment, which leaves
  // their wording free elsewhere.
  for (auto& c : cases) {
    // Starts from the defaults rather than empty, so a parser that clears its output before
    // finding the mistake is caught.
    KeyBindings b = KeyBindings::Defaults();
    std::string error;
    EXPECT_FALSE(KeyBindings::Parse(c.text, b, error)) << c.text.substr(0, 40);
    EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    EXPECT_EQ(b.Format(), KeyBindings::Defaults().Format()) << "a refused file changes nothing";
  }
}

// One long session in which keys stay down from one stage to the next: W is held from the start
// until ReleaseAll, and D is still down when A joins it.
TEST(KeyboardMouse, KeysAndMouseDriveTheNamedAxesAndButtons) {
  Rig r;
  KeyboardMouseInput km;
  r.in.AddSource(&km);
  km.OnKey(KeyCode::W, true);
  km.OnKey(KeyCode::D, true);
  // At the default factors 30 becomes 3 and -10 becomes 1. The vertical sign is turned because a
  // mouse moving up reports a negative distance.
  km.OnMouseMotion(30, -10);
  km.OnKey(KeyCode::Space, true);
  r.Frame();
  EXPECT_EQ(r.in.GetAxis("Vertical"), 1);
  EXPECT_EQ(r.in.GetAxis("Horizontal"), 1);
  EXPECT_FLOAT_EQ(r.in.GetAxis("Mouse X"), 3);
  EXPECT_FLOAT_EQ(r.in.GetAxis("Mouse Y"), 1) << "moving the mouse up looks up";
  EXPECT_TRUE(r.in.GetButtonDown("Jump"));
  EXPECT_TRUE(r.in.GetButton("Jump"));
  // A frame with no new events: the press is over, the key still counts as held, and the mouse
  // movement has been used up.
  r.Frame();
  EXPECT_FALSE(r.in.GetButtonDown("Jump")) << "pressed only in the first frame";
  EXPECT_TRUE(r.in.GetButton("Jump"));
  EXPECT_EQ(r.in.GetAxis("Mouse X"), 0) << "look deltas are per frame";
  km.OnKey(KeyCode::Space, false);
  km.OnKey(KeyCode::A, true);  // A and D together cancel out
  r.Frame();
  EXPECT_TRUE(r.in.GetButtonUp("Jump"));
  EXPECT_EQ(r.in.GetAxis("Horizontal"), 0);
  // A press and release within one frame still counts as one press.
  km.OnKey(KeyCode::E, true);
  // The release comes before any frame has seen the press. It has to wait for the next one, so
  // that the first frame reads the press and the second the release.
  km.OnKey(KeyCode::E, false);
  r.Frame();
  EXPECT_TRUE(r.in.GetButtonDown("Use"));
  r.Frame();
  EXPECT_TRUE(r.in.GetButtonUp("Use"));
  // The primary pointer button is "Fire1" and also readable directly; Escape as a key.
  km.OnMouseButton(0, true);
  km.OnKey(KeyCode::Escape, true);
  km.OnKey(KeyCode::LeftShift, true);
  r.Frame();
  EXPECT_TRUE(r.in.GetButtonDown("Fire1"));
  EXPECT_TRUE(r.in.GetMouseButtonDown(0));
  EXPECT_TRUE(r.in.GetButton("Sprint"));
  km.OnMouseButton(0, false);
  km.OnKey(KeyCode::Escape, false);
  r.Frame();
  EXPECT_TRUE(r.in.GetMouseButtonUp(0));
  EXPECT_TRUE(r.in.GetKeyUp(KeyCode::Escape));
  // Losing focus lets go of everything held.
  km.ReleaseAll();
  r.Frame();
  EXPECT_FALSE(r.in.GetButton("Sprint"));
  EXPECT_TRUE(r.in.GetButtonUp("Sprint"));
  // W had been down since the first stage, so axes let go as well as buttons.
  EXPECT_EQ(r.in.GetAxis("Vertical"), 0);
}

TEST(KeyboardMouse, ABlockedInputLeavesThePlayerIdleButStillReadsKeys) {
  Rig r;
  KeyboardMouseInput km;
  r.in.AddSource(&km);
  km.OnKey(KeyCode::W, true);
  km.OnKey(KeyCode::LeftShift, true);
  km.OnMouseButton(0, true);
  km.OnMouseMotion(30, 0);
  r.in.BlockPlay(true);
  km.OnKey(KeyCode::Escape, true);
  r.Frame();
  EXPECT_EQ(r.in.GetAxis("Vertical"), 0);
  EXPECT_EQ(r.in.GetAxis("Mouse X"), 0);
  EXPECT_FALSE(r.in.GetButton("Sprint"));
  EXPECT_FALSE(r.in.GetButton("Fire1"));
  EXPECT_FALSE(r.in.GetMouseButton(0));
  EXPECT_TRUE(r.in.GetKeyDown(KeyCode::Escape)) << "the menu's own key";
  EXPECT_TRUE(r.in.GetKey(KeyCode::W));
  // Unblocked, what is still held reads again.
  r.in.BlockPlay(false);
  r.Frame();
  EXPECT_EQ(r.in.GetAxis("Vertical"), 1);
  EXPECT_TRUE(r.in.GetButton("Sprint"));
  EXPECT_TRUE(r.in.GetMouseButton(0));
}

TEST(KeyboardMouse, ReboundKeysReplaceTheDefaults) {
  Rig r;
  KeyBindings b;
  std::string error;
  ASSERT_TRUE(KeyBindings::Parse("Jump = J\nVertical = K I\n", b, error)) << error;
  KeyboardMouseInput km(b);
  r.in.AddSource(&km);
  km.OnKey(KeyCode::Space, true);
  km.OnKey(KeyCode::W, true);
  km.OnKey(KeyCode::I, true);
  r.Frame();
  EXPECT_FALSE(r.in.GetButton("Jump"));
  EXPECT_EQ(r.in.GetAxis("Vertical"), 1);
  km.OnKey(KeyCode::J, true);
  r.Frame();
  EXPECT_TRUE(r.in.GetButtonDown("Jump"));
}

// The unknown axis is read twice but logged once, so a script asking every frame does not flood
// the log. A source holding an unknown button does not make it readable either.
TEST(Input, UnknownNamesReadAsNothingWithOneErrorEach) {
  Rig r;
  ScriptedInput s;
  r.in.AddSource(&s);
  s.Hold("Crouch");
  r.Frame();
  EXPECT_EQ(r.in.GetAxis("Mouse Z"), 0);
  EXPECT_EQ(r.in.GetAxis("Mouse Z"), 0);
  EXPECT_FALSE(r.in.GetButton("Crouch"));
  EXPECT_EQ(r.world.log().Count("Input axis Mouse Z is not set up"), 1u);
  EXPECT_EQ(r.world.log().Count("Input button Crouch is not set up"), 1u);
}

// For movement the value furthest from zero wins with its sign, so 0.3 and -0.8 give -0.8. Look
// movement is added up, 2 and 3 giving 5, and is not cut to 1 as the movement axis set to 4 is.
TEST(Input, SourcesCombineByTheStrongestAxisAndSummedLook) {
  Rig r;
  ScriptedInput a, b;
  r.in.AddSource(&a);
  r.in.AddSource(&b);
  a.SetAxis("Horizontal", 0.3f);
  b.SetAxis("Horizontal", -0.8f);
  a.SetAxis("Mouse X", 2);
  b.SetAxis("Mouse X", 3);
  a.SetAxis("Vertical", 4);  // clamped on reading
  b.Hold("Use");
  a.Tap("Jump");
  r.Frame();
  EXPECT_FLOAT_EQ(r.in.GetAxis("Horizontal"), -0.8f);
  EXPECT_FLOAT_EQ(r.in.GetAxis("Mouse X"), 5);
  EXPECT_EQ(r.in.GetAxis("Vertical"), 1);
  EXPECT_TRUE(r.in.GetButton("Use"));
  EXPECT_TRUE(r.in.GetButtonDown("Jump"));
  r.Frame();
  EXPECT_TRUE(r.in.GetButtonUp("Jump")) << "a tap lasts one frame";
  // Only the second source held "Use", so taking it away reads as a release, and "Horizontal"
  // falls back to the first source's 0.3.
  r.in.RemoveSource(&b);
  r.Frame();
  EXPECT_FLOAT_EQ(r.in.GetAxis("Horizontal"), 0.3f);
  EXPECT_TRUE(r.in.GetButtonUp("Use"));
  // The cursor lock is plain state the window applies.
  r.in.SetCursorLock(true, false);
  EXPECT_TRUE(r.in.cursorLocked());
  EXPECT_FALSE(r.in.cursorVisible());
}

// A phone held sideways and upright, in points: the controls keep their size in points.
class TouchOn : public ::testing::TestWithParam<std::pair<float, float>> {
 protected:
  void SetUp() override {
    t.SetScreen(GetParam().first, GetParam().second);
    r.in.AddSource(&t);
  }
  // A point of the screen as the fraction a touch arrives in.
  float Fx(float x) const { return x / t.screenWidth(); }
  float Fy(float y) const { return y / t.screenHeight(); }
  const TouchControls::Button& Find(std::string_view name) {
    for (auto& b : t.layout().buttons)
      if (b.name == name) return b;
    throw std::runtime_error("no button " + std::string(name));
  }
  Rig r;
  TouchControls t;
};
INSTANTIATE_TEST_SUITE_P(Phone, TouchOn,
                         ::testing::Values(std::pair{844.0f, 390.0f}, std::pair{390.0f, 844.0f}));

TEST_P(TouchOn, TheStickMovesAndTheLookPadTurns) {
  const auto& l = t.layout();
  const float sx = t.StickCentreX(), sy = t.StickCentreY();
  // Put a thumb on the stick and push it up and to the right, past its rim.
  ASSERT_TRUE(t.OnTouchDown(1, Fx(sx), Fy(sy)));
  t.OnTouchMove(1, Fx(sx + l.stickRadius * 0.5f), Fy(sy));
  r.Frame();
  EXPECT_NEAR(r.in.GetAxis("Horizontal"), 0.5f, 1e-4);
  EXPECT_NEAR(r.in.GetAxis("Vertical"), 0, 1e-4);
  t.OnTouchMove(1, Fx(sx + 200), Fy(sy - 200));
  r.Frame();
  const float h = r.in.GetAxis("Horizontal"), v = r.in.GetAxis("Vertical");
  EXPECT_NEAR(h * h + v * v, 1, 1e-3) << "clamped to the unit circle";
  EXPECT_NEAR(h, v, 1e-3) << "as far right as up";
  EXPECT_GT(v, 0) << "up the screen is forward";
  // A second finger drags on the look pad, a tenth of the screen's height to the right.
  const float lx = t.screenWidth() * 0.7f, ly = t.screenHeight() * 0.3f;
  ASSERT_TRUE(t.OnTouchDown(2, Fx(lx), Fy(ly)));
  t.OnTouchMove(2, Fx(lx + 0.1f * t.screenHeight()), Fy(ly - 0.05f * t.screenHeight()));
  r.Frame();
  EXPECT_NEAR(r.in.GetAxis("Mouse X"), 0.1f * l.lookScale, 1e-3);
  EXPECT_NEAR(r.in.GetAxis("Mouse Y"), 0.05f * l.lookScale, 1e-3);
  r.Frame();
  EXPECT_EQ(r.in.GetAxis("Mouse X"), 0) << "a resting finger does not turn";
  t.OnTouchUp(1);
  r.Frame();
  EXPECT_EQ(r.in.GetAxis("Horizontal"), 0);
  // A touch in the left half away from the stick is not for the controls.
  EXPECT_FALSE(t.OnTouchDown(3, 0.3f, 0.05f));
}

TEST_P(TouchOn, ButtonsHoldPressAndReleaseLikeKeysAndReadAsAPlayerSaysThem) {
  for (std::string_view name : {"Jump", "Sprint", "Use", "Drop", "Fire1"}) {
    SCOPED_TRACE(std::string(name));
    const auto& b = Find(name);
    EXPECT_GE(b.radius, 22) << "a finger's 44 points across";
    EXPECT_EQ(b.label.find_first_of("0123456789"), std::string::npos) << b.label;
    ASSERT_TRUE(t.OnTouchDown(9, Fx(t.ButtonX(b)), Fy(t.ButtonY(b))));
    r.Frame();
    EXPECT_TRUE(r.in.GetButtonDown(name));
    EXPECT_TRUE(t.IsHeld(name));
    r.Frame();
    EXPECT_TRUE(r.in.GetButton(name));
    EXPECT_FALSE(r.in.GetButtonDown(name));
    t.OnTouchUp(9);
    r.Frame();
    EXPECT_TRUE(r.in.GetButtonUp(name));
  }
  EXPECT_EQ(Find("Fire1").label, "Fire");
  // A touch just outside a button's rim is not that button.
  const auto& jump = Find("Jump");
  t.OnTouchDown(5, Fx(t.ButtonX(jump) + jump.radius + 2), Fy(t.ButtonY(jump)));
  r.Frame();
  EXPECT_FALSE(r.in.GetButton("Jump"));
  t.OnTouchUp(5);
  // A tap between two frames is still one press.
  t.OnTouchDown(4, Fx(t.ButtonX(jump)), Fy(t.ButtonY(jump)));
  t.OnTouchUp(4);
  r.Frame();
  EXPECT_TRUE(r.in.GetButtonDown("Jump"));
  // Hidden controls take no touches.
  t.visible = false;
  EXPECT_FALSE(t.OnTouchDown(6, Fx(t.ButtonX(jump)), Fy(t.ButtonY(jump))));
}

// Turning each key into its name and back also proves the names unique: a name shared by two keys
// could lead back to only one of them, and the other would fail.
TEST(KeyNames, EveryKeyHasAUniqueNameThatReadsBack) {
  for (int i = 1; i < static_cast<int>(KeyCode::Count); ++i) {
    auto k = static_cast<KeyCode>(i);
    auto back = KeyFromName(KeyName(k));
    ASSERT_TRUE(back.has_value()) << KeyName(k);
    EXPECT_EQ(*back, k);
  }
  EXPECT_FALSE(KeyFromName("None").has_value());
  EXPECT_FALSE(KeyFromName("").has_value());
}

}  // namespace
}  // namespace sb
