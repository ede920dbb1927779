// The room server: lobby, rooms, players, properties, relayed calls and objects, voice.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/protocol/messages.h"
#include "service/server/config.h"
#include "service/transport/transport.h"

namespace sb::server {

enum class LogKind { Info, Refusal };
using Logger = std::function<void(LogKind, const std::string&)>;

struct Stats {
  uint64_t messagesIn = 0;
  uint64_t messagesOut = 0;  // one per receiving peer
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
  uint64_t peersDropped = 0;  // disconnected by the server for a fault
  uint64_t refusedConnections = 0;
  uint64_t voiceFramesRelayed = 0;  // frames in, each relayed to the room
  uint64_t voiceFramesDropped = 0;  // over a speaker's voice budget
};

// Serves one transport. Single-threaded: call Service() regularly with a monotonic time.
//
// Rooms whose `playerTtl` is above 0 keep a player whose connection is lost (not one that
// quit, nor one dropped for a fault) as away for that long: its slot, actor number,
// properties, objects and kept calls stay, the others are told it is away, and the master
// role passes to the longest present connected player. The player takes the slot back with
// the secret token it was sent at its join (a Rejoin message, checked in constant time);
// otherwise it leaves when the time runs out. Kept calls whose rule is `roomOwned` stay when
// their sender leaves. Every log line is escaped (log_line.h) before it reaches the logger.
class RoomServer {
 public:
  RoomServer(ServerConfig config, std::unique_ptr<net::ServerTransport> transport, Logger log);
  ~RoomServer();

  // Takes in what arrived, answers it, expires what timed out, sends what is due.
  void Service(double nowSeconds);
  // Sleeps until traffic arrives or `timeoutMs` passed.
  void Wait(uint32_t timeoutMs) { transport_->Wait(timeoutMs); }

  const ServerConfig& config() const { return config_; }
  const Stats& stats() const { return stats_; }
  std::size_t peerCount() const { return peers_.size(); }
  std::size_t roomCount() const { return rooms_.size(); }
  std::size_t playerCount() const;
  // For tests and logs: the rooms' names with their player counts.
  std::vector<std::pair<std::string, int>> Rooms() const;

 private:
  struct Peer;
  struct Room;
  struct Member;

  void OnMessage(Peer& p, const net::TransportEvent& e);
  void Handle(Peer& p, const proto::Hello& m);
  void Handle(Peer& p, const proto::JoinLobby& m);
  void Handle(Peer& p, const proto::LeaveLobby& m);
  void Handle(Peer& p, const proto::CreateRoom& m);
  void Handle(Peer& p, const proto::JoinRoom& m);
  void Handle(Peer& p, const proto::JoinRandomRoom& m);
  void Handle(Peer& p, const proto::LeaveRoom& m);
  void Handle(Peer& p, const proto::SetRoomProperties& m);
  void Handle(Peer& p, const proto::SetPlayerProperties& m);
  void Handle(Peer& p, const proto::SetRoomFlags& m);
  void Handle(Peer& p, const proto::Rpc& m);
  void Handle(Peer& p, const proto::Instantiate& m);
  void Handle(Peer& p, const proto::Destroy& m);
  void Handle(Peer& p, const proto::Sync& m);
  void Handle(Peer& p, const proto::Voice& m);
  void Handle(Peer& p, const proto::Rejoin& m);
  // Takes a frame of `bytes` from the peer's voice budget; false (and counted) when over.
  bool VoiceBudget(Peer& p, std::size_t bytes);

  // The peer broke a rule: it is told why, disconnected and taken out of its room.
  void Drop(Peer& p, const std::string& reason);
  void Fail(Peer& p, proto::Operation op, int16_t code, const std::string& message);
  void EnterRoom(Peer& p, Room& r, bool created);
  void SendRoom(Peer& p, Room& r, bool created);
  void ExitRoom(Peer& p, bool tellPeer);
  void RemoveMember(Room& r, int32_t actor);
  void PassMaster(Room& r);
  void GoAway(Peer& p);
  void ExpireAbsent();
  bool KeepsAbsent(const Room& r) const;
  int32_t FreeActor(Room& r);
  void LeaveLobbyIfIn(Peer& p);
  bool CheckProperties(Peer& p, const proto::Properties& props, const proto::Properties& current);
  bool CheckArgs(Peer& p, const proto::Values& args);
  Member* MemberOf(Peer& p);
  bool IsMaster(const Peer& p) const;
  bool Allowed(Who who, const Peer& p, int32_t ownerActor) const;
  void RemoveRoom(Room& r);
  void MarkListed(Room& r);
  void FlushRoomLists();

  void SendTo(const Peer& p, const proto::ServerMessage& m);
  // To every member of `r` except `except` (0: nobody is left out).
  void Broadcast(Room& r, const proto::ServerMessage& m, net::PeerId except = 0);
  std::string Describe(const Peer& p) const;

  ServerConfig config_;
  std::unique_ptr<net::ServerTransport> transport_;
  Logger log_;
  wire::DecodeLimits decodeLimits_;
  double now_ = 0;
  Stats stats_;
  std::unordered_map<net::PeerId, std::unique_ptr<Peer>> peers_;
  std::map<std::string, std::unique_ptr<Room>> rooms_;  // key: realm '\n' name
  uint64_t nextRoomOrder_ = 1;
  std::vector<net::TransportEvent> events_;
  std::vector<uint8_t> scratch_;
  std::vector<net::PeerId> targets_;
};

}  // namespace sb::server
