#include "service/server/redis_directory.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "service/protocol/wire.h"
#include "service/server/redis_link.h"

namespace sb::server {

namespace {

using Commands = std::vector<std::vector<std::string>>;

// Lets a shard take a name nobody holds, or one whose holder's entry has expired; answers
// the room's creation order, or 0 when a live shard holds the name.
constexpr const char* kClaimScript = R"(
local owner = redis.call('HGET', KEYS[1], ARGV[1])
if owner and owner ~= ARGV[2] and redis.call('EXISTS', ARGV[3] .. owner) == 1 then return 0 end
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
return redis.call('INCR', KEYS[2]))";

constexpr double kBeatSeconds = 1.0;
constexpr double kReadSeconds = 0.25;
// A lookup of a room not seen yet asks for a reading this soon after the last one at most:
// lookups share readings, so they cost Redis nothing of their own.
constexpr double kSoonestRead = 0.05;
constexpr double kRetrySeconds = 1.0;
constexpr double kLookupWait = 1.0;             // a lookup is answered from what is known by then
constexpr std::size_t kMaxWaitingLookups = 64;  // past it, at once
constexpr std::size_t kMaxField = 512;
constexpr std::size_t kMaxWarned = 4096;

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

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
bool ParseRoom(const std::string& field, std::string_view value, ListedRoom& r) {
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
bool ParseShard(std::string_view value, ShardAddress& where, std::size_t& players, bool& front) {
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

enum class Checked { Good, Unreadable, Forged };

// `value` is "<entry> <mac>": the entry, when its mac is that of `signedAs` + entry.
Checked Verify(const std::string& secret, const std::string& signedAs, const std::string& value,
               std::string_view* entry) {
  auto space = value.rfind(' ');
  if (space == std::string::npos || value.size() - space - 1 != 64) return Checked::Unreadable;
  *entry = std::string_view(value).substr(0, space);
  std::string want = EntryMac(secret, signedAs + std::string(*entry));
  if (CRYPTO_memcmp(want.data(), value.data() + space + 1, 64) != 0) return Checked::Forged;
  return Checked::Good;
}

struct Other {
  ShardAddress where;
  std::size_t players = 0;
  bool front = false;
  long long version = -1;
  std::map<std::string, ListedRoom> rooms;
};

class RedisShard : public RoomDirectory {
 public:
  RedisShard(const RedisOptions& o, ShardAddress where, std::function<void(const std::string&)> log)
      : o_(o), where_(std::move(where)), id_(NewShardId()), log_(std::move(log)) {
    if (!log_) log_ = [](const std::string&) {};
    link_o_.host = o.host;
    link_o_.port = o.port;
    link_o_.user = o.user;
    link_o_.password = o.password;
    link_o_.tls = o.tls;
    link_o_.caFile = o.tlsCaFile;
    link_o_.certFile = o.tlsCertFile;
    link_o_.keyFile = o.tlsKeyFile;
    link_o_.serverName = o.tlsServerName;
    link_o_.timeoutMs = o.timeoutMs;
  }
  ~RedisShard() override {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // At start, on the caller's thread: Redis reached and the login taken, then the thread.
  bool Connect(std::string* error) {
    if (!link_.Open(link_o_, error)) return false;
    Beat();
    if (!link_.open())
      return (*error = "Redis at " + o_.host + ":" + std::to_string(o_.port) +
                       " closed the connection at the first write",
              false);
    available_ = true;
    nextBeat_ = Now() + kBeatSeconds;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  const std::string& shardId() const override { return id_; }
  bool front() const override { return o_.front; }
  bool available() const override {
    std::lock_guard<std::mutex> g(mu_);
    return available_;
  }

  void Claim(const std::string& realm, const std::string& name, ClaimDone done) override {
    uint64_t ticket = nextTicket_++;
    claimsWaiting_[ticket] = std::move(done);
    {
      std::lock_guard<std::mutex> g(mu_);
      claimJobs_.push_back({ticket, Key(realm, name)});
    }
    cv_.notify_all();
  }
  void Publish(const ListedRoom& room) override {
    std::string field = Key(room.realm, room.name);
    {
      std::lock_guard<std::mutex> g(mu_);
      mine_[field] = room;
      pending_[field] = RoomValue(room);
    }
    cv_.notify_all();
  }
  void Release(const std::string& realm, const std::string& name) override {
    std::string field = Key(realm, name);
    {
      std::lock_guard<std::mutex> g(mu_);
      mine_.erase(field);
      pending_[field] = "";
    }
    cv_.notify_all();
  }
  void TakeChanges(std::vector<ListedRoom>& out) override {
    std::lock_guard<std::mutex> g(mu_);
    for (ListedRoom& r : changes_) out.push_back(std::move(r));
    changes_.clear();
  }
  std::vector<ListedRoom> Others(const std::string& realm) override {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<ListedRoom> out;
    for (auto& [id, s] : view_)
      for (auto& [field, r] : s.rooms)
        if (r.realm == realm) out.push_back(r);
    return out;
  }
  void Find(const std::string& realm, const std::string& name, FindDone done) override {
    std::string field = Key(realm, name);
    std::optional<ListedRoom> known;
    {
      std::lock_guard<std::mutex> g(mu_);
      known = Known(field);
      if (!known && available_ && lookups_.size() < kMaxWaitingLookups) {
        // Not seen yet (made a moment ago): the reading after the one under way tells.
        lookups_.push_back({field, std::move(done), reads_ + 2, now_ + kLookupWait});
        readSoon_ = true;
        cv_.notify_all();
        return;
      }
    }
    done(std::move(known));
  }
  std::vector<ShardLoad> Shards() override {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<ShardLoad> out;
    std::size_t mine = 0;
    for (auto& [f, r] : mine_) mine += r.maxPlayers;
    out.push_back({id_, where_, mine, o_.front});
    for (auto& [id, s] : view_) {
      std::size_t seats = 0;
      for (auto& [f, r] : s.rooms) seats += r.maxPlayers;
      out.push_back({id, s.where, seats, s.front});
    }
    return out;
  }

  // On the shard's thread: the answers the directory's thread has, handed to their callers.
  void Tick(double now) override {
    std::vector<ClaimAnswer> answers;
    std::vector<std::string> lines;
    std::vector<std::pair<FindDone, std::optional<ListedRoom>>> found;
    {
      std::lock_guard<std::mutex> g(mu_);
      now_ = now;
      answers.swap(claimAnswers_);
      lines.swap(logs_);
      for (auto it = lookups_.begin(); it != lookups_.end();) {
        if (reads_ >= it->afterRead || now >= it->until || !available_) {
          found.emplace_back(std::move(it->done), Known(it->field));
          it = lookups_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const std::string& line : lines) log_(line);
    for (ClaimAnswer& a : answers) {
      auto it = claimsWaiting_.find(a.ticket);
      if (it == claimsWaiting_.end()) continue;
      ClaimDone done = std::move(it->second);
      claimsWaiting_.erase(it);
      done(a.result, a.order);
    }
    for (auto& [done, room] : found) done(std::move(room));
  }

 private:
  struct ClaimJob {
    uint64_t ticket;
    std::string field;
  };
  struct ClaimAnswer {
    uint64_t ticket;
    ClaimResult result;
    uint64_t order;
  };
  struct Lookup {
    std::string field;
    FindDone done;
    uint64_t afterRead;
    double until;
  };

  // A room of another shard in the last view (the lock is held).
  std::optional<ListedRoom> Known(const std::string& field) const {
    for (auto& [id, s] : view_)
      if (auto it = s.rooms.find(field); it != s.rooms.end()) return it->second;
    return std::nullopt;
  }

  // ---- the directory's thread ----
  void Run() {
    std::unique_lock<std::mutex> lk(mu_);
    while (!stop_) {
      const double now = Now();
      double due = std::min(nextBeat_, nextRead_);
      if (readSoon_) due = std::min(due, lastRead_ + kSoonestRead);
      if (!link_.open()) due = std::min(due, nextRetry_);
      if (claimJobs_.empty() && pending_.empty() && now < due) {
        cv_.wait_for(lk, std::chrono::duration<double>(due - now));
        continue;
      }
      std::deque<ClaimJob> jobs;
      jobs.swap(claimJobs_);
      std::map<std::string, std::string> writes;
      writes.swap(pending_);
      lk.unlock();
      Work(now, jobs, writes);
      lk.lock();
    }
    lk.unlock();
    Leave();
  }

  void Work(double now, std::deque<ClaimJob>& jobs, std::map<std::string, std::string>& writes) {
    if (!link_.open() && now >= nextRetry_) Reconnect(now, writes);
    if (!link_.open()) {
      for (const ClaimJob& j : jobs) Answer(j.ticket, ClaimResult::Unreachable, 0);
      return;
    }
    for (const ClaimJob& j : jobs) DoClaim(j);
    if (!writes.empty()) Push(writes);
    if (now >= nextBeat_) {
      nextBeat_ = now + std::min(kBeatSeconds, o_.shardTtlMs / 3000.0);
      Beat();
      // Now and then every room again, names included: a shard that others took for gone
      // (Redis was slow for longer than the TTL) comes back whole.
      if (++beats_ % 10 == 0) {
        std::map<std::string, std::string> all = AllMine();
        Push(all);
      }
    }
    bool soon;
    {
      std::lock_guard<std::mutex> g(mu_);
      soon = readSoon_;
    }
    if (now >= nextRead_ || (soon && now >= lastRead_ + kSoonestRead)) {
      nextRead_ = now + kReadSeconds;
      lastRead_ = now;
      Read();
    }
  }

  void Reconnect(double now, std::map<std::string, std::string>& writes) {
    nextRetry_ = now + kRetrySeconds;
    std::string error;
    if (!link_.Open(link_o_, &error)) {
      if (!lostSaid_) Say("room directory: Redis cannot be reached: " + error);
      lostSaid_ = true;
      writes.clear();  // published again, whole, when Redis is back
      return;
    }
    lostSaid_ = false;
    Say("room directory: Redis reachable again; publishing this shard's rooms");
    writes = AllMine();
    Beat();
    SetAvailable(link_.open());
  }

  std::map<std::string, std::string> AllMine() {
    std::lock_guard<std::mutex> g(mu_);
    std::map<std::string, std::string> all;
    for (auto& [field, r] : mine_) all[field] = RoomValue(r);
    return all;
  }

  void Say(std::string line) {
    std::lock_guard<std::mutex> g(mu_);
    logs_.push_back(std::move(line));
  }
  void SetAvailable(bool up) {
    std::lock_guard<std::mutex> g(mu_);
    available_ = up;
  }
  void Answer(uint64_t ticket, ClaimResult result, uint64_t order) {
    std::lock_guard<std::mutex> g(mu_);
    claimAnswers_.push_back({ticket, result, order});
  }

  // Runs the commands; on a failed link the link is closed and the directory unavailable.
  bool Exec(const Commands& cmds, std::vector<RedisReply>& replies) {
    std::string error;
    if (link_.Run(cmds, replies, &error)) {
      for (const RedisReply& r : replies)
        if (r->type == REDIS_REPLY_ERROR)
          Warn("refused:" + std::string(r->str, std::min<std::size_t>(r->len, 64)),
               "room directory: Redis refused a command: " + std::string(r->str, r->len));
      return true;
    }
    Say("room directory: lost Redis (" + error +
        "); rooms of other shards stay listed as last seen");
    lostSaid_ = false;
    SetAvailable(false);
    return false;
  }

  void DoClaim(const ClaimJob& j) {
    std::vector<RedisReply> r;
    if (!Exec({{"EVAL", kClaimScript, "2", o_.prefix + "names", o_.prefix + "order", j.field, id_,
                o_.prefix + "shard:"}},
              r))
      return Answer(j.ticket, ClaimResult::Unreachable, 0);
    if (r[0]->type != REDIS_REPLY_INTEGER) return Answer(j.ticket, ClaimResult::Unreachable, 0);
    if (r[0]->integer <= 0) return Answer(j.ticket, ClaimResult::Taken, 0);
    Answer(j.ticket, ClaimResult::Claimed, static_cast<uint64_t>(r[0]->integer));
  }

  std::string Signed(const std::string& signedAs, const std::string& entry) const {
    return entry + " " + EntryMac(o_.shardSecret, signedAs + entry);
  }
  std::string ShardSigned() const { return "shard " + o_.prefix + id_ + " "; }
  std::string RoomSigned(const std::string& id, const std::string& field) const {
    return "room " + o_.prefix + id + " " + field + " ";
  }

  void Beat() {
    std::size_t players = 0;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& [f, r] : mine_) players += r.maxPlayers;
    }
    std::string entry = where_.host + " " + std::to_string(where_.port) + " " +
                        std::to_string(players) + (o_.front ? " 1" : " 0");
    std::vector<RedisReply> replies;
    Exec({{"SET", o_.prefix + "shard:" + id_, Signed(ShardSigned(), entry), "PX",
           std::to_string(o_.shardTtlMs)},
          {"SADD", o_.prefix + "shards", id_}},
         replies);
  }

  void Push(const std::map<std::string, std::string>& writes) {
    Commands cmds;
    for (auto& [field, value] : writes) {
      if (value.empty()) {
        cmds.push_back({"HDEL", o_.prefix + "rooms:" + id_, field});
        cmds.push_back({"HDEL", o_.prefix + "names", field});
      } else {
        cmds.push_back(
            {"HSET", o_.prefix + "rooms:" + id_, field, Signed(RoomSigned(id_, field), value)});
        cmds.push_back({"HSET", o_.prefix + "names", field, id_});
      }
    }
    cmds.push_back({"INCR", o_.prefix + "ver:" + id_});
    std::vector<RedisReply> replies;
    Exec(cmds, replies);
  }

  // Logged once per key: an entry that stays forged is not a line a second.
  void Warn(const std::string& key, const std::string& line) {
    if (warned_.size() >= kMaxWarned) warned_.clear();
    if (warned_.insert(key).second) Say(line);
  }

  void Read() {
    std::vector<RedisReply> ids;
    if (!Exec({{"SMEMBERS", o_.prefix + "shards"}}, ids) || ids[0]->type != REDIS_REPLY_ARRAY)
      return;
    std::vector<std::string> others;
    for (std::size_t i = 0; i < ids[0]->elements; ++i) {
      std::string id = Str(ids[0]->element[i]);
      if (!id.empty() && id != id_ && id.size() <= 64) others.push_back(id);
    }
    Commands cmds;
    for (const std::string& id : others) {
      cmds.push_back({"GET", o_.prefix + "shard:" + id});
      cmds.push_back({"GET", o_.prefix + "ver:" + id});
    }
    std::vector<RedisReply> replies;
    if (!cmds.empty() && !Exec(cmds, replies)) return;
    std::vector<ListedRoom> changes;
    std::set<std::string> alive;
    for (std::size_t i = 0; i < others.size(); ++i) {
      const std::string& id = others[i];
      std::string entry = Str(replies[2 * i].get());
      if (entry.empty()) continue;  // expired: gone below
      if (!ReadShard(id, entry)) {
        // A shard known to be genuine keeps its last verified state while its entry is
        // overwritten; it writes it anew within a second.
        if (seen_.count(id)) alive.insert(id);
        continue;
      }
      alive.insert(id);
      Other& s = seen_[id];
      long long version = 0;
      std::string v = Str(replies[2 * i + 1].get());
      if (!v.empty() && !Number(std::string_view(v), version)) version = -2;
      if (version != s.version) {
        s.version = version;
        if (!Fetch(id, s, changes)) return;
      }
    }
    std::vector<std::string> gone;
    for (auto& [id, s] : seen_)
      if (!alive.count(id)) gone.push_back(id);
    for (const std::string& id : gone) Gone(id, changes);
    // Expired entries whose shard this one never saw: their keys go too.
    for (std::size_t i = 0; i < others.size(); ++i)
      if (Str(replies[2 * i].get()).empty() && !std::count(gone.begin(), gone.end(), others[i]))
        Gone(others[i], changes);
    std::lock_guard<std::mutex> g(mu_);
    view_ = seen_;
    for (ListedRoom& r : changes) changes_.push_back(std::move(r));
    ++reads_;
    readSoon_ = false;
  }

  // The entry of shard `id`, verified into seen_; false (logged once) when it is forged or
  // unreadable.
  bool ReadShard(const std::string& id, const std::string& entry) {
    std::string_view body;
    Checked c = Verify(o_.shardSecret, "shard " + o_.prefix + id + " ", entry, &body);
    ShardAddress where;
    std::size_t players = 0;
    bool front = false;
    if (c == Checked::Forged) {
      Warn("shard:" + id, "room directory: ignored the entry of shard " + id +
                              ": its signature does not verify (not written by a shard holding "
                              "the shards' secret)");
      return false;
    }
    if (c == Checked::Unreadable || !ParseShard(body, where, players, front)) {
      Warn("shard:" + id, "room directory: skipped the unreadable entry of shard " + id);
      return false;
    }
    Other& s = seen_[id];
    s.where = where;
    s.players = players;
    s.front = front;
    return true;
  }

  bool Fetch(const std::string& id, Other& s, std::vector<ListedRoom>& changes) {
    std::vector<RedisReply> all;
    if (!Exec({{"HGETALL", o_.prefix + "rooms:" + id}}, all)) return false;
    if (all[0]->type != REDIS_REPLY_ARRAY) return true;
    std::map<std::string, ListedRoom> now;
    for (std::size_t i = 0; i + 1 < all[0]->elements; i += 2) {
      std::string field = Str(all[0]->element[i]);
      const std::string value = Str(all[0]->element[i + 1]);
      std::string_view body;  // within `value`
      Checked c = Verify(o_.shardSecret, RoomSigned(id, field), value, &body);
      ListedRoom r;
      if (c == Checked::Forged) {
        Warn("room:" + id + "\n" + field,
             "room directory: ignored a room of shard " + id +
                 ": its signature does not verify (not written by that shard)");
        continue;
      }
      if (c == Checked::Unreadable || !ParseRoom(field, body, r)) {
        Warn("room:" + id + "\n" + field,
             "room directory: skipped an unreadable room of shard " + id);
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
        changes.push_back(gone);
      }
    for (auto& [field, r] : now) {
      auto it = s.rooms.find(field);
      if (it == s.rooms.end() || it->second.players != r.players ||
          it->second.maxPlayers != r.maxPlayers || it->second.isOpen != r.isOpen ||
          it->second.isVisible != r.isVisible)
        changes.push_back(r);
    }
    s.rooms = std::move(now);
    return true;
  }

  // A shard whose entry expired: its rooms leave every lobby, and its keys the directory.
  void Gone(const std::string& id, std::vector<ListedRoom>& changes) {
    auto it = seen_.find(id);
    Commands cmds;
    if (it != seen_.end()) {
      Say("room directory: shard " + id + " stopped answering; its " +
          std::to_string(it->second.rooms.size()) + " rooms are gone");
      for (auto& [field, r] : it->second.rooms) {
        ListedRoom gone = r;
        gone.removed = true;
        changes.push_back(gone);
        cmds.push_back({"HDEL", o_.prefix + "names", field});
      }
      seen_.erase(it);
    }
    cmds.push_back({"DEL", o_.prefix + "rooms:" + id});
    cmds.push_back({"DEL", o_.prefix + "ver:" + id});
    cmds.push_back({"SREM", o_.prefix + "shards", id});
    std::vector<RedisReply> replies;
    Exec(cmds, replies);
  }

  // A shard that stops on purpose leaves at once instead of when its entry expires.
  void Leave() {
    if (!link_.open()) return;
    Commands cmds;
    for (auto& [field, r] : mine_) cmds.push_back({"HDEL", o_.prefix + "names", field});
    cmds.push_back({"DEL", o_.prefix + "rooms:" + id_});
    cmds.push_back({"DEL", o_.prefix + "shard:" + id_});
    cmds.push_back({"INCR", o_.prefix + "ver:" + id_});
    cmds.push_back({"SREM", o_.prefix + "shards", id_});
    std::vector<RedisReply> replies;
    std::string error;
    link_.Run(cmds, replies, &error);
  }

  const RedisOptions o_;
  RedisLinkOptions link_o_;
  const ShardAddress where_;
  const std::string id_;
  std::function<void(const std::string&)> log_;

  // The shard's thread only.
  std::map<uint64_t, ClaimDone> claimsWaiting_;
  uint64_t nextTicket_ = 1;

  // Shared, under mu_.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool available_ = false;
  bool readSoon_ = false;
  double now_ = 0;      // the shard's clock, at its last Tick
  uint64_t reads_ = 0;  // readings done
  std::map<std::string, ListedRoom> mine_;
  std::map<std::string, std::string> pending_;  // field -> value; "" removes
  std::deque<ClaimJob> claimJobs_;
  std::vector<ClaimAnswer> claimAnswers_;
  std::map<std::string, Other> view_;
  std::vector<ListedRoom> changes_;
  std::vector<Lookup> lookups_;
  std::vector<std::string> logs_;

  // The directory's thread only (and Connect before it starts).
  RedisLink link_;
  std::map<std::string, Other> seen_;
  std::set<std::string> warned_;
  double nextBeat_ = 0, nextRead_ = 0, nextRetry_ = 0, lastRead_ = 0;
  uint64_t beats_ = 0;
  bool lostSaid_ = false;
  std::thread thread_;
};

}  // namespace

std::string EntryMac(const std::string& key, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 15]);
  }
  return out;
}

std::unique_ptr<RoomDirectory> ConnectRedisDirectory(const RedisOptions& options,
                                                     const ShardAddress& where,
                                                     std::function<void(const std::string&)> log,
                                                     std::string* error) {
  if (options.shardSecret.empty()) {
    if (error) *error = "the shards' secret is missing";
    return nullptr;
  }
  auto d = std::make_unique<RedisShard>(options, where, std::move(log));
  std::string why;
  if (!d->Connect(&why)) {
    if (error) *error = why;
    return nullptr;
  }
  return d;
}

}  // namespace sb::server
