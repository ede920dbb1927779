/*
 * Compares what this client's world shows after each update with what was remembered from the
 * frame before, and sends the sink a line where the two differ. The room is checked first, then
 * the match; weather, monsters and the hands follow only while the match runs and the player's own
 * object is active. Remembered values are overwritten only after the comparison that needs them,
 * so the order of steps inside each watcher matters. Match flags are cleared when a match starts
 * rather than when it stops, which keeps the ending readable back in the lobby.
 */
#include "bots/progress.h"

#include "bots/bot.h"
#include "net/connection_loss.h"
#include "net/game_hub.h"
#include "net/lobby.h"
#include "net/messages.h"
#include "net/outcome.h"
#include "platform/animation.h"
#include "platform/network.h"
#include "platform/ui.h"
#include "player/health.h"
#include "player/monster_link.h"
#include "player/use_objects.h"
#include "world/blizzard_system.h"
#include "world/cold_system.h"

namespace sb::bots {

MatchProgress& MatchProgress::Install(World& world, Sink sink, SightSettings sight) {
  return world.AddSystem<MatchProgress>(world, std::move(sink), std::move(sight));
}

MatchProgress::MatchProgress(World& world, Sink sink, SightSettings sight)
    : world_(&world), sink_(std::move(sink)), sight_(std::move(sight)) {}

void MatchProgress::Say(const std::string& line) {
  // An empty sink drops the lines only; the counters and flags behind the getters are kept all the
  // same.
  if (sink_) sink_(world_->time().time(), line);
}

void MatchProgress::OnAfterUpdate() {
  WatchRoom();
  WatchMatch();
}

void MatchProgress::WatchRoom() {
  Network* net = Network::Get(*world_);
  const bool in = net && net->InRoom();
  if (in && !inRoom_) {
    const Room* r = net->CurrentRoom();
    Say("joined room \"" + (r ? r->name : std::string()) + "\" (" +
        std::to_string(r ? r->playerCount : 0) + " in)");
  }
  // Leaving a room says nothing but clears the flag, so entering the next one is told again. A
  // world without a network client counts as not in a room.
  inRoom_ = in;
}

namespace {
GameObject* HubObject(World& w) {
  GameHub* hub = GameHub::instance(w);
  return hub ? &hub->gameObject() : nullptr;
}

bool AtLogin(World& w) {
  // The first root with a lobby panel decides. Being active in the hierarchy is asked for, so a
  // login panel under a hidden parent does not count.
  for (GameObject* r : w.Roots())
    if (auto* l = r->GetComponent<LobbyMainPanel>())
      return l->LoginPanel && l->LoginPanel->activeInHierarchy();
  return false;
}
}  // namespace

void MatchProgress::WatchMatch() {
  GameObject* hubObject = HubObject(*world_);
  const bool playing = hubObject && hubObject->activeInHierarchy();
  if (!playing && lostConnection_ && AtLogin(*world_)) {
    Say("back in the lobby, at the login panel");
    lostConnection_ = false;
  }
  if (playing && !lostConnection_)
    if (auto* loss = hubObject->GetComponent<ConnectionLoss>(); loss && loss->lost()) {
      lostConnection_ = true;
      Say("lost the connection to the server");
    }
  if (playing && !playing_) {
    Say("the match started");
    ended_ = spectating_ = down_ = backInLobby_ = storm_ = warm_ = frost_ = false;
    warmedAt_ = -1e9;
    // With nothing held, an item from the last match is not told as dropped in this one. Health at
    // 0 likewise keeps the first frame from looking like a blow. The counts of items taken and
    // parts brought are not reset and run on over several matches.
    held_ = 0;
    monsters_.clear();
    health_ = 0;
    fighting_ = false;
    heard_.clear();
  }
  // playing_ still holds the frame before here, so this catches the moment the match goes away. A
  // match left before its ending is not told this way.
  if (!playing && playing_ && ended_ && !backInLobby_) {
    backInLobby_ = true;
    Say("is back in the lobby");
  }
  playing_ = playing;
  if (!playing) return;

  if (auto* gm = hubObject->GetComponent<GameManager>(); gm && gm->gameFinished && !ended_) {
    ended_ = true;
    timePlayed_ = gm->timeSpentInGame;
    // What the player reads: the ending's first line.
    const auto* note = NotificationController::instance(*world_);
    std::string text = note && note->uiText ? note->uiText->text : std::string();
    endingText_ = text;
    // Without a line break, find gives npos and substr keeps the whole text. "Saved! \nWell done"
    // becomes "Saved!", while endingText_ has kept both lines.
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    Say("the match ended after " + GameManager::FormatTime(gm->timeSpentInGame) + " s" +
        (text.empty() ? std::string() : ": " + text));
  }
  GameHub* hub = GameHub::instance(*world_);
  // Comes before the return for a missing or inactive player object, so that watching is still
  // told once that object is gone. down_ is then the state from the last frame the player was
  // looked at.
  if (!spectating_ && hub->spectator && hub->spectator->activeSelf()) {
    spectating_ = true;
    Say(down_ ? "died and watches the others" : "watches the others");
  }
  GameObject* me = hub->ourPlayer.get();
  if (!me || !me->activeInHierarchy()) return;
  SightSettings landmarks = sight_;
  landmarks.range = 0;  // its own hands and the landmarks, not the valley
  Sight s = Look(*world_, landmarks);
  if (!s.playing) return;

  WatchWeather(*me);
  WatchMonsters(s);
  if (s.down != down_) Say(s.down ? "is down" : "was revived");
  down_ = s.down;
  // The message line: each new message once, the ending apart.
  if (!s.notification.empty() && s.notification != heard_ && !ended_)
    Say("reads \"" + s.notification + "\"");
  // Stored even when empty, so the same message is read out again if it returns after a gap.
  heard_ = s.notification;
  const uint64_t held = s.held.id();
  if (held != held_) {
    // Must run before the held fields are overwritten: Let() works from the old item's id, name
    // and kind. Swapping one item for another in a single frame therefore gives two lines, the old
    // item's fate and then the new item taken.
    if (held_) Let(s);
    if (GameObject* now = s.held.get()) {
      ++taken_;
      Say("took the " + now->name());
      heldName_ = now->name();
    }
    held_ = held;
    heldKind_ = s.heldKind;
  }
  // Written last, so that Let() measures from where the player stood the frame before, when the
  // item was still in the hands.
  lastPosition_ = s.pose.position;
}

void MatchProgress::WatchWeather(GameObject& me) {
  auto* cold = me.GetComponent<ColdSystem>();
  if (!cold) return;
  // What the view's temperature text reads at that moment.
  auto say = [&](const std::string& what) {
    const TextMesh* text = cold->visualText.get();
    Say(text && !text->text.empty() ? what + " (" + text->text + ")" : what);
  };
  const auto* blizzard = world_->FindObjectOfType<BlizzardSystem>();
  const bool storm = blizzard && blizzard->doingBlizzard;
  if (storm != storm_) say(storm ? "is caught in a blizzard" : "the blizzard passed");
  storm_ = storm;
  // Walking past the fire again and again is not news: only a return after half a minute is.
  const double now = world_->time().time();
  // warmedAt_ moves on with each frame by a fire, told or not. Leaving at 100 s and returning at
  // 120 s is silent; if that visit lasts until 125 s, the next one told is at 155 s or later.
  if (cold->fireNearby && !warm_ && now - warmedAt_ >= kWarmthNews) say("warms at a fire");
  warm_ = cold->fireNearby;
  if (warm_) warmedAt_ = now;
  const bool frost = cold->frost && cold->frost->FrostAmount > 0;
  if (frost && !frost_) say("sees frost creep over the view");
  frost_ = frost;
}

// What became of the item that left the hands: put down, brought to the car, used on the
// door, or used otherwise (a first-aid kit).
void MatchProgress::Let(const Sight& s) {
  GameObject* old = world_->ObjectById(held_);
  auto* item = old ? old->GetComponent<Item>() : nullptr;
  // Tells use from dropping: an item still marked taken after it left the hands was used up
  // somewhere. If the object or its Item cannot be found, this is false and the line says dropped.
  const bool parked = item && item->taken();
  const bool atCar = s.carSeen && HorizontalDistance(lastPosition_, s.car) < 6.0f;
  const bool atDoor = s.doorSeen && HorizontalDistance(lastPosition_, s.doorStep) < 4.0f;
  if (parked && IsCarPart(heldKind_) && atCar) {
    ++brought_;
    Say("brought the " + heldName_ + " to the car" +
        (heldKind_ == kWheel ? " (" + std::to_string(s.wheelsOnCar) + " of 3 wheels on it)"
                             : std::string()));
  } else if (parked && heldKind_ == kKey && atDoor) {
    Say("opened the locked cabin with the " + heldName_);
  } else if (!parked) {
    Say("dropped the " + heldName_);
  } else {
    Say("used the " + heldName_);
  }
}

}  // namespace sb::bots

namespace sb::bots {

namespace {
constexpr std::string_view kAttackPrefix = msg::kAttackState;
// A blow's damage and its attack announcement arrive together; a copy may stand some metres off
// where the master saw it strike, and a hit reaction may already have cut the attack short.
constexpr double kStruckWithinSeconds = 1.0;
constexpr float kStruckWithinMetres = 15.0f;
constexpr float kBlowAtLeast = 1.0f;  // the cold's slow toll is no blow
bool Attacking(const std::string& state) {
  // A state shorter than the prefix compares unequal, so it needs no length check of its own.
  return state.compare(0, kAttackPrefix.size(), kAttackPrefix) == 0;
}
}  // namespace

void MatchProgress::WatchMonsters(const Sight& s) {
  const double time = world_->time().time();
  const GameObject* striker = nullptr;
  for (MonsterBehaviour* m : world_->FindObjectsOfType<MonsterBehaviour>()) {
    GameObject& o = m->gameObject();
    auto* anim = o.GetComponent<Animator>();
    if (!anim) continue;
    const std::string& now = anim->currentState();
    auto [it, first] = monsters_.try_emplace(o.id(), SeenMonster{now});
    SeenMonster& seen = it->second;
    // A monster met for the first time gets its current state as the earlier one too, so a body
    // already lying there is not announced as a fresh death, nor an attack under way as a new one.
    // It is a copy because the stored state is replaced on the next line.
    const std::string before = first ? now : seen.state;
    seen.state = now;
    if (now == msg::kDeadState && before != msg::kDeadState) Say("the " + o.name() + " died");
    if (before == msg::kDeadState && now != msg::kDeadState) Say("the " + o.name() + " is back");
    if (Attacking(now) && now != before) seen.attackedAt = time;
    // An attack begun at 10.0 s can explain damage until 11.0 s. If several monsters qualify, the
    // last one found is named.
    if (time - seen.attackedAt <= kStruckWithinSeconds &&
        Distance(o.transform().position(), s.pose.position) <= kStruckWithinMetres)
      striker = &o;
  }
  // health_ is still the value of the frame before: a fall from 80 to 79.5 is passed over, one
  // from 80 to 70 is a blow. Without a striker near enough, lost health is not told here.
  if (striker && s.health <= health_ - kBlowAtLeast)
    Say("is struck by the " + striker->name() + " (health " +
        std::to_string(static_cast<int>(s.health)) + ")");
  health_ = s.health;
  const Bot* bot = Bot::Of(*world_);
  const bool fighting = bot && bot->activity() == Activity::Fighting;
  if (fighting && !fighting_ && !bot->sight().threats.empty())
    if (GameObject* threat = bot->sight().threats.front().object.get())
      Say("shoots at the " + threat->name());
  // Set even if no threat could be named, so a fight is announced at its first frame or not at
  // all.
  fighting_ = fighting;
}

}  // namespace sb::bots
