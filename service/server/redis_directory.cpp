/*
 * Keeps one shard's rooms in Redis and a cached copy of the other shards' rooms. Publish and
 * Release note changes in pending_; Tick renews the shard's entry, pushes those changes, then
 * reads the others and fetches the rooms of shards whose version moved. Differences gather in
 * changes_ until TakeChanges hands them over, while Others and Shards answer from memory. Claim
 * asks Redis directly, as does Find for a room the cache lacks. After a lost connection c_ is null
 * and commands do nothing until Tick reconnects and publishes this shard's rooms again.
 */
#include "service/server/redis_directory.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <random>
#include <set>
#include <sstream>

#include "service/protocol/wire.h"

namespace sb::server {

namespace {

using Reply = std::unique_ptr<redisReply, void (*)(void*)>;

// Lets a shard take a name nobody holds, or one whose holder's entry has expired; answers
// the room's creation order, or 0 when a live shard holds the name.
constexpr const char* kClaimScript = R"(
local owner = redis.call('HGET', KEYS[1], ARGV[1])
if owner and owner ~= ARGV[2] and redis.call('EXISTS', ARGV[3] .. owner) == 1 then return 0 end
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
return redis.call('INCR', KEYS[2]))";

constexpr double kBeatSeconds = 1.0;
constexpr double kReadSeconds = 0.25;
constexpr double kRetrySeconds = 1.0;
constexpr std::size_t kMaxField = 512;

std::string Key(const std::string& realm, const std::string& name) {
  return realm + "\n" + name;
}

// Drawn anew for each RedisShard, so a restarted process joins as a new shard and the entry of its
// former id is left to expire.
std::string NewShardId() {
  std::random_device rd;
  std::ostringstream s;
  s << std::hex << rd() << rd();
  return s.str();
}

// A null reply, a nil or any other type gives an empty string, which callers treat as a missing
// value. The length comes from the reply, so the newline inside a room's field and any zero byte
// are kept.
std::string Str(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS)
             ? std::string(r->str, r->len)
             : std::string();
}

// The whole text must be the number: "12x", " 12" and an empty string fail, as does a value too
// large for T or a minus sign for an unsigned T.
template <class T>
bool Number(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Splits at single spaces, so two in a row yield an empty word and change the count the parsers
// check. The views point into `s`, which must outlive them.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> w;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t end = s.find(' ', at);
    if (end == std::string_view::npos) end = s.size();
    w.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return w;
}

// "players max open visible order" with its field "realm\nname".
bool ParseRoom(const std::string& field, const std::string& value, ListedRoom& r) {
  if (field.size() > kMaxField) return false;
  auto nl = field.find('\n');
  if (nl == std::string::npos) return false;
  r.realm = field.substr(0, nl);
  r.name = field.substr(nl + 1);
  if (!wire::ValidName(r.realm, 128) || !wire::ValidName(r.name, 256)) return false;
  auto w = Words(value);
  unsigned players = 0, max = 0, open = 0, visible = 0;
  if (w.size() != 5 || !Number(w[0], players) || !Number(w[1], max) || !Number(w[2], open) ||
      !Number(w[3], visible) || !Number(w[4], r.order))
    return false;
  // Checked before narrowing to a byte: 300 players would otherwise turn into 44.
  if (players > 255 || max > 255 || open > 1 || visible > 1) return false;
  r.players = static_cast<uint8_t>(players);
  r.maxPlayers = static_cast<uint8_t>(max);
  r.isOpen = open;
  r.isVisible = visible;
  return true;
}

// The form ParseRoom reads back: 3 of 8 players, open, hidden, order 42 gives "3 8 1 0 42". It is
// never empty, which leaves "" free to mean a removal in pending_.
std::string RoomValue(const ListedRoom& r) {
  return std::to_string(r.players) + " " + std::to_string(r.maxPlayers) + " " +
         (r.isOpen ? "1" : "0") + " " + (r.isVisible ? "1" : "0") + " " + std::to_string(r.order);
}

// "host port seats front"
bool ParseShard(const std::string& value, ShardAddress& where, std::size_t& players, bool& front) {
  auto w = Words(value);
  unsigned port = 0, isFront = 0;
  if (w.size() != 4 || !Number(w[1], port) || port == 0 || port > 65535 || !Number(w[2], players) ||
      !Number(w[3], isFront) || isFront > 1 || w[0].empty() || w[0].size() > 253)
    return false;
  front = isFront == 1;
  where.host = std::string(w[0]);
  if (!wire::ValidName(where.host, 253)) return false;
  where.port = static_cast<uint16_t>(port);
  return true;
}

// c_ is either the connection in use or null. Command and Pipeline both test it, so a method may
// go on issuing commands after one of them has lost the connection; the rest simply return
// nothing.
class RedisShard : public RoomDirectory {
 public:
  RedisShard(const RedisOptions& o, ShardAddress where, std::function<void(const std::string&)> log)
      : o_(o), where_(std::move(where)), id_(NewShardId()), log_(std::move(log)) {
    // An empty callback becomes one that does nothing, so no later call has to test it.
    if (!log_) log_ = [](const std::string&) {};
  }
  ~RedisShard() override {
    // A shard that stops on purpose leaves at once instead of when its entry expires.
    if (!c_) return;
    for (auto& [field, r] : mine_)
      Command("HDEL %s %b", (o_.prefix + "names").c_str(), field.data(), field.size());
    Command("DEL %s", (o_.prefix + "rooms:" + id_).c_str());
    Command("DEL %s", (o_.prefix + "shard:" + id_).c_str());
    Command("INCR %s", (o_.prefix + "ver:" + id_).c_str());
    // With the id out of the set, the other shards find it missing at their next read and drop its
    // rooms through Gone.
    Command("SREM %s %s", (o_.prefix + "shards").c_str(), id_.c_str());
    // A command above may have lost the connection and set c_ to null, which redisFree accepts.
    redisFree(c_);
  }

  bool Connect(std::string* error) {
    // Half a second to connect and 0.3 seconds for each read or write limit how long an
    // unresponsive Redis holds up the shard's thread, since these calls block.
    timeval tv{0, 500000};
    c_ = redisConnectWithTimeout(o_.host.c_str(), o_.port, tv);
    if (!c_ || c_->err) {
      if (error)
        *error = "Redis at " + o_.host + ":" + std::to_string(o_.port) + ": " +
                 (c_ ? c_->errstr : "cannot allocate a connection");
      if (c_) redisFree(c_);
      c_ = nullptr;
      return false;
    }
    timeval io{0, 300000};
    redisSetTimeout(c_, io);
    // The entry has to exist before the first Claim: other shards may take over a name whose
    // holder has no entry. Beat can itself lose the connection, hence the test of c_ after it.
    Beat();
    return c_ != nullptr;
  }

  const std::string& shardId() const override { return id_; }
  bool front() const override { return o_.front; }
  bool available() const override { return c_ != nullptr; }

  bool Claim(const std::string& realm, const std::string& name, uint64_t* order) override {
    if (!c_) return false;
    std::string field = Key(realm, name);
    // The 2 is the number of keys: the names hash and the order counter. The field, this shard's
    // id and the entry prefix follow as ARGV[1] to ARGV[3]. Redis runs a script as one step, so
    // two shards cannot both find the same name free.
    Reply r = Command("EVAL %s 2 %s %s %b %s %s", kClaimScript, (o_.prefix + "names").c_str(),
                      (o_.prefix + "order").c_str(), field.data(), field.size(), id_.c_str(),
                      (o_.prefix + "shard:").c_str());
    // INCR starts at 1, so 0 can only mean that the name is held. `order` is left untouched on
    // failure.
    if (!r || r->type != REDIS_REPLY_INTEGER || r->integer <= 0) return false;
    *order = static_cast<uint64_t>(r->integer);
    return true;
  }
  // Nothing is sent until the next Tick. Several changes to one room in between collapse into the
  // last, because pending_ holds one value per field.
  void Publish(const ListedRoom& room) override {
    std::string field = Key(room.realm, room.name);
    mine_[field] = room;
    pending_[field] = RoomValue(room);
  }
  void Release(const std::string& realm, const std::string& name) override {
    std::string field = Key(realm, name);
    mine_.erase(field);
    // Replaces any unsent update of the room, so a late value cannot bring it back.
    pending_[field] = "";
  }
  void TakeChanges(std::vector<ListedRoom>& out) override {
    for (ListedRoom& r : changes_) out.push_back(std::move(r));
    changes_.clear();
  }
  std::vector<ListedRoom> Others(const std::string& realm) override {
    std::vector<ListedRoom> out;
    for (auto& [id, s] : others_)
      for (auto& [field, r] : s.rooms)
        if (r.realm == realm) out.push_back(r);
    return out;
  }
  std::optional<ListedRoom> Find(const std::string& realm, const std::string& name) override {
    std::string field = Key(realm, name);
    for (auto& [id, s] : others_)
      if (auto it = s.rooms.find(field); it != s.rooms.end()) return it->second;
    if (!c_) return std::nullopt;
    // Not read yet (created a moment ago): asked for at once.
    std::string owner =
        Str(Command("HGET %s %b", (o_.prefix + "names").c_str(), field.data(), field.size()).get());
    // A room this shard holds itself is not reported: the method answers for other shards.
    if (owner.empty() || owner == id_ || owner.size() > 64) return std::nullopt;
    std::string shard = Str(Command("GET %s", (o_.prefix + "shard:" + owner).c_str()).get());
    std::string value = Str(
        Command("HGET %s %b", (o_.prefix + "rooms:" + owner).c_str(), field.data(), field.size())
            .get());
    ListedRoom r;
    std::size_t players = 0;
    bool front = false;
    // If the holder's entry has expired, `shard` is empty and fails to parse, so a name left
    // behind by a dead shard is not found.
    if (!ParseShard(shard, r.where, players, front)) return std::nullopt;
    if (!ParseRoom(field, value, r)) {
      // Claimed a moment ago and not published yet: it is there all the same.
      auto nl = field.find('\n');
      r.realm = field.substr(0, nl);
      r.name = field.substr(nl + 1);
      r.isOpen = r.isVisible = true;
    }
    r.shard = owner;
    return r;
  }
  // Seats are summed from maxPlayers, not from the players present: two rooms for 8 count as 16
  // even when empty. The other shards' sums come from their cached rooms.
  std::vector<ShardLoad> Shards() override {
    std::vector<ShardLoad> out;
    std::size_t mine = 0;
    for (auto& [f, r] : mine_) mine += r.maxPlayers;
    out.push_back({id_, where_, mine, o_.front});
    for (auto& [id, s] : others_) {
      std::size_t seats = 0;
      for (auto& [f, r] : s.rooms) seats += r.maxPlayers;
      out.push_back({id, s.where, seats, s.front});
    }
    return out;
  }

  void Tick(double now) override {
    if (!c_) {
      if (now < nextRetry_) return;
      nextRetry_ = now + kRetrySeconds;
      std::string error;
      if (!Connect(&error)) return;
      log_("room directory: Redis reachable again; publishing this shard's rooms");
      // Other shards may have removed this one's keys during the outage. Releases noted meanwhile
      // are still in pending_ as "" and go out with the rest.
      for (auto& [field, r] : mine_) pending_[field] = RoomValue(r);
    }
    if (now >= nextBeat_) {
      // A third of the TTL, at most one second: 3000 ms gives 1.0 and 1500 ms gives 0.5, so one
      // late beat does not let the entry expire.
      nextBeat_ = now + std::min(kBeatSeconds, o_.shardTtlMs / 3000.0);
      Beat();
      // Now and then every room again, names included: a shard that others took for gone
      // (Redis was slow for longer than the TTL) comes back whole.
      if (++beats_ % 10 == 0)
        for (auto& [field, r] : mine_) pending_[field] = RoomValue(r);
    }
    // After the beat, so that the shard's entry is renewed before its rooms are written.
    if (!pending_.empty()) Push();
    if (now >= nextRead_) {
      nextRead_ = now + kReadSeconds;
      Read();
    }
  }

 private:
  struct Other {
    ShardAddress where;
    std::size_t players = 0;
    bool front = false;
    // No counter read from Redis yet; a missing counter reads as 0, so a newly seen shard is
    // fetched at once.
    long long version = -1;
    std::map<std::string, ListedRoom> rooms;
  };

  Reply Command(const char* format, ...) {
    if (!c_) return {nullptr, freeReplyObject};
    va_list ap;
    va_start(ap, format);
    void* r = redisvCommand(c_, format, ap);
    va_end(ap);
    return Check(r);
  }
  // Takes ownership of `r`. Null means the connection failed, and hiredis cannot reuse such a
  // context, so it is dropped; an error reply is logged and freed, and the connection stays.
  Reply Check(void* r) {
    if (!r) {
      Lost();
      return {nullptr, freeReplyObject};
    }
    auto* reply = static_cast<redisReply*>(r);
    if (reply->type == REDIS_REPLY_ERROR) {
      log_("room directory: Redis refused a command: " + std::string(reply->str, reply->len));
      freeReplyObject(reply);
      return {nullptr, freeReplyObject};
    }
    return {reply, freeReplyObject};
  }
  void Lost() {
    log_(std::string("room directory: lost Redis (") + (c_ ? c_->errstr : "") +
         "); rooms of other shards stay listed as last seen");
    // The cache in others_ is kept, so Others and Find go on answering from it. pending_ is kept
    // too, for the next connection.
    redisFree(c_);
    c_ = nullptr;
  }
  // Pipelined: every command appended, then every reply read.
  void Pipeline(const std::vector<std::vector<std::string>>& commands,
                std::vector<Reply>& replies) {
    replies.clear();
    if (!c_) return;
    for (const auto& cmd : commands) {
      std::vector<const char*> argv;
      std::vector<std::size_t> lens;
      for (const std::string& a : cmd) {
        argv.push_back(a.data());
        lens.push_back(a.size());
      }
      redisAppendCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lens.data());
    }
    // One reply is read for each command sent; one left unread would be taken for the answer to a
    // later command.
    for (std::size_t i = 0; i < commands.size(); ++i) {
      void* r = nullptr;
      if (redisGetReply(c_, &r) != REDIS_OK) {
        Lost();
        replies.clear();
        return;
      }
      // A refused command adds a null reply, so replies keep the positions of their commands.
      replies.push_back(Check(r));
      if (!c_) return;
    }
  }
  // SET with PX restarts the expiry each time. The id is added to the set again as well, because a
  // shard that took this one for gone removes it there.
  void Beat() {
    std::size_t players = 0;
    for (auto& [f, r] : mine_) players += r.maxPlayers;
    std::vector<Reply> replies;
    Pipeline({{"SET", o_.prefix + "shard:" + id_,
               where_.host + " " + std::to_string(where_.port) + " " + std::to_string(players) +
                   (o_.front ? " 1" : " 0"),
               "PX", std::to_string(o_.shardTtlMs)},
              {"SADD", o_.prefix + "shards", id_}},
             replies);
  }
  void Push() {
    std::vector<std::vector<std::string>> cmds;
    for (auto& [field, value] : pending_) {
      if (value.empty()) {
        cmds.push_back({"HDEL", o_.prefix + "rooms:" + id_, field});
        cmds.push_back({"HDEL", o_.prefix + "names", field});
      } else {
        cmds.push_back({"HSET", o_.prefix + "rooms:" + id_, field, value});
        cmds.push_back({"HSET", o_.prefix + "names", field, id_});
      }
    }
    // Counted up after the rooms are written, so a reader that sees the new number finds the new
    // rooms.
    cmds.push_back({"INCR", o_.prefix + "ver:" + id_});
    std::vector<Reply> replies;
    Pipeline(cmds, replies);
    // After a failure all changes stay and are sent again; repeating HSET and HDEL does no harm,
    // and an extra INCR merely causes another fetch.
    if (c_) pending_.clear();
  }
  void Read() {
    Reply ids = Command("SMEMBERS %s", (o_.prefix + "shards").c_str());
    if (!ids || ids->type != REDIS_REPLY_ARRAY) return;
    std::vector<std::string> others;
    for (std::size_t i = 0; i < ids->elements; ++i) {
      std::string id = Str(ids->element[i]);
      if (!id.empty() && id != id_ && id.size() <= 64) others.push_back(id);
    }
    std::vector<std::vector<std::string>> cmds;
    for (const std::string& id : others) {
      // Two commands per shard: the replies for others[i] are at 2 * i and 2 * i + 1.
      cmds.push_back({"GET", o_.prefix + "shard:" + id});
      cmds.push_back({"GET", o_.prefix + "ver:" + id});
    }
    std::vector<Reply> replies;
    Pipeline(cmds, replies);
    // A short list means the connection broke midway. Stopping here keeps shards from being taken
    // for gone just because Redis did not answer.
    if (replies.size() != cmds.size()) return;
    std::set<std::string> alive;
    for (std::size_t i = 0; i < others.size(); ++i) {
      const std::string& id = others[i];
      std::string entry = Str(replies[2 * i].get());
      if (entry.empty()) {
        Gone(id);
        continue;
      }
      Other& s = others_[id];
      if (!ParseShard(entry, s.where, s.players, s.front)) {
        log_("room directory: skipped the unreadable entry of shard " + id);
        continue;
      }
      alive.insert(id);
      long long version = 0;
      std::string v = Str(replies[2 * i + 1].get());
      // An unreadable counter becomes -2, which differs from the initial -1, so the rooms are
      // still fetched the first time.
      if (!v.empty() && !Number(std::string_view(v), version)) version = -2;
      if (version != s.version) {
        s.version = version;
        Fetch(id, s);
      }
    }
    for (auto it = others_.begin(); it != others_.end();)
      if (!alive.count(it->first)) {
        // Gone erases the map entry, so the id is copied and the iterator moved on before the
        // call.
        std::string id = it->first;
        ++it;
        Gone(id);
      } else {
        ++it;
      }
  }
  // Reads all rooms of one shard and compares them with the cached ones, so that changes_ receives
  // just the differences, removals first. Without a usable reply the cached rooms stay.
  void Fetch(const std::string& id, Other& s) {
    Reply all = Command("HGETALL %s", (o_.prefix + "rooms:" + id).c_str());
    if (!all || all->type != REDIS_REPLY_ARRAY) return;
    std::map<std::string, ListedRoom> now;
    // HGETALL answers with fields and values in turn, hence the step of two.
    for (std::size_t i = 0; i + 1 < all->elements; i += 2) {
      std::string field = Str(all->element[i]);
      ListedRoom r;
      if (!ParseRoom(field, Str(all->element[i + 1]), r)) {
        log_("room directory: skipped an unreadable room of shard " + id);
        continue;
      }
      r.shard = id;
      r.where = s.where;
      now[field] = r;
    }
    for (auto& [field, old] : s.rooms)
      if (!now.count(field)) {
        ListedRoom gone = old;
        gone.removed = true;
        changes_.push_back(gone);
      }
    for (auto& [field, r] : now) {
      auto it = s.rooms.find(field);
      // Only what a lobby shows is compared; a room written again with the same values, as every
      // tenth beat does, causes no change.
      if (it == s.rooms.end() || it->second.players != r.players ||
          it->second.maxPlayers != r.maxPlayers || it->second.isOpen != r.isOpen ||
          it->second.isVisible != r.isVisible)
        changes_.push_back(r);
    }
    s.rooms = std::move(now);
  }
  // A shard whose entry expired: its rooms leave every lobby, and its keys the directory.
  void Gone(const std::string& id) {
    // A shard that expired before this one ever cached it has no entry here; its keys are removed
    // from Redis all the same.
    auto it = others_.find(id);
    std::vector<std::vector<std::string>> cmds;
    if (it != others_.end()) {
      log_("room directory: shard " + id + " stopped answering; its " +
           std::to_string(it->second.rooms.size()) + " rooms are gone");
      for (auto& [field, r] : it->second.rooms) {
        ListedRoom gone = r;
        gone.removed = true;
        changes_.push_back(gone);
        cmds.push_back({"HDEL", o_.prefix + "names", field});
      }
      others_.erase(it);
    }
    cmds.push_back({"DEL", o_.prefix + "rooms:" + id});
    cmds.push_back({"DEL", o_.prefix + "ver:" + id});
    cmds.push_back({"SREM", o_.prefix + "shards", id});
    std::vector<Reply> replies;
    Pipeline(cmds, replies);
  }

  RedisOptions o_;
  ShardAddress where_;
  std::string id_;
  std::function<void(const std::string&)> log_;
  redisContext* c_ = nullptr;
  std::map<std::string, ListedRoom> mine_;
  std::map<std::string, std::string> pending_;  // field -> value; "" removes
  std::map<std::string, Other> others_;
  std::vector<ListedRoom> changes_;
  double nextBeat_ = 0, nextRead_ = 0, nextRetry_ = 0;
  uint64_t beats_ = 0;
};

}  // namespace

std::unique_ptr<RoomDirectory> ConnectRedisDirectory(const RedisOptions& options,
                                                     const ShardAddress& where,
                                                     std::function<void(const std::string&)> log,
                                                     std::string* error) {
  auto d = std::make_unique<RedisShard>(options, where, std::move(log));
  if (!d->Connect(error)) return nullptr;
  return d;
}

}  // namespace sb::server
