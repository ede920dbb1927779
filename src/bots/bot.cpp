#include "bots/bot.h"

#include <algorithm>
#include <cmath>

#include "platform/navigation.h"
#include "platform/network.h"

namespace sb::bots {

namespace {
// How near the car's middle a bot stands once it is against the car's side (1.8 m wide, 4 m
// long) and inside the car's trigger.
constexpr float kAtCarDistance = 3.0f;
// Goals that are places, not items: keys apart from every object id (which count up from 1).
constexpr uint64_t kPlaceGoal = uint64_t{1} << 62;
constexpr uint64_t kCarGoal = kPlaceGoal + 1, kDoorGoal = kPlaceGoal + 2,
                   kFlareGoal = kPlaceGoal + 3, kFleeGoal = kPlaceGoal + 4,
                   kDetourGoal = kPlaceGoal + 5, kSearchGoals = kPlaceGoal + 16;
uint64_t SearchGoal(Vec3 at) {
  return kSearchGoals +
         static_cast<uint64_t>(std::lround(at.x + 1000) * 4096 + std::lround(at.z + 1000));
}
bool IsObjectiveItem(int kind) {
  return IsCarPart(kind) || kind == kKey || kind == kFlareGun;
}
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
    case Activity::Unlocking:
      return "unlocking";
    case Activity::Signalling:
      return "signalling";
    case Activity::Searching:
      return "searching";
    case Activity::Fleeing:
      return "fleeing";
    case Activity::Detouring:
      return "detouring";
    case Activity::Healing:
      return "healing";
    case Activity::Meeting:
      return "meeting a monster";
  }
  return "?";
}

std::string Bot::GoalName() const {
  auto round = [](float v) { return std::to_string(std::lround(v)); };
  switch (goal_) {
    case 0:
      return activity_ == Activity::Wandering ? "a spot near home" : "";
    case kCarGoal:
      return "the car";
    case kDoorGoal:
      return "the locked door";
    case kFlareGoal:
      return "the flare point";
    case kDetourGoal:
      return "a spot " + round(settings_.detourDistance) + " m off";
    case kFleeGoal: {
      const GameObject* t = fleeing_.get();
      return t ? "the " + t->name() : "a monster";
    }
    default:
      break;
  }
  if (goal_ >= kSearchGoals) {
    for (const Sight::Doorway& b : sight_.buildings)
      if (HorizontalDistance(b.inside, searchPlace_) < 0.5f)
        if (const Transform* t = b.building.get()) return "the " + t->gameObject().name();
    return "the valley at (" + round(searchPlace_.x) + ", " + round(searchPlace_.z) + ")";
  }
  const auto it = memory_.items().find(goal_);
  const GameObject* item = it != memory_.items().end() ? it->second.object.get() : nullptr;
  return item ? "the " + item->name() : "item " + std::to_string(goal_);
}

Bot& Bot::Install(World& world, BotSettings settings) {
  // The input layer first, so that it is there for as long as the bot.
  Input& in = Input::Of(world);
  Bot& bot = world.AddSystem<Bot>(world, std::move(settings));
  in.AddSource(&bot.input_);
  return bot;
}

Bot::Bot(World& world, BotSettings settings)
    : world_(&world),
      settings_(std::move(settings)),
      memory_(settings_.memory),
      headway_(settings_.headway),
      rng_(static_cast<uint32_t>(settings_.seed)) {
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

void Bot::ChangeGoal(uint64_t goal) {
  if (goal_ == goal) return;
  goal_ = goal;
  onGoal_ = 0;
  pressOn_ = 0;
  follower_.Reset();
}

bool Bot::Wants(Escape way) const {
  return settings_.escape == Escape::Either || settings_.escape == way;
}

bool Bot::OnGround(Vec3& p) const {
  if (!Navigation::Installed(*world_) || !Navigation::HasNavMesh(*world_)) return true;
  NavMeshHit hit;
  if (!Navigation::SamplePosition(*world_, p, &hit, 12.0f)) return false;
  p = hit.position;
  return true;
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
    SightSettings mine = settings_.sight;
    mine.poseOnly = true;
    Sight fresh = Look(*world_, mine);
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
  if (!sight_.playing) return;
  if (!homeSet_) {
    home_ = sight_.pose.position;
    homeSet_ = true;
  }
  if (!memory_.searchPlanned())
    memory_.PlanSearch(sight_, rng_, [this](Vec3& p) { return OnGround(p); });
  const double now = world_->time().time();
  memory_.Update(*world_, sight_, now);
  // What is in its hands lies nowhere: once brought to the car or used it is not to be looked
  // for where it lay.
  if (sight_.held) memory_.Forget(sight_.held.id());
  // The locked cabin: not to be looked into while its door is shut (nobody gets in), and what
  // lies on its floor is there to be seen once it opens.
  if (sight_.doorSeen)
    for (const Sight::Doorway& b : sight_.buildings)
      if (HorizontalDistance(b.front, sight_.doorStep) < 6.0f) {
        if (!sight_.doorOpen) memory_.Searched(b.inside);
        if (sight_.doorOpen && !doorWasOpen_) memory_.SearchAgain(b.inside);
      }
  doorWasOpen_ = sight_.doorOpen;
  std::erase_if(shunned_, [now](const auto& e) { return e.second <= now; });
}

// How much it wants an item with its hands as they are: a first-aid kit while a team-mate is
// down; with nothing of the escape in hand the parts, the key while the door is shut and the
// flare gun, for the ways out it works towards (either way: the flare gun first while the car
// still lacks two wheels or more, one walk up the mountain against three or more trips to the
// car); a firearm, then a kit, near empty hands (the kit first once hurt).
int Bot::Rank(const KnownItem& item) const {
  if (settings_.meetMonsters) return 0;
  const bool empty = sight_.heldKind < 0;
  const bool busy = IsObjectiveItem(sight_.heldKind);
  bool mateDown = false;
  for (const SeenAvatar& m : sight_.mates) mateDown = mateDown || m.down;
  if (item.kind == kFirstAidKit && mateDown && sight_.heldKind != kFirstAidKit && !busy) return 6;
  if (!busy) {
    if (IsCarPart(item.kind) && Wants(Escape::Car)) return 4;
    if (item.kind == kKey && !sight_.doorOpen && settings_.escape != Escape::None) return 4;
    if (item.kind == kFlareGun && Wants(Escape::Flare))
      return settings_.escape == Escape::Either && sight_.wheelsOnCar <= 1 ? 5 : 4;
  }
  // Something for empty hands only when it is near: no trek across the valley for it.
  const bool near = HorizontalDistance(sight_.pose.position, item.position) < 30.0f;
  if (IsFirearm(item.kind) && empty && near) return 2;
  // Hurt, a kit comes before a firearm: it mends what the next fight takes.
  if (item.kind == kFirstAidKit && empty && near) return sight_.health <= 60.0f ? 3 : 1;
  return 0;
}

bool Bot::ClaimedByMate(const KnownItem& item) const {
  const float mine = HorizontalDistance(sight_.pose.position, item.position);
  const auto* id = sight_.avatar ? sight_.avatar->GetComponent<NetworkIdentity>() : nullptr;
  const int myViewId = id ? id->viewId : 0;
  for (const SeenAvatar& m : sight_.mates) {
    if (m.down) continue;
    const float theirs = HorizontalDistance(m.position, item.position);
    if (theirs > 20.0f) continue;
    if (theirs + 1.0f < mine || (std::fabs(theirs - mine) <= 1.0f && m.viewId < myViewId))
      return true;
  }
  return false;
}

const KnownItem* Bot::Wanted() const {
  const KnownItem* best = nullptr;
  int bestRank = 0;
  float bestDistance = 0;
  for (const auto& [id, item] : memory_.items()) {
    if (shunned_.count(id) || ClaimedByMate(item)) continue;
    const int rank = Rank(item);
    const float d = HorizontalDistance(sight_.pose.position, item.position);
    if (rank > bestRank || (rank == bestRank && rank > 0 && d < bestDistance))
      best = &item, bestRank = rank, bestDistance = d;
  }
  return best;
}

void Bot::Act(float dt) {
  Controls c;
  if (!sight_.playing) {
    activity_ = Activity::Waiting;
    homeSet_ = false;
    headway_.Reset();
    detour_ = 0;
    ReleaseAll();
    return;
  }
  if (sight_.down) {
    activity_ = Activity::Down;
    headway_.Reset();
    detour_ = 0;
    ReleaseAll();
    return;
  }
  // The nearest threat in range, and the nearest a shot can take down (the scarecrow it only
  // keeps away from).
  const SeenThreat *threat = nullptr, *target = nullptr;
  for (const SeenThreat& t : sight_.threats) {
    if (t.distance > settings_.fireRange) break;
    if (!threat) threat = &t;
    if (!target && t.shootable) target = &t;
  }
  const SeenAvatar* downed = nullptr;
  for (const SeenAvatar& m : sight_.mates)
    if (m.down) {
      downed = &m;
      break;
    }
  onGoal_ += dt;

  // Fighting and reviving are what it is there for, not time lost on the way; fleeing is.
  if (settings_.meetMonsters) {
    if (!sight_.threats.empty())
      Meet(sight_.threats.front(), dt, c);
    else
      Search(dt, c);
  } else if (target && IsFirearm(sight_.heldKind)) {
    Fight(*target, c);
  } else if (downed && sight_.heldKind == kFirstAidKit) {
    Revive(*downed, dt, c);
  } else if (sight_.heldKind == kFirstAidKit && sight_.health <= settings_.healBelow &&
             (!threat || threat->distance > settings_.fleeWithin)) {
    Heal(c);
  } else if (threat && threat->distance < settings_.fleeWithin &&
             !IsObjectiveItem(sight_.heldKind) && !EscapeAtHand()) {
    Flee(*threat, dt, c);
    headway_.Away(sight_.pose.position, dt);
  } else if (detour_ > 0) {
    Detour(dt, c);
  } else if (IsCarPart(sight_.heldKind) && sight_.carSeen) {
    Deliver(dt, c);
    Watch(sight_.car, dt);
  } else if (sight_.heldKind == kKey && sight_.doorSeen && !sight_.doorOpen) {
    Unlock(dt, c);
    Watch(sight_.doorStep, dt);
  } else if (sight_.heldKind == kFlareGun && sight_.flarePointSeen) {
    Signal(dt, c);
    Watch(sight_.flarePoint, dt);
  } else if (BesideUnsearchedBuilding()) {
    // A building it stands by and has not looked into (the locked cabin it just opened): a
    // look inside before it walks off, for what it may need lies there.
    Search(dt, c);
    Watch(searchPlace_, dt);
  } else if (const KnownItem* want = Wanted()) {
    const Vec3 at = want->position;
    Fetch(*want, dt, c);
    Watch(at, dt);
  } else {
    Search(dt, c);
    if (activity_ == Activity::Searching)
      Watch(searchPlace_, dt);
    else
      headway_.Reset();  // wandering is after nothing; it picks a new spot by itself
  }
  if (headway_.stalled()) Replan();
  Apply(c);
}

bool Bot::EscapeAtHand() {
  constexpr float kAtHand = 6.0f;
  const KnownItem* want = Wanted();
  if (want && IsObjectiveItem(want->kind) &&
      HorizontalDistance(sight_.pose.position, want->position) < kAtHand)
    return true;
  Vec3 where, front;
  return BesideUnsearchedBuilding() && memory_.NextSearch(sight_.pose.position, where, front) &&
         HorizontalDistance(sight_.pose.position, front) < kAtHand;
}

bool Bot::InBuilding(Vec3 place) const {
  for (const Sight::Doorway& b : sight_.buildings)
    if (HorizontalDistance(b.inside, place) < 0.5f) return true;
  return false;
}

bool Bot::BesideUnsearchedBuilding() {
  if (IsObjectiveItem(sight_.heldKind)) return false;  // it has somewhere to go
  Vec3 where, front;
  if (!memory_.NextSearch(sight_.pose.position, where, front)) return false;
  const bool building = HorizontalDistance(where, front) > 0.5f;
  return building && HorizontalDistance(sight_.pose.position, front) < 15.0f;
}

void Bot::Watch(Vec3 where, float dt) {
  if (goal_ == 0) return;  // it just gave the goal up
  headway_.Toward(goal_, sight_.pose.position, HorizontalDistance(sight_.pose.position, where), dt);
}

void Bot::Replan() {
  const double now = world_->time().time();
  const uint64_t stalled = headway_.goal();
  ++replans_;
  lastReplan_ = now;
  replannedFrom_ = GoalName();
  if (stalled != 0 && stalled < kPlaceGoal)
    shunned_[stalled] = now + settings_.shunFor;  // an item: left to the others for now
  else if (stalled >= kSearchGoals && !InBuilding(searchPlace_))
    memory_.Searched(searchPlace_);  // a place: taken as seen, on to the next
  else if (stalled >= kSearchGoals && activity_ != Activity::Fleeing &&
           ++buildingStalls_[stalled] >= 2)
    memory_.Searched(searchPlace_);
  // A building is left only the second time the way into it came to nothing, and never for a
  // monster that kept the bot off: what the escape needs lies in the buildings, the key among
  // it. The detour below comes first all the same, to come at it from another side.
  headway_.Reset();
  ChangeGoal(0);
  // Then somewhere else a few steps off, to come at it (or the next thing) from another side:
  // back the way it faced, turned off to one side, as a person steps back from a wall.
  std::uniform_real_distribution<float> turn(-70.0f, 70.0f);
  const float back = YawOf(sight_.pose.bodyForward) + 180.0f;
  detourTo_ = sight_.pose.position;
  for (int tries = 0; tries < 8; ++tries) {
    const float a = (back + turn(rng_)) * kDeg2Rad;
    Vec3 to = sight_.pose.position + Vec3{std::sin(a), 0, std::cos(a)} * settings_.detourDistance;
    if (OnGround(to) && HorizontalDistance(to, sight_.pose.position) > 4.0f) {
      detourTo_ = to;
      break;
    }
  }
  detour_ = settings_.detourFor;
}

void Bot::Detour(float dt, Controls& c) {
  activity_ = Activity::Detouring;
  ChangeGoal(kDetourGoal);
  detour_ -= dt;
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (Go(detourTo_, dt, aim, c)) detour_ = 0;
  if (detour_ <= 0) ChangeGoal(0);  // and plan the way to what comes next afresh
}

bool Bot::Fetch(const KnownItem& item, float dt, Controls& c) {
  activity_ = Activity::Fetching;
  ChangeGoal(item.object.id());
  if (onGoal_ > settings_.giveUpAfter) {
    shunned_[goal_] = world_->time().time() + 60.0;
    ChangeGoal(0);
    return false;
  }
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (!Go(item.position, dt, aim, c)) return false;
  // There: look down at it, and take it once the label names it.
  c = {};
  LookAt(sight_.pose, item.position, aim, c);
  if (sight_.underCrosshair == item.object) TapOnce("Use", 0.3f);
  return true;
}

void Bot::StepTo(Vec3 p, float dt, const Aim& aim, Controls& c) {
  LookAt(sight_.pose, {p.x, sight_.pose.eye.y, p.z}, aim, c);
  Vec3 to = p - sight_.pose.position;
  to.y = 0;
  const float off = std::fabs(WrapDegrees(YawOf(to) - YawOf(sight_.pose.bodyForward)));
  c.vertical = HorizontalDistance(sight_.pose.position, p) > 0.25f && off < 30.0f ? 1.0f : 0.0f;
  // A doorstep too high to walk up: hop.
  stepStill_ = c.vertical > 0 && HorizontalDistance(sight_.pose.position, stepMark_) < 0.2f
                   ? stepStill_ + dt
                   : 0;
  if (stepStill_ == 0) stepMark_ = sight_.pose.position;
  if (stepStill_ > 0.7f) {
    c.jump = true;
    stepStill_ = 0;
  }
}

bool Bot::Go(Vec3 goal, float dt, const Aim& aim, Controls& c) {
  const Vec3 me = sight_.pose.position;
  for (const Sight::Doorway& b : sight_.buildings) {
    const bool meIn = b.Holds(me), goalIn = b.Holds(goal);
    if (meIn == goalIn) continue;
    // Through the doorway in straight lines: the mouth before it, the spot inside.
    if (meIn) {
      const bool inRoom = b.Depth(me) < b.Depth(b.inside) - 0.4f || b.Across(me) > 0.5f;
      StepTo(inRoom ? b.inside : b.mouth, dt, aim, c);
    } else if (!b.InApproach(me)) {
      follower_.Steer(sight_.pose, b.front, dt, aim, c);
    } else {
      const bool offLine = b.Depth(me) > b.Depth(b.mouth) + 0.2f && b.Across(me) > 0.3f;
      StepTo(offLine ? b.mouth : b.inside, dt, aim, c);
    }
    return false;
  }
  return follower_.Steer(sight_.pose, goal, dt, aim, c);
}

void Bot::WalkInto(Vec3 spot, float dt, Controls& c) {
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (pressOn_ <= 0 && !Go(spot, dt, aim, c)) return;
  // Arrived within the follower's distance: on to the spot itself, into the volume there.
  if (pressOn_ <= 0) pressOn_ = 0.8f;
  pressOn_ -= dt;
  c = {};
  LookAt(sight_.pose, {spot.x, sight_.pose.eye.y, spot.z}, aim, c);
  c.vertical = HorizontalDistance(sight_.pose.position, spot) > 0.3f ? 1.0f : 0.0f;
  if (pressOn_ <= 0) follower_.Reset();  // and, should it still be here, around once more
}

void Bot::Deliver(float dt, Controls& c) {
  activity_ = Activity::Delivering;
  ChangeGoal(kCarGoal);
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (retreat_ > 0) {  // backing off, to come again
    retreat_ -= dt;
    Vec3 from = sight_.pose.position - sight_.car;
    from.y = 0;
    follower_.Steer(sight_.pose, sight_.car + from.Normalized() * 7.0f, dt, aim, c);
    return;
  }
  if (HorizontalDistance(sight_.pose.position, sight_.car) >= kAtCarDistance) {
    atCar_ = 0;
    Go(sight_.car, dt, aim, c);
    return;
  }
  // The car is solid: leaning on it puts the avatar in the car's trigger, which takes the part.
  // Should the part stay in hand, it backs off and comes again.
  c = {};
  LookAt(sight_.pose, {sight_.car.x, sight_.pose.eye.y, sight_.car.z}, aim, c);
  c.vertical = 1.0f;
  atCar_ += dt;
  if (atCar_ > 3.0f) {
    atCar_ = 0;
    retreat_ = 2.0f;
    follower_.Reset();
  }
}

void Bot::Unlock(float dt, Controls& c) {
  activity_ = Activity::Unlocking;
  ChangeGoal(kDoorGoal);
  WalkInto(sight_.doorStep, dt, c);
}

void Bot::Signal(float dt, Controls& c) {
  activity_ = Activity::Signalling;
  ChangeGoal(kFlareGoal);
  // Off the navigation mesh, up the bare mountain: along the mesh to its point nearest below
  // the top, then straight up.
  if (!flareFootSet_) {
    // The mesh's point nearest the top, where the bare slope begins.
    flareFoot_ = sight_.flarePoint;
    NavMeshHit hit;
    if (Navigation::Installed(*world_) && Navigation::HasNavMesh(*world_) &&
        Navigation::SamplePosition(*world_, sight_.flarePoint, &hit, 150.0f))
      flareFoot_ = hit.position;
    flareFootSet_ = true;
  }
  const bool below = HorizontalDistance(sight_.pose.position, sight_.flarePoint) >
                     HorizontalDistance(flareFoot_, sight_.flarePoint) + 3.0f;
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (below) {
    Go(flareFoot_, dt, aim, c);
    return;
  }
  // No path up there: straight at the top, sprinting while the way is long.
  StepTo(sight_.flarePoint, dt, aim, c);
  c.sprint = c.vertical > 0 && HorizontalDistance(sight_.pose.position, sight_.flarePoint) > 12.0f;
}

void Bot::Revive(const SeenAvatar& mate, float dt, Controls& c) {
  activity_ = Activity::Reviving;
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (HorizontalDistance(sight_.pose.position, mate.position) > settings_.reviveDistance) {
    Go(mate.position, dt, aim, c);
    return;
  }
  c = {};
  LookAt(sight_.pose, mate.position, aim, c);
  TapOnce("Fire1", 1.0f);
}

void Bot::Heal(Controls& c) {
  activity_ = Activity::Healing;
  c = {};
  TapOnce("Fire1", 1.0f);
}

void Bot::Fight(const SeenThreat& threat, Controls& c) {
  activity_ = Activity::Fighting;
  Aim aim{sight_.lookSensitivity, 20.0f};
  LookAt(sight_.pose, threat.aimPoint, aim, c);
  // Each shot needs a new pull of the trigger.
  if (AimError(sight_.pose, threat.aimPoint) <= settings_.fireWithin) TapOnce("Fire1", 0.2f);
}

void Bot::Meet(const SeenThreat& threat, float dt, Controls& c) {
  activity_ = Activity::Meeting;
  ChangeGoal(kFleeGoal);
  fleeing_ = threat.object;
  Aim aim{sight_.lookSensitivity, 12.0f};
  Vec3 to = threat.aimPoint;
  OnGround(to);
  if (threat.distance > 1.5f) follower_.Steer(sight_.pose, to, dt, aim, c);
}

void Bot::Flee(const SeenThreat& threat, float dt, Controls& c) {
  activity_ = Activity::Fleeing;
  ChangeGoal(kFleeGoal);
  fleeing_ = threat.object;
  // Away from every threat in range at once, the nearer the more: not out of one's reach into
  // another's.
  Vec3 away = sight_.pose.position - threat.aimPoint;
  away.y = 0;
  away = away.Normalized();
  for (const SeenThreat& t : sight_.threats) {
    if (t.object == threat.object || t.distance > settings_.fireRange) continue;
    Vec3 from = sight_.pose.position - t.aimPoint;
    from.y = 0;
    const float near = settings_.fleeWithin / std::max(t.distance, settings_.fleeWithin);
    away = away + from.Normalized() * (near * near);
  }
  if (away.SqrLength() < 1e-4f) away = sight_.pose.position - threat.aimPoint;
  away.y = 0;
  away = away.Normalized();
  // Where what it is after lies away from the threat, it flees that way: on, not off.
  if (const KnownItem* want = Wanted()) {
    Vec3 on = want->position - sight_.pose.position;
    on.y = 0;
    if (on.SqrLength() > 1.0f && Dot(on.Normalized(), away) > 0) away = away + on.Normalized();
  }
  Vec3 to = sight_.pose.position + away.Normalized() * 15.0f;
  OnGround(to);
  Aim aim{sight_.lookSensitivity, 12.0f};
  follower_.Steer(sight_.pose, to, dt, aim, c);
  c.sprint = c.vertical > 0;
}

void Bot::Search(float dt, Controls& c) {
  Vec3 where, front;  // the doorway is Go's business
  if (!memory_.NextSearch(sight_.pose.position, where, front)) {
    Wander(dt, c);
    return;
  }
  activity_ = Activity::Searching;
  ChangeGoal(SearchGoal(where));
  searchPlace_ = where;
  if (onGoal_ > settings_.giveUpAfter) {  // not to be reached from here
    memory_.Searched(where);
    return;
  }
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (Go(where, dt, aim, c)) memory_.Searched(where);
  // Look about a little while walking, so that the view sweeps the valley.
  c.mouseY = std::clamp(-ElevationOf(sight_.pose.viewForward), -6.0f, 6.0f) / aim.degreesPerUnit;
}

void Bot::Wander(float dt, Controls& c) {
  activity_ = Activity::Wandering;
  Aim aim{sight_.lookSensitivity, 12.0f};
  if (!haveWander_) {
    std::uniform_real_distribution<float> angle(0, 2 * 3.14159265f),
        radius(4, settings_.wanderRadius);
    float a = angle(rng_), r = radius(rng_);
    wander_ = home_ + Vec3{std::cos(a) * r, 0, std::sin(a) * r};
    OnGround(wander_);
    haveWander_ = true;
    onWander_ = 0;
    follower_.Reset();
  }
  onWander_ += dt;
  if (Go(wander_, dt, aim, c) || onWander_ > 20.0f) haveWander_ = false;
  c.mouseY = std::clamp(-ElevationOf(sight_.pose.viewForward), -6.0f, 6.0f) / aim.degreesPerUnit;
}

}  // namespace sb::bots
