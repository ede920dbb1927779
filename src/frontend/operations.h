// Names of the front end's operations that scene data and animation events call by name (the
// menu's buttons and the intro animation's keyframes), with their argument types.
#pragma once

#include <cstdint>

#include "platform/core.h"

namespace sb::ops {

// Keyframe events of the intro animation.
inline constexpr Message<> FadeIn{"FadeIn"};
inline constexpr Message<> FadeOut{"FadeOut"};
inline constexpr Message<int32_t> PlaySound{"PlaySound"};
inline constexpr Message<> SixEyesPlayAnim{"SixEyesPlayAnim"};
// Menu buttons.
inline constexpr Message<> WatchIntro{"WatchIntro"};
inline constexpr Message<> Apply{"Apply"};
inline constexpr Message<int32_t> ApplyHat{"ApplyHat"};
inline constexpr Message<int32_t> ApplyFacial{"ApplyFacial"};

}  // namespace sb::ops
