// The room server: lobby, rooms, players, properties, relayed calls and objects, voice.
//
// One class whose parts live in files of one job each, as its private section groups them:
// server.cpp (connections, packets, sending), server_lobby.cpp (the hello, the lobby and its
// room lists), server_rooms.cpp (making, joining and leaving rooms), server_away.cpp (players
// away and coming back), server_properties.cpp, server_relay.cpp (calls, objects, sync,
// voice), server_budgets.cpp and server_shards.cpp (placement over the room directory); the
// records they share are in server_parts.h.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/protocol/messages.h"
#include "service/server/config.h"
#include "service/server/directory.h"
#include "service/server/out_queue.h"
#include "service/transport/transport.h"

namespace sb::server {

enum class LogKind { Info, Refusal };

// "203.0.113.5:5055" -> "203.0.113.5": the host part of a transport's peer address.
std::string HostOf(const std::string& address);
using Logger = std::function<void(LogKind, const std::string&)>;

struct Stats {
  uint64_t messagesIn = 0;
  uint64_t messagesOut = 0;  // one per receiving peer
  uint64_t packetsIn = 0;    // a bundle of several messages counts once
  uint64_t packetsOut = 0;   // handed to the transport: per peer and tick, one per channel
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
  uint64_t peersDropped = 0;  // disconnected by the server for a fault
  uint64_t refusedConnections = 0;
  uint64_t voiceFramesRelayed = 0;  // frames in, each relayed to the room
  uint64_t voiceFramesDropped = 0;  // over a speaker's voice budget
  uint64_t callsOverRate = 0;       // remote calls over their rate, not relayed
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
  // Takes in what arrived and answers it, to go out at the next Service(): within a tick, so
  // that the tick's end has only the rest to take and everything to send.
  void Take(double nowSeconds);
  // Sleeps until traffic arrives or `timeoutMs` passed.
  void Wait(uint32_t timeoutMs) { transport_->Wait(timeoutMs); }
  // Tells every peer goodbye with `reason` and lets it go, so that its client reports the
  // reason at once, instead of a silence its transport notices seconds later, and does not try
  // to take its room slot back. The caller keeps calling Service() for a moment so that the
  // goodbyes leave before the process does; a connection that arrives meanwhile (a client
  // whose link dropped before it heard, coming back) is told the same reason.
  void Shutdown(const std::string& reason);
  // Makes this server one shard of several: its rooms are published to `directory`, its
  // lobbies list every shard's rooms, and a client that creates or joins a room another shard
  // should hold is sent there. Without a directory the server stands alone.
  void UseDirectory(std::unique_ptr<RoomDirectory> directory);
  net::TransportCounters transportCounters() const { return transport_->counters(); }

  const ServerConfig& config() const { return config_; }
  const Stats& stats() const { return stats_; }
  // What the transport refused before the server saw it.
  net::TransportCounts transportCounts() const { return transport_->counts(); }
  std::size_t peerCount() const { return peers_.size(); }
  std::size_t roomCount() const { return rooms_.size(); }
  std::size_t playerCount() const;
  // For tests and logs: the rooms' names with their player counts.
  std::vector<std::pair<std::string, int>> Rooms() const;

 private:
  // The records (server_parts.h).
  struct Peer;
  struct Room;
  struct Member;
  struct Bucket {
    double tokens = 0;
    double last = -1;  // -1: never used (full)
    bool Take(double amount, double now, double rate, double burst);
  };
  struct AddressState {
    std::size_t peers = 0;
    Bucket bytes;
    Bucket replies;  // bytes of replies that grow with the server's state
  };

  // ---- connections, packets and sending (server.cpp) ----
  void Accept(const net::TransportEvent& e);
  void Lose(const net::TransportEvent& e);
  // Where a packet from a peer is first seen: bundles are taken apart, each message checked,
  // decoded and handled.
  void OnPacket(Peer& p, const net::TransportEvent& e);
  void OnMessage(Peer& p, net::Channel channel, const uint8_t* data, std::size_t size);
  void Housekeeping();
  // The peer broke a rule: it is told why, disconnected and taken out of its room.
  void Drop(Peer& p, const std::string& reason);
  void Forget(std::unordered_map<net::PeerId, std::unique_ptr<Peer>>::iterator it);
  // A request refused: the peer is told, the log hears of it once per peer and cause per
  // interval (with how many came since), and a peer refused too often is dropped.
  void Fail(Peer& p, proto::Operation op, int16_t code, const std::string& message);
  // Logs a refusal of `p` for `cause` once per interval; false when the peer was dropped
  // for being refused too often.
  bool Refused(Peer& p, const std::string& cause, const std::string& line);
  // Queued for the end of the tick (out_queue.h).
  void SendTo(Peer& p, const proto::ServerMessage& m);
  // To every member of `r` except `except` (0: nobody is left out), encoded once
  // (server_parts.h).
  template <class M>
  void Broadcast(Room& r, const M& m, net::PeerId except = 0);
  void Queue(Peer& p, net::Channel channel, const uint8_t* data, std::size_t size);
  void SendQueued();
  // Drops the peers whose transport holds more than their cap for them.
  void DropOverfull();
  std::string Describe(const Peer& p) const;

  // ---- the hello, the lobby and its room lists (server_lobby.cpp) ----
  void Handle(Peer& p, const proto::Hello& m);
  void Handle(Peer& p, const proto::JoinLobby& m);
  void Handle(Peer& p, const proto::LeaveLobby& m);
  void LeaveLobbyIfIn(Peer& p);
  // The lobby's whole room list for `p`, if its reply budget has room; false when it waits
  // (Housekeeping sends it once the budget has refilled).
  bool SendLobbyList(Peer& p);
  void SendPendingLists();
  // A room's entry changed: the lobbies (and the directory) hear of it at the end of the tick.
  void MarkListed(Room& r);
  ListedRoom Listing(const Room& r) const;
  void ListRemoteChanges(std::map<std::string, proto::RoomList>& byRealm);
  void SendLists(std::map<std::string, proto::RoomList>& byRealm);
  void FlushRoomLists();

  // ---- rooms: making, joining, leaving, the master (server_rooms.cpp) ----
  void Handle(Peer& p, const proto::CreateRoom& m);
  void Handle(Peer& p, const proto::JoinRoom& m);
  void Handle(Peer& p, const proto::JoinRandomRoom& m);
  void Handle(Peer& p, const proto::LeaveRoom& m);
  // The room made once its name is this shard's (the checks of the creation repeated, since
  // the directory may answer a tick later); false when the peer was refused instead.
  bool MakeRoom(Peer& p, const std::string& name, const proto::RoomOptions& o, uint64_t order);
  // Refused while the directory looks up a room for the peer (one lookup at a time).
  bool Busy(Peer& p, proto::Operation op);
  void EnterRoom(Peer& p, Room& r, bool created);
  void SendRoom(Peer& p, Room& r, bool created);
  void ExitRoom(Peer& p, bool tellPeer);
  void RemoveMember(Room& r, int32_t actor);
  void PassMaster(Room& r);
  // `actor` is master now; everyone is told.
  void Crown(Room& r, int32_t actor);
  // The longest present of the connected players other than `besides`, preferring those
  // heard from lately; null when there is none.
  const Member* Successor(const Room& r, int32_t besides) const;
  bool Heard(const Member& m) const;
  int32_t FreeActor(Room& r);
  void RemoveRoom(Room& r);
  Member* MemberOf(Peer& p);
  bool IsMaster(const Peer& p) const;

  // ---- players away and coming back (server_away.cpp) ----
  void Handle(Peer& p, const proto::Rejoin& m);
  void GoAway(Peer& p);
  void ExpireAbsent();
  // A master not heard from for `masterSilenceMs` hands the role to the next player at once.
  void WatchMasters();
  // A message for the master only, from a player that lost the role for its silence: skipped.
  bool LateMaster(Peer& p);
  bool KeepsAbsent(const Room& r) const;

  // ---- room and player properties, room flags (server_properties.cpp) ----
  void Handle(Peer& p, const proto::SetRoomProperties& m);
  void Handle(Peer& p, const proto::SetPlayerProperties& m);
  void Handle(Peer& p, const proto::SetRoomFlags& m);
  bool CheckProperties(Peer& p, const proto::Properties& props, const proto::Properties& current);

  // ---- the relay: remote calls, objects, sync, voice (server_relay.cpp) ----
  void Handle(Peer& p, const proto::Rpc& m);
  void Handle(Peer& p, const proto::RpcLatest& m);
  void Handle(Peer& p, const proto::Instantiate& m);
  void Handle(Peer& p, const proto::Destroy& m);
  void Handle(Peer& p, const proto::Sync& m);
  void Handle(Peer& p, const proto::Voice& m);
  bool CheckArgs(Peer& p, const proto::Values& args);
  // Whether `p` may send `method` on `viewId` now: Send, Skip (the object is gone), or Dropped
  // (the peer broke a rule and is gone).
  enum class Verdict { Send, Skip, Dropped };
  Verdict CheckCall(Peer& p, int32_t viewId, const std::string& method, const proto::Values& args,
                    const CallRule** rule);
  bool Allowed(Who who, const Peer& p, int32_t ownerActor) const;

  // ---- what the game's calls claim (server_checks.cpp) ----
  // Whether the call's claims fit the room's state (claim_rules.h): Send, Skip (not relayed:
  // a failure logged and counted against the sender, or a late call of a demoted master), or
  // Dropped (refused too often).
  Verdict CheckClaims(Peer& p, int32_t viewId, const std::string& method,
                      const proto::Values& args);
  // What a relayed call tells of the room: what a player holds, which part was brought.
  void NoteClaims(Peer& p, int32_t viewId, const std::string& method, const proto::Values& args);
  // A creature's position from the master's sync; when nobody can act, before a state changes.
  void NoteCreature(Room& r, const proto::SyncEntry& e);
  void NoteStates(Room& r, const proto::Properties& changed);
  std::string DamageClaim(Peer& p, Member& me, int32_t viewId, int32_t amount);
  std::string HealClaim(Peer& p, Member& me, int32_t viewId);
  std::string WeaponClaim(Peer& p, Member& me, int32_t viewId, int32_t amount);
  std::string BlowClaim(Peer& p, int32_t viewId, int32_t amount);
  std::string PartClaim(Peer& p, Member& me, bool flag);
  std::string EndingClaim(Peer& p, int32_t ending);
  // Where the player's avatar stands; false when it has none.
  bool AvatarPlace(const Room& r, int32_t actor, Vec3* at) const;
  // Where the object stands as the server knows it (a player's object, or a creature); false
  // when it does not know.
  bool PlaceOf(const Room& r, int32_t viewId, Vec3* at) const;
  bool CanAct(const Member& m) const;
  bool NobodyAble(const Room& r) const;
  // Holds `kind` now, or let go of it within the release time.
  bool HoldsOrLetGo(const Member& m, int32_t kind) const;

  // ---- budgets (server_budgets.cpp) ----
  // The byte budgets of a message of `size` bytes; false when a peer was dropped for it and
  // the message is not to be read.
  bool ByteBudgets(Peer& p, std::size_t size);
  // One message from the peer's message rate; false when it was dropped for going over.
  bool MessageBudget(Peer& p);
  // Takes a frame of `bytes` from the peer's voice budget; false (and counted) when over.
  bool VoiceBudget(Peer& p, std::size_t bytes);
  // Replies whose size grows with the server's state (the lobby's list, a room's state at a
  // join): whether the peer's and its address's reply budgets have anything left, and the
  // bytes of one that was sent (the budgets may go below zero: the debt is repaid first).
  bool RepliesLeft(Peer& p);
  void ChargeReply(Peer& p, uint64_t bytes);
  // Takes one call from the peer's bucket for the call in `slot`; false (and counted) when over.
  bool CallBudget(Peer& p, std::size_t slot, const std::string& method);

  // ---- shard placement (server_shards.cpp) ----
  // Sharded: sends a new room to the shard that should hold it, or claims its name in the
  // directory and makes the room here once the directory answers (a tick later, over Redis),
  // with the directory's creation order.
  void PlaceNewRoom(Peer& p, const std::string& name, const proto::RoomOptions& o);
  // Sharded: a room this shard does not hold, looked for in the directory; the peer is sent
  // to its shard, or told there is no such room.
  void FindElsewhere(Peer& p, const std::string& name);
  // The peer by id, null when it went while the directory was asked.
  Peer* Still(net::PeerId id);
  // The shard a new room of `seats` players should go to, null for this one.
  const ShardLoad* ShardFor(std::size_t seats, std::vector<ShardLoad>& loads);
  // Join-random: an open room of another shard older than `best` (this shard's pick, or null).
  std::optional<ListedRoom> OlderRoomElsewhere(const Peer& p, const proto::JoinRandomRoom& m,
                                               const Room* best);
  void SendElsewhere(Peer& p, const ShardAddress& where, const std::string& room, bool create,
                     const proto::RoomOptions& options);
  // What the shards' directory wants on time: its own tick, and forgetting the seats sent.
  void ShardHousekeeping();

  ServerConfig config_;
  std::unique_ptr<net::ServerTransport> transport_;
  Logger log_;
  wire::DecodeLimits decodeLimits_;
  double now_ = 0;
  Stats stats_;
  std::unordered_map<net::PeerId, std::unique_ptr<Peer>> peers_;
  std::map<std::string, std::unique_ptr<Room>> rooms_;  // key: realm '\n' name
  uint64_t nextRoomOrder_ = 1;
  // The remote-call table by name, and each call's slot in the peers' buckets.
  std::map<std::string, std::size_t, std::less<>> callSlot_;
  std::vector<const CallRule*> callRules_;
  std::unordered_map<std::string, AddressState> addresses_;  // of the peers connected
  std::size_t welcomed_ = 0;
  std::string shutdownReason_;  // set by Shutdown: new connections are told it
  // Rooms still open by the connection and by the address that made them.
  std::unordered_map<net::PeerId, std::size_t> roomsByPeer_;
  std::unordered_map<std::string, std::size_t> roomsByHost_;
  std::vector<net::TransportEvent> events_;
  std::vector<uint8_t> scratch_;
  std::vector<net::PeerId> overfull_;  // peers found over their send cap while sending
  std::size_t listsPending_ = 0;       // peers in the lobby waiting for their room list
  OutQueue out_;
  proto::ClientDecoder decoder_;
  // The relayed events, kept so that relaying reuses their strings and lists.
  proto::RpcEvent rpcOut_;
  proto::RpcLatestEvent latestOut_;
  proto::SyncEvent syncOut_;
  proto::VoiceEvent voiceOut_;
  // Peers not yet welcomed, in the order they connected (the hello time-out).
  std::deque<std::pair<double, net::PeerId>> greeting_;
  double nextHousekeeping_ = 0;
  bool listsDirty_ = false;
  std::unique_ptr<RoomDirectory> directory_;
  std::set<std::string> remoteListed_;  // rooms of other shards the lobbies were told are visible
  std::map<std::string, std::size_t> sentSeats_;  // seats sent to other shards, until they show
  double seatsForgetAt_ = 0;
};

}  // namespace sb::server
