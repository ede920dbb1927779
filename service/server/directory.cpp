#include "service/server/directory.h"

namespace sb::server {

namespace {
// The realm comes first, so in the sorted map the rooms of a realm stand side by side, which
// Others relies on.
std::string Key(const std::string& realm, const std::string& name) {
  return realm + "\n" + name;
}
}  // namespace

class LocalShard : public RoomDirectory {
 public:
  LocalShard(std::shared_ptr<LocalDirectory> dir, std::string id, bool front)
      : dir_(std::move(dir)), id_(std::move(id)), front_(front) {}
  ~LocalShard() override {
    std::lock_guard<std::mutex> g(dir_->mu_);
    for (auto it = dir_->rooms_.begin(); it != dir_->rooms_.end();) {
      if (it->second.shard == id_) {
        ListedRoom gone = it->second;
        gone.removed = true;
        Tell(gone);
        it = dir_->rooms_.erase(it);
      } else {
        ++it;
      }
    }
    dir_->shards_.erase(id_);
  }
  const std::string& shardId() const override { return id_; }
  bool front() const override { return front_; }
  void Claim(const std::string& realm, const std::string& name, ClaimDone done) override {
    uint64_t order = 0;
    {
      std::lock_guard<std::mutex> g(dir_->mu_);
      auto [it, fresh] = dir_->rooms_.try_emplace(Key(realm, name));
      if (fresh || it->second.shard == id_) {
        ListedRoom& r = it->second;
        r.realm = realm;
        r.name = name;
        r.shard = id_;
        r.where = dir_->shards_[id_].where;
        r.order = order = dir_->nextOrder_++;
      }
    }
    done(order ? ClaimResult::Claimed : ClaimResult::Taken, order);
  }
  void Publish(const ListedRoom& room) override {
    std::lock_guard<std::mutex> g(dir_->mu_);
    ListedRoom& r = dir_->rooms_[Key(room.realm, room.name)];
    r = room;
    r.shard = id_;
    r.where = dir_->shards_[id_].where;
    Tell(r);
  }
  void Release(const std::string& realm, const std::string& name) override {
    std::lock_guard<std::mutex> g(dir_->mu_);
    auto it = dir_->rooms_.find(Key(realm, name));
    if (it == dir_->rooms_.end() || it->second.shard != id_) return;
    ListedRoom gone = it->second;
    gone.removed = true;
    Tell(gone);
    dir_->rooms_.erase(it);
  }
  void TakeChanges(std::vector<ListedRoom>& out) override {
    std::lock_guard<std::mutex> g(dir_->mu_);
    auto& mine = dir_->shards_[id_].changes;
    for (ListedRoom& r : mine) out.push_back(std::move(r));
    mine.clear();
  }
  std::vector<ListedRoom> Others(const std::string& realm) override {
    std::lock_guard<std::mutex> g(dir_->mu_);
    std::vector<ListedRoom> out;
    for (auto it = dir_->rooms_.lower_bound(realm + "\n");
         it != dir_->rooms_.end() && it->second.realm == realm; ++it)
      if (it->second.shard != id_) out.push_back(it->second);
    return out;
  }
  void Find(const std::string& realm, const std::string& name, FindDone done) override {
    std::optional<ListedRoom> found;
    {
      std::lock_guard<std::mutex> g(dir_->mu_);
      auto it = dir_->rooms_.find(Key(realm, name));
      if (it != dir_->rooms_.end()) found = it->second;
    }
    done(std::move(found));
  }
  std::vector<ShardLoad> Shards() override {
    std::lock_guard<std::mutex> g(dir_->mu_);
    std::map<std::string, ShardLoad> loads;
    for (auto& [id, s] : dir_->shards_) loads[id] = {id, s.where, 0, s.front};
    for (auto& [k, r] : dir_->rooms_) loads[r.shard].seats += r.maxPlayers;
    std::vector<ShardLoad> out;
    for (auto& [id, l] : loads) out.push_back(l);
    return out;
  }
  void Tick(double) override {}

 private:
  // Every other shard hears of the change (the lock is held).
  void Tell(const ListedRoom& r) {
    for (auto& [id, s] : dir_->shards_)
      if (id != id_) s.changes.push_back(r);
  }
  std::shared_ptr<LocalDirectory> dir_;
  std::string id_;
  bool front_;
};

std::unique_ptr<RoomDirectory> LocalDirectory::Join(const ShardAddress& where, bool front) {
  std::lock_guard<std::mutex> g(mu_);
  std::string id = "shard-" + std::to_string(nextShard_++);
  shards_[id].where = where;
  shards_[id].front = front;
  // shared_from_this needs the directory to be owned by a shared_ptr already. The handle then
  // keeps it alive for as long as the shard exists.
  return std::make_unique<LocalShard>(shared_from_this(), id, front);
}

}  // namespace sb::server
