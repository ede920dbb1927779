// The client window's parts both builds share: attaching to a world, routing the platform's
// events (already in drawable pixels) to the UI, the touch controls and the keyboard and mouse,
// when the touch controls show, and capturing a frame.
#include <algorithm>

#include "engine/ui/imgui_ui.h"
#include "engine/window/window.h"
#include "platform/ui.h"

namespace sb {

void ClientWindow::Attach(World& world) {
  world_ = &world;
  Input& in = Input::Of(world);
  in.AddSource(&keyboard_);
  in.AddSource(&touch_);
  Gui& gui = Gui::Of(world);
  gui.screenWidth = width_;
  gui.screenHeight = height_;
  Browser::Of(world).launcher = [this](const std::string& url, std::string& error) {
    return LaunchBrowser(url, error, &children_);
  };
}

void ClientWindow::Detach(World& world) {
  Input& in = Input::Of(world);
  in.RemoveSource(&keyboard_);
  in.RemoveSource(&touch_);
  Browser::Of(world).launcher = nullptr;
  if (world_ == &world) world_ = nullptr;
}

void ClientWindow::RouteKey(KeyCode key, bool down) {
  // While a text field has the keyboard, game keys stay quiet (releases always pass).
  if (down && ui_->WantsKeyboard()) return;
  keyboard_.OnKey(key, down);
}

void ClientWindow::RoutePointerMove(float x, float y, float dx, float dy, bool leftHeld) {
  ui_->PointerMove(x, y);
  if (options_.mouseAsTouch && leftHeld)
    touch_.OnTouchMove(-1, x / width_, y / height_);
  else if (locked_ || !ui_->WantsPointer())
    keyboard_.OnMouseMotion(dx, dy);
}

void ClientWindow::RouteMouseButton(int button, float x, float y, bool down, bool uiTook) {
  ui_->PointerMove(x, y);
  if (button == 0) ui_->PointerButton(down);
  const bool overUi = ui_->IsOverUi(x, y);
  if (options_.mouseAsTouch && button == 0) {
    if (down && !overUi && touch_.OnTouchDown(-1, x / width_, y / height_)) return;
    if (!down) touch_.OnTouchUp(-1);
  }
  if (button < 0) return;
  // A press on the UI is not a shot.
  if (down && !locked_ && (uiTook || overUi)) return;
  keyboard_.OnMouseButton(button, down);
}

void ClientWindow::RouteFinger(int64_t finger, float x, float y, int phase) {
  if (!touched_) {
    touched_ = true;  // a touch screen is in use: its controls may show from now on
    UpdateTouchVisibility();
  }
  if (phase == 0) {
    ui_->PointerMove(x * width_, y * height_);
    // The UI gets the press when a control is under the finger; else the touch controls.
    if (!ui_->IsOverUi(x * width_, y * height_) && touch_.OnTouchDown(finger, x, y)) return;
    ui_->PointerButton(true);
  } else if (phase == 1) {
    touch_.OnTouchMove(finger, x, y);
    ui_->PointerMove(x * width_, y * height_);
  } else {
    touch_.OnTouchUp(finger);
    ui_->PointerButton(false);
  }
}

void ClientWindow::ReleaseHeld() {
  keyboard_.ReleaseAll();
  touch_.ReleaseAll();
}

void ClientWindow::UpdateTouchVisibility() {
  bool scene = false;
  if (world_)
    for (OnScreenControls* c : world_->FindObjectsOfType<OnScreenControls>())
      if (c->enabled()) scene = true;
  // Only a touch screen in use (or asking for them) shows them, and only while playing: on a
  // desktop the playing controls of a scene stay keyboard and mouse, the menus have none, and
  // a menu opened over the match hides them.
  const bool wanted = options_.touchControls || options_.mouseAsTouch || touched_;
  const bool visible = wanted && scene && world_ && !Input::Of(*world_).playBlocked();
  if (touch_.visible && !visible) touch_.ReleaseAll();
  touch_.visible = visible;
}

const std::vector<ControlRect>& ClientWindow::controls() const {
  return ui_->controls();
}

Screenshot ClientWindow::Capture() const {
  // After a swap the back buffer's contents are undefined: draw again before reading.
  if (world_) {
    renderer_->Render(*world_, width_, height_);
    ui_->Frame(*world_, width_, height_, &touch_, pixelsPerPoint_);
  }
  return renderer_->Capture(width_, height_);
}

}  // namespace sb
