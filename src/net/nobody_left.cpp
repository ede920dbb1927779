#include "net/nobody_left.h"

#include "net/game_hub.h"
#include "net/outcome.h"

namespace sb {

msg::PlayerState NobodyLeft::LocalState() const {
  const GameHub* hub = GameHub::instance(world());
  const GameObject* own = hub ? hub->ourPlayer.get() : nullptr;
  if (!own || own->destroyed() || !own->activeSelf()) return msg::PlayerState::Out;
  for (const auto& c : own->components())
    if (const auto* d = dynamic_cast<const DownState*>(c.get());
        d && !c->destroyed() && d->IsDown())
      return msg::PlayerState::Down;
  return msg::PlayerState::Playing;
}

msg::PlayerState NobodyLeft::StateOf(const Player& p) {
  auto it = p.customProperties.find(msg::PlayerStateKey);
  if (it == p.customProperties.end()) return msg::PlayerState::Playing;
  const int32_t* v = std::get_if<int32_t>(&it->second);
  if (!v || *v < 0 || *v > static_cast<int32_t>(msg::PlayerState::Out))
    return msg::PlayerState::Playing;  // not a state this game writes: no reason to end
  return static_cast<msg::PlayerState>(*v);
}

bool NobodyLeft::AnyoneCanAct(const Network& net, msg::PlayerState local) {
  for (const Player& p : net.PlayerList())
    if ((p.isLocal ? local : StateOf(p)) == msg::PlayerState::Playing) return true;
  return false;
}

void NobodyLeft::Publish(Network& net, msg::PlayerState s) {
  const auto v = static_cast<int32_t>(s);
  if (v == published_) return;
  if (net.SetLocalPlayerProperties({{std::string(msg::PlayerStateKey), v}})) published_ = v;
}

void NobodyLeft::Update() {
  Network* net = Network::Get(world());
  const GameHub* hub = GameHub::instance(world());
  auto* gm = GetComponent<GameManager>();
  if (!net || !net->InRoom() || !hub || !hub->ourPlayer || !gm) return;
  const msg::PlayerState local = LocalState();
  Publish(*net, local);
  if (gm->gameFinished || gm->askedEnding() >= 0 || !net->IsMasterClient() ||
      AnyoneCanAct(*net, local)) {
    nobodyFor_ = 0;
    return;
  }
  nobodyFor_ += world().time().deltaTime();
  if (nobodyFor_ >= hold) {
    world().log().Info("nobody in the room can act: the match ends");
    gm->FinishedTheGame(msg::kEndingNobodyLeft);
  }
}

}  // namespace sb
