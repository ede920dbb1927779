// A bot player: an input source for the real input layer of a client world. It reads what its
// player could see (bots::Look) and moves the same named axes and buttons a person does, so
// the game cannot tell it from a person at the controls: it walks the navigation mesh to items
// and takes them, carries car parts to the car, shoots what has a health and is not a player,
// and revives a downed team-mate with a first-aid kit.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "bots/sight.h"
#include "bots/steering.h"
#include "platform/core.h"
#include "platform/input.h"

namespace sb::bots {

struct BotSettings {
  uint64_t seed = 1;            // its own choices (where to wander) draw from this
  float thinkEvery = 0.1f;      // seconds between looks around: a person's reaction time
  float reach = 1.3f;           // how close it walks to an item before looking down at it
  float reviveDistance = 2.5f;  // within the kit's 5 m, with room to spare
  float fireRange = 25.0f;      // a firearm's range
  float fireWithin = 3.0f;      // degrees off the target at which it pulls the trigger
  float giveUpAfter = 40.0f;    // seconds on one item before it tries another
  float wanderRadius = 30.0f;   // metres around where it started
  SightSettings sight;
};

// What the bot is doing, for tests and the demo's view.
enum class Activity { Waiting, Down, Fetching, Delivering, Reviving, Fighting, Wandering };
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
  ScriptedInput& input() { return input_; }
  // The path query it walks by: the navigation mesh when the world has one, else straight.
  void SetPathQuery(PathQuery q) { follower_.SetPathQuery(std::move(q)); }

  void OnAfterUpdate() override;

 private:
  void Think();
  void Act(float dt);
  void Apply(const Controls& c);
  void ReleaseAll();
  bool Fetch(const SeenItem& item, float dt, Controls& c);
  void Deliver(float dt, Controls& c);
  void Revive(const SeenAvatar& mate, float dt, Controls& c);
  void Fight(const SeenThreat& threat, Controls& c);
  void Wander(float dt, Controls& c);
  const SeenItem* Wanted() const;
  bool NearCar(Vec3 p) const;
  void TapOnce(std::string_view button, float every);

  World* world_;
  BotSettings settings_;
  ScriptedInput input_;
  PathFollower follower_;
  Sight sight_;
  bool enabled_ = true;
  Activity activity_ = Activity::Waiting;
  float thinkIn_ = 0;
  // The item it is after, and since when; items it gave up on, until when.
  uint64_t goalItem_ = 0;
  float onGoal_ = 0;
  std::map<uint64_t, double> shunned_;
  float atCar_ = 0;
  float tapCooldown_ = 0;
  bool haveWander_ = false;
  float onWander_ = 0;
  Vec3 wander_{};
  Vec3 home_{};
  bool homeSet_ = false;
  std::minstd_rand rng_;
};

}  // namespace sb::bots
