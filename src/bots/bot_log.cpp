#include "bots/bot_log.h"

#include "bots/bot.h"

#include <cmath>

namespace sb::bots {

namespace {
// Activities that are not on the way to a goal of their own: the goal they keep is stale.
bool KeepsNoGoal(Activity a) {
  return a == Activity::Waiting || a == Activity::Down || a == Activity::Fighting ||
         a == Activity::Reviving || a == Activity::Healing;
}
}  // namespace

std::string DescribeBot(const Bot& bot) {
  std::string line(ActivityName(bot.activity()));
  if (!KeepsNoGoal(bot.activity()))
    if (std::string goal = bot.GoalName(); !goal.empty()) line += ": " + goal;
  if (bot.activity() != Activity::Waiting && bot.activity() != Activity::Down)
    if (const GameObject* held = bot.sight().held.get()) line += ", holds the " + held->name();
  return line;
}

BotLog& BotLog::Install(World& world, Sink sink) {
  return world.AddSystem<BotLog>(world, std::move(sink));
}

BotLog::BotLog(World& world, Sink sink) : world_(&world), sink_(std::move(sink)) {}

void BotLog::OnAfterUpdate() {
  const Bot* bot = Bot::Of(*world_);
  if (!bot || !sink_) return;
  const double now = world_->time().time();
  if (bot->replans() != replans_) {
    replans_ = bot->replans();
    const Vec3 at = bot->sight().pose.position;
    sink_(now, "bot got nowhere with " +
                   (bot->replannedFrom().empty() ? std::string("its goal") : bot->replannedFrom()) +
                   " at (" + std::to_string(std::lround(at.x)) + ", " +
                   std::to_string(std::lround(at.z)) + "), plans afresh");
  }
  const std::string state = DescribeBot(*bot);
  if (state != pending_) {
    pending_ = state;
    pendingSince_ = now;
  }
  if (pending_ != said_ && now - pendingSince_ >= kSettle) {
    said_ = pending_;
    sink_(now, "bot " + said_);
  }
}

}  // namespace sb::bots
