// Draws the scene's canvases (panels, labels, images, buttons, sliders, toggles, drop-downs,
// text inputs), the overlay labels, world texts and the touch controls with Dear ImGui.
#include "engine/ui/imgui_ui.h"

#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
#include <SDL2/SDL.h>
#include <imgui_impl_sdl.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_map>

namespace sb {
namespace {

ImU32 ToU32(Color c) {
  auto b = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return IM_COL32(b(c.r), b(c.g), b(c.b), b(c.a));
}

Color Shade(Color c, float f) {
  return {c.r * f, c.g * f, c.b * f, c.a};
}

// The font the UI uses: DejaVu Sans when the system has it, else ImGui's own.
const char* kFontFiles[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                            "/usr/share/fonts/TTF/DejaVuSans.ttf"};
constexpr float kFontPixels = 32;

}  // namespace

struct ImGuiUi::Impl {
  ImGuiContext* context = nullptr;
  ImFont* font = nullptr;
  struct Tex {
    std::weak_ptr<const Texture> owner;
    uint64_t version = 0;
    GLuint id = 0;
    int width = 0, height = 0;
  };
  std::unordered_map<const Texture*, Tex> textures;
  float scale = 1;  // pixels per canvas unit
  CanvasView view;
  int widgetId = 0;
  std::vector<ControlRect> controls;  // the controls shown in the last frame, in pixels

  ImTextureID TextureOf(const TextureRef& t) {
    if (!t || t->width <= 0 || t->height <= 0 ||
        t->rgba.size() < std::size_t(t->width) * std::size_t(t->height) * 4)
      return nullptr;
    Tex& g = textures[t.get()];
    if (!g.id || g.version != t->version || g.owner.expired()) {
      const bool fresh = !g.id || g.owner.expired() || g.width != t->width || g.height != t->height;
      if (!g.id) glGenTextures(1, &g.id);
      g.owner = t;
      g.version = t->version;
      glBindTexture(GL_TEXTURE_2D, g.id);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      if (fresh) {
        // Video frames come every frame at one size: their storage is made once, then refilled.
        g.width = t->width;
        g.height = t->height;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     t->rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t->width, t->height, GL_RGBA, GL_UNSIGNED_BYTE,
                        t->rgba.data());
      }
    }
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g.id));
  }

  void Collect() {
    std::erase_if(textures, [](const auto& entry) {
      if (!entry.second.owner.expired()) return false;
      glDeleteTextures(1, &entry.second.id);
      return true;
    });
  }

  ImVec2 Px(float x, float y) const { return {x * scale, y * scale}; }

  void DrawText(ImDrawList* dl, const Text& t, Rect r) {
    if (t.text.empty()) return;
    const float size = std::max(t.fontSize * scale, 4.0f);
    const char* begin = t.text.c_str();
    const char* end = begin + t.text.size();
    const float wrap = r.width > 0 ? r.width * scale : 0;
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, begin, end);
    ImVec2 p = Px(r.x, r.y);
    if (t.alignment == TextAlign::Center) p.x += (r.width * scale - extent.x) * 0.5f;
    if (t.alignment == TextAlign::Right) p.x += r.width * scale - extent.x;
    p.y += std::max(0.0f, (r.height * scale - extent.y) * 0.5f);
    const Color drawn = t.drawnColor();
    if (t.backing > 0 && drawn.a > 0) {
      const float pad = std::max(size * 0.3f, 2.0f);
      dl->AddRectFilled(
          {p.x - pad, p.y - pad * 0.5f}, {p.x + extent.x + pad, p.y + extent.y + pad * 0.5f},
          ToU32(Color(0.03f, 0.04f, 0.07f, std::min(t.backing, 1.0f) * drawn.a)), pad);
    }
    if (t.outline > 0) {
      const ImU32 rim = ToU32(Color(0.05f, 0.06f, 0.1f, 0.8f * drawn.a));
      const float o = std::max(t.outline * scale, 1.0f);
      for (ImVec2 d : {ImVec2{-o, 0}, ImVec2{o, 0}, ImVec2{0, -o}, ImVec2{0, o}, ImVec2{o, o}})
        dl->AddText(font, size, {p.x + d.x, p.y + d.y}, rim, begin, end, wrap);
    }
    dl->AddText(font, size, p, ToU32(t.drawnColor()), begin, end, wrap);
  }

  // Places an ImGui widget exactly over a canvas rect, its frame as tall as the rect.
  void At(Rect r) {
    ImGui::SetCursorScreenPos(Px(r.x, r.y));
    ImGui::PushID(++widgetId);
    const float pad = std::max((r.height * scale - ImGui::GetFontSize()) * 0.5f, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {8 * scale, pad});
  }
  void Done() {
    ImGui::PopStyleVar();
    ImGui::PopID();
  }

  // Draws one canvas through the shared walk (canvas_layout.h); lists scroll here.
  struct Drawer : CanvasVisitor {
    Impl* d;
    void BeginList(VerticalLayout& list, Rect self, float) override {
      const ImVec2 a = d->Px(self.x, self.y), b = d->Px(self.x + self.width, self.y + self.height);
      const ImGuiIO& io = ImGui::GetIO();
      // The wheel over the list, or a finger (or the mouse) dragged from it, moves it along.
      if (d->wheel != 0 && io.MousePos.x >= a.x && io.MousePos.x < b.x && io.MousePos.y >= a.y &&
          io.MousePos.y < b.y)
        list.scroll -= d->wheel * list.rowHeight;
      const ImVec2 from = io.MouseClickedPos[0];
      if (io.MouseDown[0] && from.x >= a.x && from.x < b.x && from.y >= a.y && from.y < b.y &&
          io.MouseDelta.y != 0 && io.MouseDelta.y > -1e6f && io.MouseDelta.y < 1e6f) {
        list.scroll -= io.MouseDelta.y / d->scale;
        if (std::abs(io.MousePos.y - from.y) > 12) d->dragScrolled = true;
      }
      ImGui::PushClipRect(a, b, true);
    }
    void EndList() override { ImGui::PopClipRect(); }
    void Visit(Graphic& g, Rect r, Rect clip) override {
      d->Draw(g, r);
      if (IsControl(g) && g.color.a * g.fadeAlpha() > 0.01f) {
        const Rect shown = Intersect(r, clip);
        if (shown.width > 0 && shown.height > 0)
          d->controls.push_back({g.gameObject().name(), d->view.ToPixels(shown)});
      }
    }
  };

  void Draw(Graphic& g, Rect r) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 a = Px(r.x, r.y), b = Px(r.x + r.width, r.y + r.height);
    if (auto* panel = dynamic_cast<Panel*>(&g)) {
      if (panel->filled) dl->AddRectFilled(a, b, ToU32(panel->drawnColor()), 6 * scale);
    } else if (auto* text = dynamic_cast<Text*>(&g)) {
      DrawText(dl, *text, r);
    } else if (auto* image = dynamic_cast<Image*>(&g)) {
      DrawImage(dl, *image, a, b);
    } else if (auto* button = dynamic_cast<Button*>(&g)) {
      DrawButton(dl, *button, r, a, b);
    } else if (auto* slider = dynamic_cast<Slider*>(&g)) {
      DrawSlider(*slider, r);
    } else if (auto* toggle = dynamic_cast<Toggle*>(&g)) {
      DrawToggle(*toggle, r);
    } else if (auto* dropdown = dynamic_cast<Dropdown*>(&g)) {
      DrawDropdown(*dropdown, r);
    } else if (auto* field = dynamic_cast<InputField*>(&g)) {
      DrawInputField(*field, r);
    }
    if (g.raycastTarget && g.color.a * g.fadeAlpha() > 0.01f && !dynamic_cast<Text*>(&g))
      Block(a, b);
  }

  // Only what shows counts: a row scrolled out of its list does not hold the pointer.
  void Block(ImVec2 a, ImVec2 b) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 lo = list->GetClipRectMin(), hi = list->GetClipRectMax();
    const float x0 = std::max(a.x, lo.x), y0 = std::max(a.y, lo.y);
    const float x1 = std::min(b.x, hi.x), y1 = std::min(b.y, hi.y);
    if (x1 > x0 && y1 > y0) blockers.push_back({x0, y0, x1 - x0, y1 - y0});
  }

  void DrawImage(ImDrawList* dl, Image& image, ImVec2 a, ImVec2 b) {
    const ImVec2 ia = image.fillScreen ? ImVec2{0, 0} : a;
    const ImVec2 ib = image.fillScreen ? ImGui::GetIO().DisplaySize : b;
    if (ImTextureID id = TextureOf(image.sprite))
      dl->AddImage(id, ia, ib, {0, 0}, {1, 1}, ToU32(image.drawnColor()));
    else
      dl->AddRectFilled(ia, ib, ToU32(image.drawnColor()));
  }

  void DrawButton(ImDrawList* dl, Button& button, Rect r, ImVec2 a, ImVec2 b) {
    At(r);
    bool clicked = ImGui::InvisibleButton(
        "button", {std::max(r.width * scale, 1.0f), std::max(r.height * scale, 1.0f)});
    const bool active = ImGui::IsItemActive(), hovered = ImGui::IsItemHovered();
    Done();
    Color c = button.drawnColor();
    if (!button.interactable)
      c = Shade(c, 0.6f);
    else if (active)
      c = Shade(c, 0.75f);
    else if (hovered)
      c = Shade(c, 0.9f);
    // A button on an object whose picture comes first (the microphone's) is that picture.
    if (button.gameObject().GetComponent<Graphic>() == &button)
      dl->AddRectFilled(a, b, ToU32(c), 6 * scale);
    if (clicked && !dragScrolled) button.Click();  // a drag that scrolled is not a press
  }

  void DrawSlider(Slider& slider, Rect r) {
    At(r);
    ImGui::SetNextItemWidth(r.width * scale);
    float v = slider.value();
    ImGui::BeginDisabled(!slider.interactable);
    bool changed = slider.wholeNumbers
                       ? [&] {
                           int iv = static_cast<int>(v);
                           bool c = ImGui::SliderInt("##s", &iv, int(slider.minValue),
                                                     int(slider.maxValue));
                           v = float(iv);
                           return c;
                         }()
                       : ImGui::SliderFloat("##s", &v, slider.minValue, slider.maxValue);
    ImGui::EndDisabled();
    Done();
    if (changed) slider.SetValue(v);
  }

  void DrawToggle(Toggle& toggle, Rect r) {
    At(r);
    bool on = toggle.isOn();
    ImGui::BeginDisabled(!toggle.interactable);
    bool changed = ImGui::Checkbox("##t", &on);
    ImGui::EndDisabled();
    Done();
    if (changed) toggle.SetIsOn(on);
  }

  void DrawDropdown(Dropdown& dropdown, Rect r) {
    At(r);
    ImGui::SetNextItemWidth(r.width * scale);
    int v = dropdown.value();
    const char* preview =
        v >= 0 && v < int(dropdown.options.size()) ? dropdown.options[v].c_str() : "";
    ImGui::BeginDisabled(!dropdown.interactable);
    if (ImGui::BeginCombo("##d", preview)) {
      for (int i = 0; i < int(dropdown.options.size()); ++i) {
        ImGui::PushID(i);
        // Each choice as tall as the drop-down itself: a finger's size.
        if (ImGui::Selectable(dropdown.options[i].c_str(), i == v, 0,
                              {0, std::max(r.height * scale - 2 * ImGui::GetStyle().ItemSpacing.y,
                                           ImGui::GetFontSize())}))
          v = i;
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    Done();
    if (v != dropdown.value()) dropdown.SetValue(v);
  }

  void DrawInputField(InputField& field, Rect r) {
    At(r);
    ImGui::SetNextItemWidth(r.width * scale);
    std::string text = field.text();
    ImGui::BeginDisabled(!field.interactable);
    bool changed = ImGui::InputTextWithHint("##i", field.placeholder.c_str(), &text);
    bool done = ImGui::IsItemDeactivatedAfterEdit();
    ImGui::EndDisabled();
    Done();
    if (changed) field.SetText(text);
    if (done) field.EndEdit();
  }

  std::vector<Rect> blockers;  // what the pointer may not pass through, in pixels
  bool overUi = false;
  float px = -1, py = -1;
  bool down = false, pressLatched = false, releaseLatched = false;
  float wheelPending = 0, wheel = 0;  // wheel steps since the last frame, and this frame's
  bool dragScrolled = false;          // the current press has scrolled a list
  double lastFrame = 0;               // browser build: when the last frame began, in seconds
  // Each canvas's controls and filled panels in the last frame, in pixels, lowest first.
  std::vector<std::pair<uint64_t, std::vector<Rect>>> canvasControls;
  // The parts of a frame, in the order Frame runs them.
  void StartFrame(int width, int height, float pixelsPerPoint);
  // Every canvas window covers the screen, and ImGui gives the pointer to the topmost window
  // under it.
  void HoverTopCanvas();
  // A playing video covers the picture: black, with its current frame fitted in the middle.
  void DrawVideos(World& world, int width, int height);
  // Canvases, lowest sorting order first; each is one full-screen, frameless window.
  void DrawCanvases(World& world, int width, int height);
  // Whether a control or a filled panel is under the pointer (the rest passes to the game).
  void FindPointerOverUi();
  // Overlay labels from OnGUI, in screen pixels.
  void DrawLabels(World& world, float pixelsPerPoint);
  // Translucent stick and round buttons, placed in points; their rectangles join `controls`.
  void DrawTouchControls(const TouchControls& t, float pixelsPerPoint);
};

ImGuiUi::ImGuiUi(SDL_Window* window, void* glContext) : impl_(std::make_unique<Impl>()) {
  IMGUI_CHECKVERSION();
  impl_->context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the UI's layout is stored
  io.LogFilename = nullptr;
  for (const char* f : kFontFiles)
    if (std::filesystem::exists(f)) {
      impl_->font = io.Fonts->AddFontFromFileTTF(f, kFontPixels);
      if (impl_->font) break;
    }
  if (!impl_->font) impl_->font = io.Fonts->AddFontDefault();
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.FrameRounding = 6;
  style.GrabRounding = 6;
#ifdef __EMSCRIPTEN__
  (void)window;
  (void)glContext;
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;  // Key() takes ImGuiKey values
#else
  ImGui_ImplSDL2_InitForOpenGL(window, glContext);
#endif
  ImGui_ImplOpenGL3_Init("#version 300 es");
}

ImGuiUi::~ImGuiUi() {
  for (auto& [k, t] : impl_->textures) glDeleteTextures(1, &t.id);
  ImGui_ImplOpenGL3_Shutdown();
#ifndef __EMSCRIPTEN__
  ImGui_ImplSDL2_Shutdown();
#endif
  ImGui::DestroyContext(impl_->context);
}

#ifdef __EMSCRIPTEN__
const int ImGuiUi::kKeyTab = ImGuiKey_Tab, ImGuiUi::kKeyLeft = ImGuiKey_LeftArrow,
          ImGuiUi::kKeyRight = ImGuiKey_RightArrow, ImGuiUi::kKeyUp = ImGuiKey_UpArrow,
          ImGuiUi::kKeyDown = ImGuiKey_DownArrow, ImGuiUi::kKeyHome = ImGuiKey_Home,
          ImGuiUi::kKeyEnd = ImGuiKey_End, ImGuiUi::kKeyDelete = ImGuiKey_Delete,
          ImGuiUi::kKeyBackspace = ImGuiKey_Backspace, ImGuiUi::kKeyEnter = ImGuiKey_Enter,
          ImGuiUi::kKeyEscape = ImGuiKey_Escape, ImGuiUi::kKeyA = ImGuiKey_A,
          ImGuiUi::kKeyC = ImGuiKey_C, ImGuiUi::kKeyV = ImGuiKey_V, ImGuiUi::kKeyX = ImGuiKey_X;

void ImGuiUi::Key(int key, bool down, bool ctrl, bool shift) {
  ImGuiIO& io = ImGui::GetIO();
  if (key >= 0 && key < ImGuiKey_COUNT) io.KeysDown[key] = down;
  io.KeyCtrl = ctrl;
  io.KeyShift = shift;
}

void ImGuiUi::TypeText(const std::string& utf8) {
  ImGui::GetIO().AddInputCharactersUTF8(utf8.c_str());
}
#else
bool ImGuiUi::ProcessEvent(const SDL_Event& e) {
  ImGui_ImplSDL2_ProcessEvent(&e);
  ImGuiIO& io = ImGui::GetIO();
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      return impl_->overUi;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
      return io.WantCaptureKeyboard;
    default:
      return false;
  }
}
#endif

bool ImGuiUi::WantsPointer() const {
  return impl_->overUi;
}
bool ImGuiUi::IsOverUi(float x, float y) const {
  for (const Rect& r : impl_->blockers)
    if (r.Contains(x, y)) return true;
  return false;
}

bool ImGuiUi::WantsTextInput() const {
  return ImGui::GetIO().WantTextInput;
}

bool ImGuiUi::WantsKeyboard() const {
  return ImGui::GetIO().WantCaptureKeyboard;
}

void ImGuiUi::PointerMove(float x, float y) {
  impl_->px = x;
  impl_->py = y;
}

bool ImGuiUi::PointerDown() const {
  return impl_->down;
}

void ImGuiUi::RescalePointer(float factor) {
  if (impl_->px >= 0) {
    impl_->px *= factor;
    impl_->py *= factor;
  }
}

void ImGuiUi::PointerWheel(float steps) {
  impl_->wheelPending += steps;
}

void ImGuiUi::PointerButton(bool down) {
  if (down && !impl_->down) impl_->pressLatched = true;
  if (!down && impl_->down) impl_->releaseLatched = true;
  impl_->down = down;
}

const std::vector<ControlRect>& ImGuiUi::controls() const {
  return impl_->controls;
}

// Hands ImGui the frame's clock, size, scale and the pointer as the window tracked it.
void ImGuiUi::Impl::StartFrame(int width, int height, float pixelsPerPoint) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
#ifdef __EMSCRIPTEN__
  const double now = emscripten_get_now() / 1000.0;
  io.DeltaTime = lastFrame > 0 ? float(now - lastFrame) : 1.0f / 60.0f;
  lastFrame = now;
#else
  ImGui_ImplSDL2_NewFrame();
#endif
  // Two frames in the same clock tick (a screenshot right after a frame) must not stop ImGui.
  io.DeltaTime = std::max(io.DeltaTime, 1e-4f);
  // Offscreen windows report no size of their own; the frame's size is the truth.
  io.DisplaySize = ImVec2(float(width), float(height));
  io.DisplayFramebufferScale = ImVec2(1, 1);
  view = CanvasView::For(float(width), float(height), pixelsPerPoint);
  scale = view.scale;
  io.FontGlobalScale = scale * 24.0f / kFontPixels;  // controls' text at 24 canvas units
  // The pointer comes from the window's own tracking, which works the same for a real mouse,
  // touch, an offscreen window and injected test events.
  io.MousePos = px >= 0 ? ImVec2(px, py) : ImVec2(-FLT_MAX, -FLT_MAX);
  if (pressLatched && !down) {
    io.MouseDown[0] = true;  // pressed and released since the last frame: down now, up next
    releaseLatched = false;
  } else {
    io.MouseDown[0] = down && !releaseLatched;
    releaseLatched = false;
  }
  pressLatched = false;
  if (io.MouseDown[0] && io.MouseDownDuration[0] < 0) dragScrolled = false;  // a new press
  wheel = wheelPending;
  wheelPending = 0;
}

void ImGuiUi::Impl::HoverTopCanvas() {
  ImGuiIO& io = ImGui::GetIO();
  // The pointer goes instead to the topmost canvas that had a control or filled panel under it
  // in the last frame, so that the controls of a canvas below stay reachable through the empty
  // parts of one above (and a panel above still stops the pointer).
  if (ImGuiWindow* hovered = GImGui->HoveredWindow;
      hovered && std::strncmp(hovered->Name, "##canvas", 8) == 0) {
    ImGuiWindow* target = nullptr;
    for (auto it = canvasControls.rbegin(); it != canvasControls.rend() && !target; ++it)
      for (const Rect& r : it->second)
        if (r.Contains(io.MousePos.x, io.MousePos.y)) {
          target = ImGui::FindWindowByName(("##canvas" + std::to_string(it->first)).c_str());
          break;
        }
    GImGui->HoveredWindow = target;
    GImGui->HoveredWindowUnderMovingWindow = target;
  }
}

void ImGuiUi::Impl::DrawVideos(World& world, int width, int height) {
  ImDrawList* back = ImGui::GetBackgroundDrawList();
  for (VideoPlayer* v : world.FindObjectsOfType<VideoPlayer>()) {
    if (!v->enabled() || !v->isPlaying()) continue;
    const float w = float(width), h = float(height);
    back->AddRectFilled({0, 0}, {w, h}, IM_COL32(0, 0, 0, 255));
    const TextureRef frame = v->texture();
    if (ImTextureID id = TextureOf(frame)) {
      const float k = std::min(w / float(frame->width), h / float(frame->height));
      const float fw = frame->width * k, fh = frame->height * k;
      back->AddImage(id, {(w - fw) * 0.5f, (h - fh) * 0.5f}, {(w + fw) * 0.5f, (h + fh) * 0.5f});
    }
  }
}

void ImGuiUi::Impl::DrawCanvases(World& world, int width, int height) {
  const std::vector<Canvas*> canvases = CanvasesInOrder(world);
  Impl::Drawer drawer;
  drawer.d = this;
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoFocusOnAppearing;
  widgetId = 0;
  blockers.clear();
  // Each canvas's controls and panels, for the next frame's choice of window (below).
  std::vector<std::pair<uint64_t, std::vector<Rect>>> drawn;
  for (Canvas* c : canvases) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({float(width), float(height)});
    const uint64_t id = c->gameObject().id();
    std::string name = "##canvas" + std::to_string(id);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(name.c_str(), nullptr, flags);
    const std::size_t first = blockers.size();
    WalkCanvas(*c, view, drawer);
    drawn.emplace_back(id,
                       std::vector<Rect>(blockers.begin() + std::ptrdiff_t(first), blockers.end()));
    ImGui::End();
    ImGui::PopStyleVar(2);
  }
  canvasControls = std::move(drawn);
  // ImGui puts a new window that never comes to the front (as these) at the back of all, so a
  // canvas that appears with a match would lie under the ones already there: the canvases are
  // restacked by their sorting order every frame, highest sent back first, all of them below
  // ImGui's own pop-ups (a drop-down's list).
  for (auto it = canvases.rbegin(); it != canvases.rend(); ++it)
    if (ImGuiWindow* w = ImGui::FindWindowByName(
            ("##canvas" + std::to_string((*it)->gameObject().id())).c_str()))
      ImGui::BringWindowToDisplayBack(w);
}

void ImGuiUi::Impl::FindPointerOverUi() {
  // The full-screen canvas windows are transparent to the game: only controls and filled
  // panels under the pointer keep it for the UI.
  const ImVec2 m = ImGui::GetIO().MousePos;
  overUi = ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive() ||
           ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
  for (const Rect& r : blockers)
    if (r.Contains(m.x, m.y)) overUi = true;
}

void ImGuiUi::Impl::DrawLabels(World& world, float pixelsPerPoint) {
  ImDrawList* front = ImGui::GetForegroundDrawList();
  const float labelSize = std::max(16.0f * pixelsPerPoint, 22.0f * scale);
  const float rim = std::max(1.0f, 1.5f * scale);
  for (const Gui::LabelCall& l : Gui::Of(world).labels()) {
    const float wrap = l.rect.width > 0 ? l.rect.width : 0;
    const ImU32 dark = ToU32(Color(0.03f, 0.04f, 0.07f, 0.85f * l.color.a));
    for (ImVec2 o : {ImVec2{-rim, 0}, ImVec2{rim, 0}, ImVec2{0, -rim}, ImVec2{0, rim},
                     ImVec2{rim, rim}, ImVec2{-rim, -rim}, ImVec2{rim, -rim}, ImVec2{-rim, rim}})
      front->AddText(font, labelSize, {l.rect.x + o.x, l.rect.y + o.y}, dark, l.text.c_str(),
                     nullptr, wrap);
    front->AddText(font, labelSize, {l.rect.x, l.rect.y}, ToU32(l.color), l.text.c_str(), nullptr,
                   wrap);
  }
}

void ImGuiUi::Impl::DrawTouchControls(const TouchControls& t, float pixelsPerPoint) {
  ImDrawList* front = ImGui::GetForegroundDrawList();
  const auto& lay = t.layout();
  const float k = pixelsPerPoint;
  const ImVec2 c{t.StickCentreX() * k, t.StickCentreY() * k};
  const float radius = lay.stickRadius * k;
  front->AddCircleFilled(c, radius, IM_COL32(255, 255, 255, 40), 40);
  front->AddCircle(c, radius, IM_COL32(255, 255, 255, 110), 40, 2 * k);
  ImVec2 knob{c.x + t.stickX() * radius * 0.6f, c.y - t.stickY() * radius * 0.6f};
  front->AddCircleFilled(knob, radius * 0.4f, IM_COL32(255, 255, 255, 120), 30);
  for (const auto& b : lay.buttons) {
    const ImVec2 p{t.ButtonX(b) * k, t.ButtonY(b) * k};
    const float r = b.radius * k;
    const bool held = t.IsHeld(b.name);
    front->AddCircleFilled(p, r, held ? IM_COL32(255, 255, 255, 140) : IM_COL32(20, 30, 40, 110),
                           32);
    front->AddCircle(p, r, IM_COL32(255, 255, 255, 160), 32, 2 * k);
    // The label's size: at least 13 points, and no wider than the circle.
    float size = std::max(r * 0.5f, 13.0f * k);
    ImVec2 ext = font->CalcTextSizeA(size, FLT_MAX, 0, b.label.c_str());
    if (ext.x > r * 1.7f) {
      size *= r * 1.7f / ext.x;
      ext = font->CalcTextSizeA(size, FLT_MAX, 0, b.label.c_str());
    }
    front->AddText(font, size, {p.x - ext.x * 0.5f, p.y - ext.y * 0.5f},
                   IM_COL32(255, 255, 255, 235), b.label.c_str());
  }
  for (ControlRect& r : TouchControlRects(t, k)) controls.push_back(std::move(r));
}

void ImGuiUi::Frame(World& world, int width, int height, const TouchControls* touch,
                    float pixelsPerPoint) {
  Impl& d = *impl_;
  d.Collect();
  d.StartFrame(width, height, pixelsPerPoint);
  ImGui::NewFrame();
  d.HoverTopCanvas();
  ImGui::GetStyle().FramePadding = ImVec2(8 * d.scale, 6 * d.scale);
  // A slider's grab as wide as a fingertip.
  ImGui::GetStyle().GrabMinSize = 28 * d.scale;
  ImGui::PushFont(d.font);
  d.DrawVideos(world, width, height);
  d.controls.clear();
  d.DrawCanvases(world, width, height);
  d.FindPointerOverUi();
  d.DrawLabels(world, pixelsPerPoint);
  if (touch && touch->visible) d.DrawTouchControls(*touch, pixelsPerPoint);
  ImGui::PopFont();
  ImGui::Render();
  glViewport(0, 0, width, height);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace sb
