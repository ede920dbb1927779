// A bot player: an input source for the real input layer of a client world. It reads what its
// player could see (bots::Look) and remembers it (bots::Memory), and moves the same named axes
// and buttons a person does, so the game cannot tell it from a person at the controls: it
// searches the valley, takes items, carries the wheels and the gasoline to the car, the key to
// the locked door and the flare gun to the flare point, shoots what has a health and is not a
// player (or keeps away from it without a firearm), and revives a downed team-mate.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "bots/headway.h"
#include "bots/memory.h"
#include "bots/sight.h"
#include "bots/steering.h"
#include "platform/core.h"
#include "platform/input.h"

namespace sb::bots {

// Which way out a bot works towards: the car, the flare point, whichever its hands lead to, or
// none (it arms itself, fights and revives, and leaves the escape to the others).
enum class Escape { Car, Flare, Either, None };

struct BotSettings {
  uint64_t seed = 1;            // its own choices (where to wander) draw from this
  float thinkEvery = 0.1f;      // seconds between looks around: a person's reaction time
  float reach = 1.3f;           // how close it walks to an item before looking down at it
  float reviveDistance = 2.5f;  // within the kit's 5 m, with room to spare
  float fireRange = 25.0f;      // a firearm's range
  float fireWithin = 3.0f;      // degrees off the target at which it pulls the trigger
  float fleeWithin = 10.0f;     // without a firearm it keeps this far from a threat
  float giveUpAfter = 40.0f;    // seconds on one item (or place) before it tries another
  float wanderRadius = 30.0f;   // metres around where it started
  float healBelow = 45.0f;      // health at which it uses a kit in hand on itself
  // Without headway towards its goal for this long (game time), it plans afresh: it leaves an
  // item or a place for another and takes a detour of `detourFor` seconds to somewhere
  // `detourDistance` metres off before it tries again.
  Headway::Settings headway;
  float shunFor = 90.0f;  // seconds an item it got nowhere with is left for others
  float detourFor = 6.0f;
  float detourDistance = 12.0f;
  Escape escape = Escape::Either;
  // Walks up to the monsters it sees (searching the valley for them), takes nothing, and
  // neither fights, flees nor revives: a match that such bots play ends with everyone down.
  bool meetMonsters = false;
  SightSettings sight;
  Memory::Settings memory;
};

// What the bot is doing, for tests and the demo's view.
enum class Activity {
  Waiting,
  Down,
  Fetching,
  Delivering,
  Reviving,
  Fighting,
  Wandering,
  Unlocking,
  Signalling,
  Searching,
  Fleeing,
  Detouring,
  Healing,
  Meeting  // walking up to a monster (meetMonsters)
};
std::string_view ActivityName(Activity a);

class Bot : public WorldSystem {
 public:
  // Adds a bot to `world`; its input source joins the world's input layer for as long as the
  // world lives.
  static Bot& Install(World& world, BotSettings settings = {});
  static Bot* Of(const World& world) { return world.GetSystem<Bot>(); }
  Bot(World& world, BotSettings settings);

  // Off: the bot lets go of every control (a person's hands can take over).
  void SetEnabled(bool on);
  bool enabled() const { return enabled_; }
  Activity activity() const { return activity_; }
  const Sight& sight() const { return sight_; }
  const Memory& memory() const { return memory_; }
  // What it is after: an item's object id, or a place (then not an object's id).
  uint64_t goal() const { return goal_; }
  const PathFollower& follower() const { return follower_; }
  const Headway& headway() const { return headway_; }
  // How often it got nowhere with a goal and planned afresh, and the game time it last did.
  int replans() const { return replans_; }
  double lastReplan() const { return lastReplan_; }
  // What it is after, in words for the log: "the Gasoline", "the car", "the locked door", "the
  // flare point", "the Cabin", "the valley at (45, -90)", "the SixEyes" (fleeing or meeting
  // it), "a spot 12 m off" (a detour), "a spot near home" (wandering); empty for nothing.
  std::string GoalName() const;
  // The goal it last got nowhere with, in the same words (empty before the first re-plan).
  const std::string& replannedFrom() const { return replannedFrom_; }
  ScriptedInput& input() { return input_; }
  // The path query it walks by: the navigation mesh when the world has one, else straight.
  void SetPathQuery(PathQuery q) { follower_.SetPathQuery(std::move(q)); }

  void OnAfterUpdate() override;

 private:
  void Think();
  void Act(float dt);
  void Apply(const Controls& c);
  void ReleaseAll();
  bool Fetch(const KnownItem& item, float dt, Controls& c);
  void Deliver(float dt, Controls& c);
  void Unlock(float dt, Controls& c);
  void Signal(float dt, Controls& c);
  void Revive(const SeenAvatar& mate, float dt, Controls& c);
  void Fight(const SeenThreat& threat, Controls& c);
  // Uses the kit in hand, which heals every player within its reach, itself among them.
  void Heal(Controls& c);
  void Flee(const SeenThreat& threat, float dt, Controls& c);
  void Meet(const SeenThreat& threat, float dt, Controls& c);
  void Search(float dt, Controls& c);
  void Wander(float dt, Controls& c);
  // Whether the next place to search is a building whose doorway it stands near.
  bool BesideUnsearchedBuilding();
  // Whether `place` (a search place) is the spot inside a building.
  bool InBuilding(Vec3 place) const;
  // Whether a part, the key or the flare gun it wants lies within a few steps, or a building
  // it has not looked into opens a few steps off: it takes that before it flees (as it does not
  // flee with one of them in hand).
  bool EscapeAtHand();
  // The watch on headway, after each frame's choice: `where` is the goal's place.
  void Watch(Vec3 where, float dt);
  // Got nowhere: the item or the place is left for now, and a detour comes first.
  void Replan();
  void Detour(float dt, Controls& c);
  // Steers towards `goal` along the navigation mesh, through a building's doorway on the way
  // out of one it stands in and into one the goal lies in; true once at the goal.
  bool Go(Vec3 goal, float dt, const Aim& aim, Controls& c);
  // Faces `p` and walks straight at it until close (no path: through a doorway).
  void StepTo(Vec3 p, float dt, const Aim& aim, Controls& c);
  // Walks into a trigger volume at `spot`, pressing on past the arrive distance for a moment.
  void WalkInto(Vec3 spot, float dt, Controls& c);
  // Whether a team-mate in view stands nearer the item (a person leaves it to them).
  bool ClaimedByMate(const KnownItem& item) const;
  const KnownItem* Wanted() const;
  int Rank(const KnownItem& item) const;
  bool Wants(Escape way) const;
  bool OnGround(Vec3& p) const;
  void TapOnce(std::string_view button, float every);
  void ChangeGoal(uint64_t goal);

  World* world_;
  BotSettings settings_;
  ScriptedInput input_;
  PathFollower follower_;
  Sight sight_;
  Memory memory_;
  bool enabled_ = true;
  Activity activity_ = Activity::Waiting;
  float thinkIn_ = 0;
  // What it is after (an item's id, or a place's key), and for how long; items and places it
  // gave up on, until when.
  uint64_t goal_ = 0;
  float onGoal_ = 0;
  std::map<uint64_t, double> shunned_;
  std::map<uint64_t, int> buildingStalls_;  // re-plans while on the way into each building
  bool doorWasOpen_ = false;
  float pressOn_ = 0;  // seconds left of walking on into a trigger
  Vec3 stepMark_{};    // where the last straight step began to make no headway
  float stepStill_ = 0;
  float atCar_ = 0;    // seconds leaning on the car with a part in hand
  float retreat_ = 0;  // seconds left of backing off from the car
  bool flareFootSet_ = false;
  Vec3 flareFoot_{};  // where the way up the mountain leaves the navigation mesh
  float tapCooldown_ = 0;
  bool haveWander_ = false;
  float onWander_ = 0;
  Vec3 wander_{};
  Vec3 home_{};
  bool homeSet_ = false;
  Headway headway_;
  Vec3 searchPlace_{};  // the place it searches, while it searches
  int replans_ = 0;
  double lastReplan_ = -1;
  std::string replannedFrom_;
  Ref<GameObject> fleeing_;  // the threat it flees or walks up to
  float detour_ = 0;         // seconds of detour left
  Vec3 detourTo_{};
  std::minstd_rand rng_;
};

}  // namespace sb::bots
