// A match of several clients on the shipped game (lobby, hub, valley) over the in-memory
// transport, with helpers that put a player's avatar somewhere, put an item in its hands the way
// taking it does, and record the messages each client's notification line showed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/game_hub.h"
#include "net/messages.h"
#include "net/outcome.h"
#include "player/player_animator.h"
#include "player/use_objects.h"
#include "tests/bots/bot_match.h"
#include "world/objectives.h"

namespace sb::test {

// View ids of the valley's items (docs/valley.md: from 200 in file order).
inline constexpr int kKeyItem = 200;
inline constexpr int kGasolineItem = 203;
inline constexpr int kFlareGunItem = 204;
inline constexpr int kShedWheel = 205;
inline constexpr int kPistolItem = 207;
inline constexpr int kEastWheel = 214;
inline constexpr int kNorthWestWheel = 215;

struct EscapeMatch {
  BotMatch m;
  std::vector<std::vector<std::string>> shown;  // per client, every message the line showed

  explicit EscapeMatch(int clients) : m({.worlds = clients, .navigation = false}) {
    shown.resize(clients);
    m.Gather(false);
    EXPECT_TRUE(m.Until([&] { return m.AllPlaying(); }, 15)) << m.Progress();
    // After each frame: a new text on the line is one message; the line is then cleared, so a
    // message repeated later is seen again.
    m.harness.AddTicker([this](double) { Record(); });
    m.harness.Step(5);
    for (auto& s : shown) s.clear();  // the start's own lines, if any
  }

  void Record() {
    for (std::size_t i = 0; i < shown.size(); ++i)
      if (Text* t = Line(i); t && !t->text.empty()) {
        shown[i].push_back(t->text);
        t->text.clear();
      }
  }
  World& world(std::size_t i) { return m.world(i); }
  GameObject* avatar(std::size_t i) { return m.avatar(i); }
  Text* Line(std::size_t i) {
    auto* n = NotificationController::instance(world(i));
    return n ? n->uiText.get() : nullptr;
  }
  GameManager* Manager(std::size_t i) {
    GameHub* hub = m.hub(i);
    return hub ? hub->GetComponent<GameManager>() : nullptr;
  }
  GameObject* Item(std::size_t on, int viewId) {
    NetworkIdentity* id = m.client(on).FindIdentity(viewId);
    return id ? &id->gameObject() : nullptr;
  }
  template <class T>
  T* On(std::size_t i, std::string_view path) {
    GameObject* o = world(i).Find(path);
    return o ? o->GetComponent<T>() : nullptr;
  }

  // Player i's avatar stands at `p` (its capsule's middle), from the next physics step on.
  void Put(std::size_t i, Vec3 p) { avatar(i)->transform().SetPosition(p); }
  // Beside the car, inside its trigger; and well away from it.
  Vec3 AtCar() {
    Transform& t = world(0).Find("Car/CarTrigger")->transform();
    return t.TransformPoint({1.7f, -0.2f, 0});
  }
  Vec3 Away(Vec3 from, float metres = 12) { return from + Vec3{metres, 0.5f, 0}; }
  Vec3 AtDoor() { return world(0).Find("LockedCabin/DoorTrigger")->transform().position(); }

  // Player i takes the item as its interaction does: hands shown everywhere, the item parked.
  void Give(std::size_t i, int viewId) {
    GameObject* item = Item(i, viewId);
    ASSERT_TRUE(item) << viewId;
    auto* use = avatar(i)->GetComponentInChildren<UseObjects>(true);
    avatar(i)->GetComponent<NetworkIdentity>()->Call(msg::ChangeEquipment, RpcTarget::All,
                                                     int32_t{item->GetComponent<sb::Item>()->id});
    use->myEquipment = item;
    item->GetComponent<sb::Item>()->PickUp();
    m.harness.Step(3);
  }
  GameObject* Held(std::size_t i) {
    auto* use = avatar(i)->GetComponentInChildren<UseObjects>(true);
    return use ? use->myEquipment.get() : nullptr;
  }
  // What client `on` shows in the hands of client `owner`'s avatar: -1 for nothing.
  int Shown(std::size_t owner, std::size_t on) {
    GameObject* copy = m.Copy(owner, on);
    auto* look = copy ? copy->GetComponentInChildren<PlayerAnimator>(true) : nullptr;
    if (!look) return -2;
    for (std::size_t k = 0; k < look->objects.size(); ++k)
      if (k != 4 && look->objects[k] && look->objects[k]->activeSelf()) return static_cast<int>(k);
    return -1;
  }
  // Walks player i in at `p` and out again, half a second each: enough for the triggers on
  // every client, which see the avatar's copy through the object sync. It comes from a few
  // steps away, where it stood a moment (the server places a player's claims by its synced
  // avatar, and no player crosses the valley in one frame).
  void Visit(std::size_t i, Vec3 p) {
    Put(i, Away(p));
    m.harness.RunFor(0.2);
    Put(i, p);
    m.harness.RunFor(0.5);
    Put(i, Away(p));
    m.harness.RunFor(0.5);
  }
  std::vector<std::string> Take(std::size_t i) {
    Record();
    return std::exchange(shown[i], {});
  }
};

}  // namespace sb::test
