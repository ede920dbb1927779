// Scene-data names and fields of the UI components.
#include <cmath>

#include "platform/data.h"
#include "platform/ui.h"

namespace sb {

// Returns an empty string on success and a message for the scene author on failure. `out` is
// assigned only after all four parts pass, so a bad rect leaves the old value whole.
std::string ReadScalar(Rect& out, const Data& d) {
  const Data::List* l = d.asList();
  if (!l || l->size() != 4) return "expected a rect [x, y, width, height]";
  float v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const double* n = (*l)[i].asNumber();
    // NaN and infinities are refused here because they would slip through the sign check below; a
    // magnitude of exactly 100000 still passes.
    if (!n || !std::isfinite(*n) || std::abs(*n) > 100000) return "rect parts are numbers";
    v[i] = static_cast<float>(*n);
  }
  if (v[2] < 0 || v[3] < 0) return "a rect's width and height are not negative";
  out = {v[0], v[1], v[2], v[3]};
  return "";
}

namespace {
// Fields inherited from a base class, as members of the registered class.
template <class G, class F, class B>
F G::*Own(F B::*member) {
  // `&Graphic::rect` has the type `Rect Graphic::*` even when reached through a derived class, so
  // it is cast to a member of G. G is given by the caller; F and B are deduced.
  return static_cast<F G::*>(member);
}

template <class G>
TypeRegistry::Builder<G> RegisterGraphic(TypeRegistry& types, const char* name) {
  auto b = types.Register<G>(name);
  b.Field("rect", Own<G>(&Graphic::rect))
      .Field("color", Own<G>(&Graphic::color))
      .Field("raycastTarget", Own<G>(&Graphic::raycastTarget))
      .Field("anchorX", Own<G>(&Graphic::anchorX))
      .Field("anchorY", Own<G>(&Graphic::anchorY));
  if constexpr (std::is_base_of_v<Selectable, G>)
    b.Field("interactable", Own<G>(&Selectable::interactable));
  return b;
}
}  // namespace

void RegisterUiTypes(TypeRegistry& types) {
  types.Register<Canvas>("Canvas").Field("sortingOrder", &Canvas::sortingOrder);
  RegisterGraphic<Panel>(types, "Panel").Field("filled", &Panel::filled);
  RegisterGraphic<Text>(types, "Text")
      .Field("text", &Text::text)
      .Field("fontSize", &Text::fontSize)
      .Field("alignment", &Text::alignment)  // 0 left, 1 centre, 2 right
      .Field("outline", &Text::outline)
      .Field("backing", &Text::backing);
  RegisterGraphic<Image>(types, "Image")
      .Field("sprite", &Image::sprite)
      .Field("fillScreen", &Image::fillScreen);
  RegisterGraphic<Button>(types, "Button");
  RegisterGraphic<Slider>(types, "Slider")
      .Field("minValue", &Slider::minValue)
      .Field("maxValue", &Slider::maxValue)
      .Field("wholeNumbers", &Slider::wholeNumbers)
      .Field("value", &Slider::startValue);
  RegisterGraphic<Toggle>(types, "Toggle").Field("isOn", &Toggle::startOn);
  RegisterGraphic<Dropdown>(types, "Dropdown")
      .Field("options", &Dropdown::options)
      .Field("value", &Dropdown::startValue);
  RegisterGraphic<InputField>(types, "InputField")
      .Field("characterLimit", &InputField::characterLimit)
      .Field("placeholder", &InputField::placeholder)
      .Field("text", &InputField::startText);
  types.Register<VerticalLayout>("VerticalLayout")
      .Field("padding", &VerticalLayout::padding)
      .Field("spacing", &VerticalLayout::spacing)
      .Field("rowHeight", &VerticalLayout::rowHeight);
  types.Register<VideoPlayer>("VideoPlayer")
      .Field("url", &VideoPlayer::url)
      .Field("playOnAwake", &VideoPlayer::playOnAwake)
      .Field("audioSource", &VideoPlayer::audioSource);
}

}  // namespace sb
