// Helpers of the front-end tests: a world running the game's own scenes, and lookups in them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "content/content.h"
#include "platform/core.h"
#include "platform/physics.h"
#include "platform/ui.h"

namespace sb::test {

// One client world on the shipped content, from the start-up scene into the main scene.
struct Client {
  std::unique_ptr<World> world;
  explicit Client(std::shared_ptr<Preferences> prefs = nullptr, double dt = 0.02) : dt(dt) {
    static std::shared_ptr<const Content> content = GameContent();
    world = std::make_unique<World>(WorldOptions{.name = "client",
                                                 .seed = 3,
                                                 .content = content,
                                                 .prefs = std::move(prefs),
                                                 .echoLog = false,
                                                 .captureLog = true});
    Physics::Install(*world);
    world->LoadScene(0);
    Frames(3);
  }
  double dt;
  void Frames(int n) {
    for (int i = 0; i < n; ++i) world->Step(dt);
  }
  // An object of the main scene by path from its root, hidden or not.
  GameObject& At(std::string_view path) {
    const auto slash = path.find('/');
    const std::string_view root = path.substr(0, slash);
    for (GameObject* r : world->Roots())
      if (r->name() == root) {
        if (slash == std::string_view::npos) return *r;
        if (Transform* t = r->transform().Find(path.substr(slash + 1))) return t->gameObject();
      }
    throw std::runtime_error("no object " + std::string(path));
  }
  template <class T>
  T& Get(std::string_view path) {
    T* c = At(path).GetComponent<T>();
    if (!c) throw std::runtime_error("no such component on " + std::string(path));
    return *c;
  }
  bool Click(std::string_view path) { return Get<Button>(path).Click(); }
  // The error lines so far, for failure messages.
  std::string Errors() const {
    std::string out;
    for (const LogLine& l : world->log().lines())
      if (l.level == LogLevel::Error) out += l.text + "\n";
    return out;
  }
};

}  // namespace sb::test
