// The engine core in one include: the scene model (worlds, scene objects, transforms,
// components, their messages and timed sequences), the frame and its clock, the seeded random
// generator and the Ref handles. Each part has a header of its own (world.h, game_object.h,
// component.h, transform.h, message.h, sequence.h, world_system.h, clock.h, random.h, ref.h);
// this one is for the many places that use the scene model as a whole, which is most of the
// game: a component needs the world, its object, its transform and handles together.
#pragma once

#include "platform/clock.h"
#include "platform/component.h"
#include "platform/game_object.h"
#include "platform/message.h"
#include "platform/random.h"
#include "platform/ref.h"
#include "platform/sequence.h"
#include "platform/transform.h"
#include "platform/world.h"
#include "platform/world_system.h"
