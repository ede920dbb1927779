// The room directory over Redis, shared by the shards of several machines: each shard renews
// an entry that expires when it stops (a machine that dies takes its rooms out of every lobby
// within the entry's time-to-live), publishes its rooms, and reads the others'.
//
// Keys, under the configured prefix P:
//   P shard:<id>   "host port seats front" (seats: the players its rooms are made for; front:
//                  1 for the shard its process's clients come in through), renewed every second,
//   expiring after the shard TTL P shards       the set of shard ids that have joined P rooms:<id>
//   hash: realm '\n' name -> "players max open visible order" P ver:<id>     counts the changes to
//   P rooms:<id>, so readers fetch only what changed P names        hash: realm '\n' name -> the id
//   of the shard that holds it P order        the creation order of rooms across shards
// What is read back is parsed strictly: an entry that does not parse is skipped and logged.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "service/server/directory.h"

namespace sb::server {

struct RedisOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 6379;
  std::string prefix = "snowbound:";
  int shardTtlMs = 3000;
  bool front = false;  // the shard its process's clients come in through
};

// A shard's view of the shared directory, reachable by clients at `where`. Null (and why in
// `error`) when Redis cannot be reached at start.
std::unique_ptr<RoomDirectory> ConnectRedisDirectory(const RedisOptions& options,
                                                     const ShardAddress& where,
                                                     std::function<void(const std::string&)> log,
                                                     std::string* error);

}  // namespace sb::server
