// A lobby played from a script: the choices a person makes on the lobby's panels (a name, a
// region, create or join a named room or a random one, ready, start once enough players are
// in), carried out through the lobby's own fields and button operations, so that a copy of
// the game can be driven without anyone at it. The script lives with the world, across the
// scene reloads that end matches.
#pragma once

#include <string>
#include <string_view>

#include "platform/core.h"

namespace sb {
class LobbyMainPanel;
}

namespace sb::bots {

enum class RoomChoice { None, Create, Join, JoinRandom };

struct LobbyScript {
  std::string name;    // empty: the name the field holds (the stored nickname)
  std::string region;  // a region code of the deployment settings; empty: the drop-down's
  RoomChoice room = RoomChoice::None;
  std::string roomName;  // for Create and Join
  int maxPlayers = 8;    // of a created room
  bool ready = false;
  int startAt = 0;  // the master starts the match once this many players are in; 0 never
  bool quitAtEnd = false;
  // Seconds the script waits for a room (the named one to appear in the list, a create or
  // join to succeed) before it gives up.
  double roomTimeout = 60;
  int attempts = 3;  // creates or joins tried before it gives up
};

enum class LobbyStep { LoggingIn, Connecting, Choosing, Entering, InRoom, Playing, Ended, Failed };
std::string_view LobbyStepName(LobbyStep s);

class ScriptedLobby : public WorldSystem {
 public:
  static ScriptedLobby& Install(World& world, LobbyScript script);
  static ScriptedLobby* Of(const World& world) { return world.GetSystem<ScriptedLobby>(); }
  ScriptedLobby(World& world, LobbyScript script);

  LobbyStep step() const { return step_; }
  // Set once the script cannot go on (an unknown region, no such room, refused attempts);
  // the reason is in error() and was written to the world's error log.
  bool failed() const { return step_ == LobbyStep::Failed; }
  const std::string& error() const { return error_; }
  // The match ended, the lobby is back and the script was told to quit then.
  bool done() const { return done_; }
  const LobbyScript& script() const { return script_; }

  void OnAfterUpdate() override;

 private:
  LobbyMainPanel* Lobby() const;
  void LogIn(LobbyMainPanel& lobby);
  void Choose(LobbyMainPanel& lobby);
  void Enter(LobbyMainPanel& lobby);
  void InRoom(LobbyMainPanel& lobby);
  void Play(LobbyMainPanel& lobby);
  void Fail(std::string why);
  void Retry(std::string_view what);

  World* world_;
  // The lobby last found: searched for again among the world's roots only once it is gone.
  mutable Ref<LobbyMainPanel> lobby_;
  LobbyScript script_;
  LobbyStep step_ = LobbyStep::LoggingIn;
  std::string error_;
  bool done_ = false;
  bool lostConnection_ = false;  // the match ended because the connection was lost
  double backAt_ = -1;           // game time the lobby came back after that
  double since_ = 0;             // game time the current step began
  double roomSince_ = 0;         // game time the script began looking for its room
  int tries_ = 0;
  bool readied_ = false;
  bool started_ = false;
  int rowFrames_ = 0;  // frames the room's row has been listed (its button binds on start)
};

}  // namespace sb::bots
