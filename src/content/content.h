// The game's scenes and templates, built from the data files compiled into the program.
#pragma once

#include <functional>
#include <memory>

#include "net/messages.h"
#include "platform/core.h"
#include "platform/data.h"

namespace sb {

// The start-up scene's one component: loads the main scene as soon as it starts.
class NextScene : public Component {
 public:
  void Start() override { world().LoadScene(msg::kMainScene); }
};

// Every component type the game's data may name.
std::shared_ptr<TypeRegistry> GameTypes();
// The shared assets the data names: the microphone button's images, the join, leave and
// notification sounds.
std::shared_ptr<Assets> GameAssets();

struct ContentOptions {
  // Runs after the main scene's data was built (the client adds the valley around it).
  std::function<void(World&)> decorateMainScene;
};

// Scene 0 (start-up), scene 1 (lobby and playing field), the lobby rows and the avatar.
std::shared_ptr<Content> GameContent(const ContentOptions& options = {});

// A data file compiled into the program ("main_scene.json").
std::string_view ContentFile(std::string_view name);

}  // namespace sb
