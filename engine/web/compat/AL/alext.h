// <AL/alext.h> for the browser build: emscripten's OpenAL (over Web Audio) has no extension
// header. The names the sound output uses for OpenAL Soft's loopback device are declared as
// OpenAL Soft declares them; emscripten offers no such device, so asking for one fails with
// its reason at run time (alcIsExtensionPresent says no).
#pragma once
#include <AL/al.h>
#include <AL/alc.h>

#define ALC_FORMAT_CHANNELS_SOFT 0x1990
#define ALC_FORMAT_TYPE_SOFT 0x1991
#define ALC_FLOAT_SOFT 0x1406
#define ALC_STEREO_SOFT 0x1501
#define ALC_HRTF_SOFT 0x1992
typedef ALCdevice* (*LPALCLOOPBACKOPENDEVICESOFT)(const ALCchar*);
typedef void (*LPALCRENDERSAMPLESSOFT)(ALCdevice*, ALCvoid*, ALCsizei);
// Extensions emscripten's OpenAL implements (AL_EXT_float32, AL_EXT_source_distance_model).
#define AL_FORMAT_MONO_FLOAT32 0x10010
#define AL_FORMAT_STEREO_FLOAT32 0x10011
#define AL_SOURCE_DISTANCE_MODEL 0x200
