// The room directory: which shard holds which room, with what a lobby shows of it, shared by
// the room shards of one process (in memory) or of several machines (over Redis), so that any
// shard lists every room and sends a joining client to the one that holds its room.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sb::server {

struct ShardAddress {
  std::string host;
  uint16_t port = 0;
};

// A room as the directory knows it.
struct ListedRoom {
  std::string realm, name;
  uint8_t players = 0, maxPlayers = 0;
  bool isOpen = true, isVisible = true;
  uint64_t order = 0;  // creation order across every shard: join-random takes the oldest
  std::string shard;   // the holder's id
  ShardAddress where;
  bool removed = false;  // in a change: the room is gone (or its shard is)
};

struct ShardLoad {
  std::string id;
  ShardAddress where;
  std::size_t seats = 0;  // the players its rooms are made for: what new rooms are balanced by
  // The shard clients of its process come in through. Fronts place new rooms (on themselves
  // or on a shard that is no front); the other shards take the rooms they are sent, so that
  // no room creation goes back and forth between shards whose views of the seats differ.
  bool front = false;
};

enum class ClaimResult { Claimed, Taken, Unreachable };

// One shard's view of the directory. Calls come from the shard's own thread only, and none
// waits for a shared directory's server: what has to ask it (a claim, a room not seen yet)
// answers through a callback, at once or from a later Tick, on the shard's thread. Callbacks
// still waiting when the directory goes are dropped uncalled.
class RoomDirectory {
 public:
  virtual ~RoomDirectory() = default;
  virtual const std::string& shardId() const = 0;
  virtual bool front() const = 0;
  // Claims a room name for this shard: Taken (and nothing claimed) when a live shard holds
  // it, Unreachable when the directory cannot be reached. Gives the room's creation order.
  using ClaimDone = std::function<void(ClaimResult, uint64_t order)>;
  virtual void Claim(const std::string& realm, const std::string& name, ClaimDone done) = 0;
  // What a lobby shows of a room of this shard, after each change; Release when it is gone.
  virtual void Publish(const ListedRoom& room) = 0;
  virtual void Release(const std::string& realm, const std::string& name) = 0;
  // Rooms of other shards that changed since the last call, in the order they changed;
  // rooms of a shard that stopped answering come as removed.
  virtual void TakeChanges(std::vector<ListedRoom>& out) = 0;
  // The live rooms of a realm held by other shards.
  virtual std::vector<ListedRoom> Others(const std::string& realm) = 0;
  // A room of another shard by name. One not known yet (made a moment ago) is looked for in
  // the directory's next reading, which the lookups share: however many clients ask for
  // rooms that do not exist, the directory is read no more often than it is anyway, a few
  // times a second; past a bound of lookups waiting, the answer is at once what is known.
  using FindDone = std::function<void(std::optional<ListedRoom>)>;
  virtual void Find(const std::string& realm, const std::string& name, FindDone done) = 0;
  // Every live shard with the seats of its rooms, this one included.
  virtual std::vector<ShardLoad> Shards() = 0;
  // Renews this shard's entry and fetches what changed, as often as it needs to.
  virtual void Tick(double now) = 0;
  // False while the directory cannot be reached (a shared one).
  virtual bool available() const { return true; }
};

// The directory of the shards of one process: no Redis, nothing outside it.
class LocalDirectory : public std::enable_shared_from_this<LocalDirectory> {
 public:
  static std::shared_ptr<LocalDirectory> Create() {
    return std::shared_ptr<LocalDirectory>(new LocalDirectory());
  }
  // The view of one shard, reachable at `where`.
  std::unique_ptr<RoomDirectory> Join(const ShardAddress& where, bool front);

 private:
  LocalDirectory() = default;
  friend class LocalShard;
  struct Shard {
    ShardAddress where;
    bool front = false;
    std::vector<ListedRoom> changes;  // for this shard, from the others
  };
  std::mutex mu_;
  std::map<std::string, ListedRoom> rooms_;  // key: realm '\n' name
  std::map<std::string, Shard> shards_;
  uint64_t nextOrder_ = 1;
  int nextShard_ = 0;
};

}  // namespace sb::server
