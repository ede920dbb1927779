// Animator controllers and their clips written as data.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/animation.h"

namespace sb {

// Parses a controller document strictly: unknown keys, wrong types and a controller that does
// not validate (unknown clips, states or parameters) are errors naming the place.
std::shared_ptr<const AnimatorController> ParseAnimatorController(std::string_view json,
                                                                  std::string& error);

}  // namespace sb
