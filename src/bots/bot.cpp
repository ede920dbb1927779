#include "bots/bot.h"

#include <algorithm>
#include <cmath>

#include "platform/navigation.h"

namespace sb::bots {

namespace {
// How near the car's middle a bot stands once it is against the car's side (1.8 m wide, 4 m
// long) and inside the car's trigger.
constexpr float kAtCarDistance = 3.0f;
}  // namespace

std::string_view ActivityName(Activity a) {
  switch (a) {
    case Activity::Waiting:
      return "waiting";
    case Activity::Down:
      return "down";
    case Activity::Fetching:
      return "fetching";
    case Activity::Delivering:
      return "delivering";
    case Activity::Reviving:
      return "reviving";
    case Activity::Fighting:
      return "fighting";
    case Activity::Wandering:
      return "wandering";
  }
  return "?";
}

Bot& Bot::Install(World& world, BotSettings settings) {
  // The input layer first, so that it is there for as long as the bot.
  Input& in = Input::Of(world);
  Bot& bot = world.AddSystem<Bot>(world, std::move(settings));
  in.AddSource(&bot.input_);
  return bot;
}

Bot::Bot(World& world, BotSettings settings)
    : world_(&world), settings_(std::move(settings)), rng_(static_cast<uint32_t>(settings_.seed)) {
  follower_.SetPathQuery([w = world_](Vec3 from, Vec3 to, std::vector<Vec3>* corners) {
    return Navigation::Installed(*w) && Navigation::HasNavMesh(*w) &&
           Navigation::CalculatePath(*w, from, to, corners);
  });
}

void Bot::SetEnabled(bool on) {
  enabled_ = on;
  if (!on) ReleaseAll();
}

void Bot::ReleaseAll() {
  input_.Clear();
  follower_.Reset();
}

void Bot::Apply(const Controls& c) {
  input_.SetAxis("Horizontal", c.horizontal);
  input_.SetAxis("Vertical", c.vertical);
  input_.SetAxis("Mouse X", c.mouseX);
  input_.SetAxis("Mouse Y", c.mouseY);
  if (c.sprint)
    input_.Hold("Sprint");
  else
    input_.Release("Sprint");
  if (c.jump) input_.Tap("Jump");
}

void Bot::TapOnce(std::string_view button, float every) {
  if (tapCooldown_ > 0) return;
  input_.Tap(button);
  tapCooldown_ = every;
}

void Bot::OnAfterUpdate() {
  if (!enabled_) return;
  const float dt = world_->time().deltaTime();
  tapCooldown_ = std::max(0.0f, tapCooldown_ - dt);
  thinkIn_ -= dt;
  if (thinkIn_ <= 0) {
    Think();
    thinkIn_ = settings_.thinkEvery;
  } else if (sight_.playing) {
    // Between looks around the bot still knows where its own body is and where it looks.
    Sight fresh = Look(*world_, SightSettings{0, settings_.sight.carName});
    if (fresh.playing) {
      sight_.pose = fresh.pose;
      sight_.underCrosshair = fresh.underCrosshair;
      sight_.held = fresh.held;
      sight_.heldKind = fresh.heldKind;
      sight_.down = fresh.down;
    } else {
      sight_.playing = false;
    }
  }
  Act(dt);
}

void Bot::Think() {
  sight_ = Look(*world_, settings_.sight);
  if (sight_.playing && !homeSet_) {
    home_ = sight_.pose.position;
    homeSet_ = true;
  }
  const double now = world_->time().time();
  std::erase_if(shunned_, [now](const auto& e) { return e.second <= now; });
}

bool Bot::NearCar(Vec3 p) const {
  return sight_.carSeen && HorizontalDistance(p, sight_.car) < 5.0f;
}

// What it goes for with its hands as they are: a first-aid kit while a team-mate is down, a car
// part next (unless it carries one),
// a firearm for empty hands, then a first-aid kit. Parts already by the car stay there.
const SeenItem* Bot::Wanted() const {
  const SeenItem* best = nullptr;
  int bestRank = 0;
  const bool empty = sight_.heldKind < 0;
  bool mateDown = false;
  for (const SeenAvatar& m : sight_.mates) mateDown = mateDown || m.down;
  for (const SeenItem& item : sight_.items) {
    if (shunned_.count(item.object.id())) continue;
    int rank = 0;
    if (item.kind == kFirstAidKit && mateDown && sight_.heldKind != kFirstAidKit)
      rank = 4;  // a team-mate is dying: a kit before anything else
    else if (IsCarPart(item.kind) && !IsCarPart(sight_.heldKind) && !NearCar(item.position))
      rank = 3;
    else if (IsFirearm(item.kind) && empty)
      rank = 2;
    else if (item.kind == kFirstAidKit && empty)
      rank = 1;
    if (rank > bestRank) best = &item, bestRank = rank;  // items are nearest first
  }
  return best;
}

void Bot::Act(float dt) {
  Controls c;
  if (!sight_.playing) {
    activity_ = Activity::Waiting;
    homeSet_ = false;
    ReleaseAll();
    return;
  }
  if (sight_.down) {
    activity_ = Activity::Down;
    ReleaseAll();
    return;
  }
  const SeenThreat* threat = nullptr;
  for (const SeenThreat& t : sight_.threats)
    if (t.distance <= settings_.fireRange) {
      threat = &t;
      break;
    }
  const SeenAvatar* downed = nullptr;
  for (const SeenAvatar& m : sight_.mates)
    if (m.down) {
      downed = &m;
      break;
    }

  if (threat && IsFirearm(sight_.heldKind)) {
    Fight(*threat, c);
  } else if (downed && sight_.heldKind == kFirstAidKit) {
    Revive(*downed, dt, c);
  } else if (IsCarPart(sight_.heldKind) && sight_.carSeen) {
    Deliver(dt, c);
  } else if (const SeenItem* want = Wanted()) {
    Fetch(*want, dt, c);
  } else {
    Wander(dt, c);
  }
  Apply(c);
}

bool Bot::Fetch(const SeenItem& item, float dt, Controls& c) {
  activity_ = Activity::Fetching;
  if (goalItem_ != item.object.id()) {
    goalItem_ = item.object.id();
    onGoal_ = 0;
    follower_.Reset();
  }
  onGoal_ += dt;
  if (onGoal_ > settings_.giveUpAfter) {
    shunned_[goalItem_] = world_->time().time() + 60.0;
    goalItem_ = 0;
    return false;
  }
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (!follower_.Steer(sight_.pose, item.position, dt, aim, c)) return false;
  // There: look down at it, and take it once the label names it.
  c = {};
  LookAt(sight_.pose, item.position, aim, c);
  if (sight_.underCrosshair == item.object) TapOnce("Use", 0.3f);
  return true;
}

void Bot::Deliver(float dt, Controls& c) {
  activity_ = Activity::Delivering;
  Aim aim{sight_.lookSensitivity, 12.0f};
  // The car is solid: standing against it, within its trigger's reach, counts as there.
  const bool there = HorizontalDistance(sight_.pose.position, sight_.car) < kAtCarDistance;
  if (!there && !follower_.Steer(sight_.pose, sight_.car, dt, aim, c)) {
    atCar_ = 0;
    return;
  }
  // At the car the part is fitted as the avatar touches it; should nothing take it, the bot
  // sets it down beside the car for whoever fits it later.
  c = {};
  atCar_ += dt;
  if (atCar_ > 2.0f) {
    TapOnce("Drop", 0.5f);
    atCar_ = 0;
  }
}

void Bot::Revive(const SeenAvatar& mate, float dt, Controls& c) {
  activity_ = Activity::Reviving;
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (HorizontalDistance(sight_.pose.position, mate.position) > settings_.reviveDistance) {
    follower_.Steer(sight_.pose, mate.position, dt, aim, c);
    return;
  }
  c = {};
  LookAt(sight_.pose, mate.position, aim, c);
  TapOnce("Fire1", 1.0f);
}

void Bot::Fight(const SeenThreat& threat, Controls& c) {
  activity_ = Activity::Fighting;
  Aim aim{sight_.lookSensitivity, 20.0f};
  LookAt(sight_.pose, threat.aimPoint, aim, c);
  // Each shot needs a new pull of the trigger.
  if (AimError(sight_.pose, threat.aimPoint) <= settings_.fireWithin) TapOnce("Fire1", 0.2f);
}

void Bot::Wander(float dt, Controls& c) {
  activity_ = Activity::Wandering;
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (!haveWander_) {
    std::uniform_real_distribution<float> angle(0, 2 * 3.14159265f),
        radius(4, settings_.wanderRadius);
    float a = angle(rng_), r = radius(rng_);
    wander_ = home_ + Vec3{std::cos(a) * r, 0, std::sin(a) * r};
    if (Navigation::Installed(*world_) && Navigation::HasNavMesh(*world_)) {
      NavMeshHit hit;
      if (Navigation::SamplePosition(*world_, wander_, &hit, 10.0f)) wander_ = hit.position;
    }
    haveWander_ = true;
    onWander_ = 0;
    follower_.Reset();
  }
  onWander_ += dt;
  if (follower_.Steer(sight_.pose, wander_, dt, aim, c) || onWander_ > 20.0f) haveWander_ = false;
  // Look about a little while walking, so that the view sweeps the valley.
  c.mouseY = std::clamp(-ElevationOf(sight_.pose.viewForward), -6.0f, 6.0f) / aim.degreesPerUnit;
}

}  // namespace sb::bots
