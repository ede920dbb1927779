// A match always ends: when nobody in the room can still act (every player down, dead or
// spectating), the master client ends it for everyone with the ending "Everyone is down".
#pragma once

#include "net/messages.h"
#include "platform/core.h"
#include "platform/network.h"

namespace sb {

// Sits on the game hub's object beside GameManager, so it runs while a match runs here.
//
// Every client publishes what its own player can still do as the player property
// "PlayerState" (msg::PlayerState: on its feet, down, or out: dead or spectating), whenever it
// changes. The master client reads the room's players from the properties the server keeps,
// so a master who leaves hands the watch over with nothing lost: the next master reads the
// same table. A player who has published nothing yet (its match has not started), or whose
// connection is lost while its slot is kept, counts by its last state: one on its feet may
// still come back. Once no player of the room can act for `hold` seconds (a revive racing
// the last blow settles within it), the master asks for ending 4 (GameManager).
class NobodyLeft : public Component {
 public:
  float hold = 2;  // seconds nobody may act before the match ends

  void Update() override;

  // What this client's own player can do now: out without an active avatar, down while its
  // health waits for help (a DownState on the avatar), else on its feet.
  msg::PlayerState LocalState() const;
  // Whether some player of the room can still act, from the published states (the local
  // player's own state from `local`, which is ahead of its echo).
  static bool AnyoneCanAct(const Network& net, msg::PlayerState local);
  static msg::PlayerState StateOf(const Player& p);

 private:
  void Publish(Network& net, msg::PlayerState s);
  int32_t published_ = -1;
  float nobodyFor_ = 0;
};

}  // namespace sb
