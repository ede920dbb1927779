#include "frontend/register.h"

#include "frontend/cosmetics.h"
#include "frontend/intro.h"
#include "frontend/settings.h"

namespace sb {

void RegisterFrontendTypes(TypeRegistry& types) {
  types.Register<NextScene>("NextScene");
  types.Register<IntroController>("IntroController")
      .Required("img", &IntroController::img)
      .Required("_as", &IntroController::_as)
      .Required("clips", &IntroController::clips)
      .Required("sixEyes", &IntroController::sixEyes);
  types.Register<IntroControllerz>("IntroControllerz")
      .Required("everyThingElse", &IntroControllerz::everyThingElse)
      .Required("introObj", &IntroControllerz::introObj);
  types.Register<Settings>("Settings")
      .Required("voice", &Settings::voice)
      .Required("textureQuality", &Settings::textureQuality)
      .Required("lightQuality", &Settings::lightQuality)
      .Required("antiAliasing", &Settings::antiAliasing)
      .Required("softParticle", &Settings::softParticle)
      .Field("resolution", &Settings::resolution);
  types.Register<HatsUI>("HatsUI")
      .Required("player", &HatsUI::player)
      .Required("hats", &HatsUI::hats)
      .Required("facialObjs", &HatsUI::facialObjs);
  types.Register<HatsController>("HatsController")
      .Required("hats", &HatsController::hats)
      .Required("facialObjs", &HatsController::facialObjs);
  types.Register<BoneMount>("BoneMount")
      .Required("rig", &BoneMount::rig)
      .Required("bone", &BoneMount::bone);
}

}  // namespace sb
