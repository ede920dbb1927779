// Names the front end's components for scene and template data.
#pragma once

#include "platform/data.h"

namespace sb {

// "NextScene", "IntroController", "IntroControllerz", "Settings", "HatsUI", "HatsController",
// "BoneMount", with their fields.
void RegisterFrontendTypes(TypeRegistry& types);

}  // namespace sb
