// The canvas on a real screen: its scale, the anchored and screen-kept children of a canvas,
// the walk over its elements, and the controls it shows.
#include "engine/ui/canvas_layout.h"

#include <algorithm>

namespace sb {

CanvasView CanvasView::For(float pixelsWide, float pixelsHigh, float pixelsPerPoint) {
  CanvasView v;
  pixelsWide = std::max(pixelsWide, 1.0f);
  pixelsHigh = std::max(pixelsHigh, 1.0f);
  pixelsPerPoint = std::max(pixelsPerPoint, 0.01f);
  const float fitted = std::min(pixelsWide / kCanvasWidth, pixelsHigh / kCanvasHeight);
  v.scale = std::max(fitted, kMinPointsPerUnit * pixelsPerPoint);
  v.width = pixelsWide / v.scale;
  v.height = pixelsHigh / v.scale;
  return v;
}

Rect PlaceElement(const Graphic& g, Rect parent, bool onCanvas) {
  const Rect& r = g.rect;
  if (r.width <= 0 || r.height <= 0) return parent;
  if (!onCanvas) return {parent.x + r.x, parent.y + r.y, r.width, r.height};
  // Keeps its distance to the anchor point as the screen differs from the reference one.
  Rect out{r.x + g.anchorX * (parent.width - kCanvasWidth),
           r.y + g.anchorY * (parent.height - kCanvasHeight), r.width, r.height};
  const float m = kScreenMargin;
  auto keep = [m](float& pos, float& size, float screen) {
    size = std::min(size, std::max(screen - 2 * m, 1.0f));
    pos = std::clamp(pos, m, std::max(screen - m - size, m));
  };
  keep(out.x, out.width, parent.width);
  keep(out.y, out.height, parent.height);
  out.x += parent.x;
  out.y += parent.y;
  return out;
}

Rect Intersect(Rect r, Rect clip) {
  const float x0 = std::max(r.x, clip.x), y0 = std::max(r.y, clip.y);
  const float x1 = std::min(r.x + r.width, clip.x + clip.width);
  const float y1 = std::min(r.y + r.height, clip.y + clip.height);
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<Canvas*> CanvasesInOrder(World& world) {
  std::vector<Canvas*> canvases;
  for (Canvas* c : world.FindObjectsOfType<Canvas>())
    if (c->enabled()) canvases.push_back(c);
  std::stable_sort(canvases.begin(), canvases.end(),
                   [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  return canvases;
}

namespace {

float RowHeight(const VerticalLayout& l, GameObject& row) {
  const Graphic* g = row.GetComponent<Graphic>();
  return g && g->rect.height > 0 ? g->rect.height : l.rowHeight;
}

bool Same(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

struct Walk {
  CanvasVisitor& visitor;
  Rect screen;

  // `placed` is the rect a list gave the element, overriding its own.
  void Element(GameObject& obj, Rect parent, Rect clip, const Rect* placed) {
    if (!obj.activeInHierarchy()) return;
    Rect self = parent;
    const std::vector<Graphic*> graphics = obj.GetComponents<Graphic>();
    if (placed)
      self = *placed;
    else if (!graphics.empty())
      self = PlaceElement(*graphics.front(), parent, Same(parent, screen));
    // A disabled graphic hides only its own drawing; its children still show.
    for (Graphic* g : graphics)
      if (g->enabled()) visitor.Visit(*g, self, clip);
    Transform& t = obj.transform();
    auto* list = obj.GetComponent<VerticalLayout>();
    if (!list || !list->enabled()) {
      for (std::size_t i = 0; i < t.childCount(); ++i)
        Element(t.GetChild(i).gameObject(), self, clip, nullptr);
      return;
    }
    // Rows that do not fit scroll; the list clips them.
    float content = list->padding;
    for (std::size_t i = 0; i < t.childCount(); ++i) {
      GameObject& row = t.GetChild(i).gameObject();
      if (row.activeInHierarchy()) content += RowHeight(*list, row) + list->spacing;
    }
    const float maxScroll = std::max(content - list->spacing + list->padding - self.height, 0.0f);
    visitor.BeginList(*list, self, maxScroll);
    list->scroll = std::clamp(list->scroll, 0.0f, maxScroll);
    const Rect inner = Intersect(self, clip);
    float y = self.y + list->padding - list->scroll;
    for (std::size_t i = 0; i < t.childCount(); ++i) {
      GameObject& row = t.GetChild(i).gameObject();
      if (!row.activeInHierarchy()) continue;
      const float h = RowHeight(*list, row);
      const Rect r{self.x + list->padding, y, std::max(self.width - 2 * list->padding, 0.0f), h};
      Element(row, self, inner, &r);
      y += h + list->spacing;
    }
    visitor.EndList();
  }
};

}  // namespace

void WalkCanvas(Canvas& canvas, const CanvasView& view, CanvasVisitor& visitor) {
  const Rect screen{0, 0, view.width, view.height};
  Walk w{visitor, screen};
  w.Element(canvas.gameObject(), screen, screen, nullptr);
}

bool IsControl(const Graphic& g) {
  return dynamic_cast<const Selectable*>(&g) != nullptr;
}

std::vector<ControlRect> VisibleControls(World& world, const CanvasView& view) {
  struct Collect : CanvasVisitor {
    const CanvasView* view;
    std::vector<ControlRect> out;
    void Visit(Graphic& g, Rect r, Rect clip) override {
      if (!IsControl(g) || g.color.a * g.fadeAlpha() <= 0.01f) return;
      const Rect shown = Intersect(r, clip);
      if (shown.width <= 0 || shown.height <= 0) return;
      out.push_back({g.gameObject().name(), view->ToPixels(shown)});
    }
  } collect;
  collect.view = &view;
  for (Canvas* c : CanvasesInOrder(world)) WalkCanvas(*c, view, collect);
  return std::move(collect.out);
}

std::vector<ControlRect> TouchControlRects(const TouchControls& touch, float pixelsPerPoint) {
  std::vector<ControlRect> out;
  if (!touch.visible) return out;
  auto square = [&](std::string name, float x, float y, float radius) {
    out.push_back({std::move(name),
                   {(x - radius) * pixelsPerPoint, (y - radius) * pixelsPerPoint,
                    2 * radius * pixelsPerPoint, 2 * radius * pixelsPerPoint}});
  };
  const TouchControls::Layout& l = touch.layout();
  square("stick", touch.StickCentreX(), touch.StickCentreY(), l.stickRadius);
  for (const TouchControls::Button& b : l.buttons)
    square(b.label, touch.ButtonX(b), touch.ButtonY(b), b.radius);
  return out;
}

}  // namespace sb
