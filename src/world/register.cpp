/*
 * Binds the data names of the cold, frost, fire, weather and ambient sound components to their C++
 * members, and supplies generated textures and sounds under names that data can refer to. The two
 * functions share no state and meet only through those strings. Generating happens in the
 * constructor of one static WorldAssets; each call of AddWorldAssets then just adds what it holds
 * to the given Assets.
 */
#include "world/register.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/audio.h"
#include "platform/data.h"
#include "platform/render.h"
#include "player/player_setup.h"
#include "world/ambient_system.h"
#include "world/blizzard_system.h"
#include "world/campfire.h"
#include "world/cold_system.h"
#include "world/follow_listener.h"
#include "world/frost_effect.h"
#include "world/wind_zone.h"

namespace sb {

// A member is open to data only through its line here, so a new setting on one of these components
// needs an entry as well as a default in its class.
void RegisterWorldTypes(TypeRegistry& types) {
  using C = ColdSystem;
  types.Register<C>("ColdSystem")
      .Field("currentTemperature", &C::currentTemperature)
      .Field("coldVisualTemperature", &C::coldVisualTemperature)
      .Field("frost", &C::frost)
      .Field("visualText", &C::visualText)
      .Field("coldTemperature", &C::coldTemperature)
      .Field("warmTemperature", &C::warmTemperature)
      .Field("decreaseTemperature", &C::decreaseTemperature)
      .Field("increaseTemperature", &C::increaseTemperature)
      .Field("wearingJacket", &C::wearingJacket)
      .Field("decreaseJacketTemperature", &C::decreaseJacketTemperature)
      .Field("snowStorm", &C::snowStorm)
      .Field("decreaseSnowStormTemperatureMultiplier", &C::decreaseSnowStormTemperatureMultiplier)
      .Field("fireNearby", &C::fireNearby)
      .Field("updateTemperature", &C::updateTemperature);
  RegisterScriptType<ColdSystem>("ColdSystem");

  using F = FrostEffect;
  types.Register<F>("FrostEffect")
      .Field("FrostAmount", &F::FrostAmount)
      .Field("EdgeSharpness", &F::EdgeSharpness)
      .Field("minFrost", &F::minFrost)
      .Field("maxFrost", &F::maxFrost)
      .Field("seethroughness", &F::seethroughness)
      .Field("distortion", &F::distortion)
      .Required("Frost", &F::Frost)
      .Required("FrostNormals", &F::FrostNormals)
      .Required("Shader", &F::Shader);

  types.Register<Campfire>("Campfire");

  using B = BlizzardSystem;
  types.Register<B>("BlizzardSystem")
      .Field("doingBlizzard", &B::doingBlizzard)
      .Required("_as", &B::_as)
      .Field("blizzardTimer", &B::blizzardTimer)
      .Required("windZone", &B::windZone);
  types.Register<WindZone>("WindZone").Field("wind", &WindZone::wind);
  types.Register<FollowListener>("FollowListener").Field("offset", &FollowListener::offset);

  using A = AmbientSystem;
  types.Register<A>("AmbientSystem")
      .Required("_as", &A::_as)
      .Required("ambients", &A::ambients)
      .Required("playRate", &A::playRate)
      .Field("cooldown", &A::cooldown);
}

namespace {
// Made once per process and shared read-only: every world's content names the same ones.
struct WorldAssets {
  // The pointers are to const textures, so no holder can change an image that other worlds draw
  // with.
  std::shared_ptr<const Texture> frost, frostNormals;
  // The names are plain pointers, which is enough because they point to string literals that live
  // as long as the program.
  std::vector<std::pair<const char*, AudioClipRef>> clips;
  WorldAssets() {
    auto image = std::make_shared<const Texture>(procedural::FrostTexture(256, 7));
    frost = image;
    // The map is computed from the frost image itself, so the image has to exist first and a
    // change to it carries over to the map.
    frostNormals = std::make_shared<const Texture>(procedural::FrostNormals(*image));
    clips = {{"BlizzardWind", synth::Storm(12, 17)}, {"AmbientHowl", synth::Howl(1)},
             {"AmbientCrack", synth::Crack(2)},      {"AmbientCaw", synth::Caw(3)},
             {"AmbientRumble", synth::Rumble(4)},    {"AmbientCreak", synth::Creak(5)},
             {"AmbientHoot", synth::Hoot(6)}};
  }
};
}  // namespace

void AddWorldAssets(Assets& assets) {
  // Built on the first call and not at program start. The language guarantees that threads calling
  // at the same moment wait for that one construction.
  static const WorldAssets made;
  assets.Add<Texture>("Frost", made.frost);
  assets.Add<Texture>("FrostNormals", made.frostNormals);
  for (const auto& [name, clip] : made.clips) assets.Add<AudioClip>(name, clip);
}

}  // namespace sb
