// The room server's records of its peers, rooms and members, shared by the files that make up
// RoomServer (server.h lists which file holds what); nothing outside the server includes it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service/server/secret.h"
#include "service/server/server.h"

namespace sb::server {

struct RoomServer::Member {
  net::PeerId peer = 0;  // 0 while away
  int32_t actor = 0;
  std::string nickName;
  int32_t number = 0;
  proto::Properties properties;
  uint64_t joinOrder = 0;  // the longest present becomes master
  bool hasToken = false;   // rooms that keep absent players issue one
  Secret token{};
  double awayUntil = -1;  // >= 0: the connection was lost; the slot is kept until then
  bool away() const { return awayUntil >= 0; }
  // Lost the master role for its silence on this connection: what it sent as master before
  // it learnt so is skipped, not held against it.
  bool demoted = false;
  // What its avatar holds (the last hold call; -1 nothing), and what it let go of last, when
  // (claim_rules.h).
  int32_t held = -1;
  int32_t released = -1;
  double releasedAt = -1;
  // Per weapon of the claim rules, the hits it may still send: empty at the join and filling at
  // the weapon's rate, so that a sender dropped for its claims gains nothing by joining again.
  double joinedAt = 0;
  std::vector<Bucket> hits;
};

struct RoomServer::Room {
  std::string realm;
  std::string name;
  proto::RoomOptions options;
  uint64_t order = 0;  // creation order, for join-random
  proto::Properties properties;
  std::vector<Member> members;  // actor order
  int32_t nextActor = 1;        // where the search for a free actor number starts
  uint64_t nextJoin = 1;
  int32_t master = 0;  // an active member while there is one, else 0
  struct Object {
    int32_t creator = 0;
    std::string templateName;
    Vec3 position;
    Quat rotation;
    uint64_t seq = 0;
  };
  std::map<int32_t, Object> objects;
  struct Kept {
    uint64_t seq = 0;
    proto::RpcEvent call;
    bool roomOwned = false;  // stays when its sender leaves
  };
  std::vector<Kept> kept;
  uint64_t nextSeq = 1;
  double expires = -1;      // empty rooms with a time-to-live
  Bucket relayed;           // bytes relayed (a message's size times its receivers)
  net::PeerId creator = 0;  // the connection that made it, and its address, for their room caps
  std::string creatorHost;
  bool listDirty = false;
  bool listed = false;  // lobbies were last told it is visible
  bool removed = false;
  // What the calls' checks keep (server_checks.cpp): the creatures' synced positions, the parts
  // brought so far (by part), and when nobody could act last.
  std::map<int32_t, Vec3> creatures;
  std::vector<int> partsBrought;
  double nobodyAbleAt = -1;
};

struct RoomServer::Peer {
  net::PeerId id = 0;
  std::string address;
  std::string host;  // the address without its port
  double connectedAt = 0;
  bool welcomed = false;
  std::string nickName;
  std::string realm;  // region '/' realtime id
  bool voice = false;
  bool inLobby = false;
  bool listPending = false;  // in the lobby, its room list waiting for its reply budget
  Bucket replies;            // bytes of replies that grow with the server's state
  Bucket refusals;           // requests refused; over it the peer goes
  struct RefusalLog {
    double since = -1;      // when the cause was last logged
    uint64_t unlogged = 0;  // refusals for it since
  };
  std::map<std::string, RefusalLog> refusalLog;  // by cause
  Room* room = nullptr;
  // A room creation or join by name waits for the shards' directory: until it answers, the
  // peer's other room requests are refused, so that a peer has one lookup going at a time.
  bool awaitingDirectory = false;
  int32_t actor = 0;
  double tokens = 0;
  double lastRefill = 0;
  Bucket bytes;
  AddressState* from = nullptr;  // its address's budget
  double roomBytes = 0;          // what it had relayed in its room lately (decays by half a second)
  double roomBytesAt = 0;
  OutQueue::Lane lane;  // what waits to be sent to it this tick
  // The voice budget: frames and bytes, refilled at each voice frame.
  double voiceFrames = 0;
  double voiceBytes = 0;
  double voiceRefill = 0;
  double voiceOverSince = -1;  // when the last frame over the budget came, -1: none lately
  // Per remote call (by its slot in the server's table) with a rate of its own.
  struct CallBucket {
    double tokens = -1;  // -1: not used yet (full)
    double refill = 0;
    double overSince = -1;
  };
  std::vector<CallBucket> calls;
};

// To every member of `r` except `except` (0: nobody is left out), encoded once.
template <class M>
void RoomServer::Broadcast(Room& r, const M& m, net::PeerId except) {
  scratch_.clear();
  const net::Channel channel = proto::EncodeMessage(m, scratch_);
  for (const Member& mem : r.members) {
    if (mem.peer == except || mem.peer == 0) continue;  // 0: away
    auto it = peers_.find(mem.peer);
    if (it != peers_.end()) Queue(*it->second, channel, scratch_.data(), scratch_.size());
  }
}

}  // namespace sb::server
