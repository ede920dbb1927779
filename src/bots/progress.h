// The notable moments of one client's match as its player lived them, one line each: joined a
// room, the match started, took or dropped an item, brought a part to the car, opened the locked
// cabin, read a message, went down, was revived, died, the ending with the time played and its
// text, being back in the lobby after it, a connection lost mid-match with the return to the
// lobby's login panel; and the weather and the cold as the player feels them: a blizzard coming
// and passing, reaching a fire's warmth (after half a minute away from it), frost creeping over
// the view, each with the temperature text the view shows; and the monsters as this client's
// copies show them: a blow that hurts the player, the bot turning on a monster, a monster's death
// and a small mutant's return. It watches what the player could see and changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "bots/sight.h"
#include "platform/core.h"

namespace sb::bots {

class MatchProgress : public WorldSystem {
 public:
  // `sink` gets the world's game time and the line.
  using Sink = std::function<void(double time, const std::string& line)>;
  static MatchProgress& Install(World& world, Sink sink, SightSettings sight = {});
  MatchProgress(World& world, Sink sink, SightSettings sight);

  int itemsTaken() const { return taken_; }
  int partsBrought() const { return brought_; }
  bool ended() const { return ended_; }
  double timePlayed() const { return timePlayed_; }
  // The ending as the message line showed it, whole.
  const std::string& endingText() const { return endingText_; }
  // The main menu came back after the ending.
  bool backInLobby() const { return backInLobby_; }

  void OnAfterUpdate() override;

 private:
  void Say(const std::string& line);
  void WatchRoom();
  void WatchMatch();
  void WatchWeather(GameObject& me);
  void WatchMonsters(const Sight& s);
  void Let(const Sight& s);

  World* world_;
  Sink sink_;
  SightSettings sight_;
  bool inRoom_ = false;
  bool playing_ = false;
  bool spectating_ = false;
  bool down_ = false;
  bool ended_ = false;
  bool backInLobby_ = false;
  std::string endingText_;
  std::string heard_;            // the message line as last read
  bool lostConnection_ = false;  // said so; the lobby's return is still to be said
  uint64_t held_ = 0;
  std::string heldName_;
  int heldKind_ = -1;
  Vec3 lastPosition_{};
  bool storm_ = false;
  bool warm_ = false;
  double warmedAt_ = -1e9;                   // the last frame by a fire
  static constexpr double kWarmthNews = 30;  // seconds away before reaching a fire is told
  bool frost_ = false;
  // Each monster's animator state as last seen and when it last began an attack, by object id;
  // the player's health the frame before.
  struct SeenMonster {
    std::string state;
    double attackedAt = -1e9;
  };
  std::map<uint64_t, SeenMonster> monsters_;
  float health_ = 0;
  bool fighting_ = false;
  int taken_ = 0, brought_ = 0;
  double timePlayed_ = 0;
};

}  // namespace sb::bots
