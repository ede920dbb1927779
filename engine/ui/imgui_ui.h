// Draws a world's user interface, overlay labels, world texts and touch controls with Dear ImGui.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/ui/canvas_layout.h"
#include "platform/input.h"
#include "platform/ui.h"

union SDL_Event;
struct SDL_Window;

namespace sb {

class ImGuiUi {
 public:
  // Needs the window's current GL context (ES 3.0 or later); the browser build has no SDL
  // window and passes null.
  ImGuiUi(SDL_Window* window, void* glContext);
  ~ImGuiUi();
  ImGuiUi(const ImGuiUi&) = delete;
  ImGuiUi& operator=(const ImGuiUi&) = delete;

#ifdef __EMSCRIPTEN__
  // The browser's keys and typed text (the window there has no SDL events): `key` is one of
  // Dear ImGui's ImGuiKey values, for the editing keys of a text field.
  void Key(int key, bool down, bool ctrl, bool shift);
  void TypeText(const std::string& utf8);
  static const int kKeyTab, kKeyLeft, kKeyRight, kKeyUp, kKeyDown, kKeyHome, kKeyEnd, kKeyDelete,
      kKeyBackspace, kKeyEnter, kKeyEscape, kKeyA, kKeyC, kKeyV, kKeyX;
#else
  // Returns true when the UI took the event (a press on a control, typing into a field).
  bool ProcessEvent(const SDL_Event& e);
#endif
  // Whether the pointer is over something of the UI right now.
  bool WantsPointer() const;
  bool WantsKeyboard() const;
  // Whether a text field is being edited (phones then show their on-screen keyboard).
  bool WantsTextInput() const;
  // Whether a control or filled panel lay under a pixel in the last frame drawn.
  bool IsOverUi(float x, float y) const;

  // The pointer as the window tracks it (mouse or first finger), in pixels. A press and
  // release between two frames still counts as a click.
  void PointerMove(float x, float y);
  void PointerButton(bool down);
  void PointerWheel(float steps);  // positive scrolls up
  // Whether the pointer (mouse button or finger) is down.
  bool PointerDown() const;
  // The pixels changed size by `factor` (a new drawing resolution): the pointer stays where it
  // was on the screen.
  void RescalePointer(float factor);

  // Builds and draws one frame of UI on top of what the renderer drew; clicks and edits made
  // in this frame reach the elements' callbacks here. `pixelsPerPoint`: the pixels of a CSS
  // pixel (the device pixel ratio times the drawing resolution; 1 on a desktop).
  void Frame(World& world, int width, int height, const TouchControls* touch,
             float pixelsPerPoint = 1);
  // The controls the last frame showed (canvas controls, then the touch controls), in pixels:
  // what the layout checks read.
  const std::vector<ControlRect>& controls() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sb
