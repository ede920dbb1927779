// Tells interested components when an object they point at is destroyed, so that they never
// keep a pointer to a removed object.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/core.h"

namespace sb {

class DestroyWatch : public Component {
 public:
  // `token` belongs to the listener: once it is gone, the callback is skipped.
  static void Add(GameObject& watched, const std::shared_ptr<int>& token,
                  std::function<void()> onGone) {
    DestroyWatch* w = watched.GetComponent<DestroyWatch>();
    if (!w) w = &watched.AddComponent<DestroyWatch>();
    w->listeners_.push_back({token, std::move(onGone)});
  }
  void OnDestroy() override {
    auto listeners = std::move(listeners_);
    for (auto& [token, f] : listeners)
      if (!token.expired()) f();
  }

 private:
  std::vector<std::pair<std::weak_ptr<int>, std::function<void()>>> listeners_;
};

}  // namespace sb
