// Where a world's canvases put their elements on a real screen: the walk both the drawing and
// the layout checks take, and the controls a finger can press, as rectangles in pixels.
#pragma once

#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/ui.h"

namespace sb {

// Is told each element of a canvas as the screen shows it, in canvas units.
class CanvasVisitor {
 public:
  virtual ~CanvasVisitor() = default;
  // A vertical layout at `self` is about to place its rows, which can scroll up to `maxScroll`
  // (the drawing moves its scroll here from the wheel or a finger); its rows are clipped to
  // `self` until EndList.
  virtual void BeginList(VerticalLayout& /*list*/, Rect /*self*/, float /*maxScroll*/) {}
  virtual void EndList() {}
  // An enabled graphic at `r`, seen only inside `clip` (the lists it scrolls in).
  virtual void Visit(Graphic& g, Rect r, Rect clip) = 0;
};

// The world's enabled canvases, lowest sorting order first.
std::vector<Canvas*> CanvasesInOrder(World& world);
// Walks the active elements under `canvas`, parents before children.
void WalkCanvas(Canvas& canvas, const CanvasView& view, CanvasVisitor& visitor);

// A control on the screen: the object's name and where it shows, in pixels (its part inside
// the list it scrolls in).
struct ControlRect {
  std::string name;
  Rect rect;
};
// Whether a graphic is something to press: a button, slider, toggle, drop-down or text field.
bool IsControl(const Graphic& g);
// The controls the world's canvases show now (active, enabled, not faded out, on screen).
std::vector<ControlRect> VisibleControls(World& world, const CanvasView& view);
// The touch controls' stick and buttons as the squares around their circles, in pixels; none
// while they are hidden.
std::vector<ControlRect> TouchControlRects(const TouchControls& touch, float pixelsPerPoint);
// The rect under `r` that lies inside `clip`; empty when they do not meet.
Rect Intersect(Rect r, Rect clip);

}  // namespace sb
