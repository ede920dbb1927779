// Scene-data names and fields of the sound components.
#include "platform/audio.h"
#include "platform/data.h"

namespace sb {

// Binds each AudioSource field name to a member pointer, so a member can be renamed in C++ while
// the string that data refers to stays; AudioListener is registered with a name and no fields.
void RegisterAudioTypes(TypeRegistry& types) {
  types.Register<AudioSource>("AudioSource")
      .Field("clip", &AudioSource::clip)
      .Field("volume", &AudioSource::volume)
      .Field("pitch", &AudioSource::pitch)
      .Field("loop", &AudioSource::loop)
      .Field("playOnAwake", &AudioSource::playOnAwake)
      .Field("mute", &AudioSource::mute)
      .Field("spatialBlend", &AudioSource::spatialBlend)
      .Field("minDistance", &AudioSource::minDistance)
      .Field("maxDistance", &AudioSource::maxDistance);
  types.Register<AudioListener>("AudioListener");
}

}  // namespace sb
