// What a bot is doing, told as it changes: its activity, what it is after and what it holds, one
// short line each time one of them changes and the change has held for a moment (so a bot that
// turns from one thing to another and back every look around does not flood the log), and each
// time it got nowhere and planned afresh. It is how a stuck match is read afterwards:
//
//   [  454.10 s] Bot 1: bot delivering: the car, holds the Gasoline
//   [  474.30 s] Bot 1: bot got nowhere with the car at (3, -131), plans afresh
//
// It watches the world's bot (none: it says nothing) and changes nothing.
#pragma once

#include <functional>
#include <string>

#include "platform/core.h"

namespace sb::bots {

class BotLog : public WorldSystem {
 public:
  // `sink` gets the world's game time and the line.
  using Sink = std::function<void(double time, const std::string& line)>;
  static BotLog& Install(World& world, Sink sink);
  BotLog(World& world, Sink sink);

  // Seconds a new state must hold before it is told.
  static constexpr double kSettle = 0.5;

  void OnAfterUpdate() override;

 private:
  World* world_;
  Sink sink_;
  std::string said_;     // the state as last told
  std::string pending_;  // the state now, not yet told
  double pendingSince_ = 0;
  int replans_ = 0;
};

// The state line of a bot as the log tells it ("delivering: the car, holds the Gasoline").
class Bot;
std::string DescribeBot(const Bot& bot);

}  // namespace sb::bots
