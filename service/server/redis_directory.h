// The room directory over Redis, shared by the shards of several machines: each shard renews
// an entry that expires when it stops (a machine that dies takes its rooms out of every lobby
// within the entry's time-to-live), publishes its rooms, and reads the others'.
//
// Keys, under the configured prefix P:
//   P shard:<id>  "host port seats front mac" (seats: the players its rooms are made for;
//                 front: 1 for the shard its process's clients come in through), renewed
//                 every second, expiring after the shard TTL
//   P shards      the set of shard ids that have joined
//   P rooms:<id>  hash: realm '\n' name -> "players max open visible order mac"
//   P ver:<id>    counts the changes to P rooms:<id>, so readers fetch only what changed
//   P names       hash: realm '\n' name -> the id of the shard that holds it
//   P order       the creation order of rooms across shards
//
// Every entry a shard writes ends in `mac`, the hex HMAC-SHA256, made with the secret the
// shards share, of "shard P<id> <entry>" or "room P<id> <field> <entry>": an entry whose mac
// does not verify (written by anyone who can write to Redis but lacks the secret) is ignored
// and logged once, so a client is never sent to it and its rooms are never listed. What a
// writer without the secret can still do is in docs/room-service.md.
//
// Redis is talked to on a thread of the directory's own (redis_link.h): the shard's calls
// read and write the directory's last view and never wait for Redis, so a slow or paused
// Redis adds nothing to a room's latency; it only delays claims and lookups of rooms not yet
// seen, which answer through their callbacks.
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
  bool front = false;       // the shard its process's clients come in through
  std::string user;         // Redis ACL user; empty: the default user
  std::string password;     // empty: no login
  std::string shardSecret;  // the HMAC key every shard shares; required
  bool tls = false;
  std::string tlsCaFile, tlsCertFile, tlsKeyFile, tlsServerName;
  int timeoutMs = 1000;  // for each of the directory thread's calls to Redis
};

// A shard's view of the shared directory, reachable by clients at `where`. Null (and why in
// `error`, which never holds a secret) when Redis cannot be reached or refuses the login at
// start, or the shard secret is missing. `log` is called on the shard's thread (in Tick).
std::unique_ptr<RoomDirectory> ConnectRedisDirectory(const RedisOptions& options,
                                                     const ShardAddress& where,
                                                     std::function<void(const std::string&)> log,
                                                     std::string* error);

// The hex HMAC-SHA256 of `text` with `key` (what the entries carry).
std::string EntryMac(const std::string& key, const std::string& text);

}  // namespace sb::server
