// The numbers the server checks the game's calls by (net/claims.h) are the shipped content's:
// the weapons on the avatar, the monsters' blows, the car and the flare point in the valley.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "content/content.h"
#include "content/monster_content.h"
#include "content/player_content.h"
#include "net/claims.h"
#include "platform/data.h"
#include "player/weapon.h"

namespace sb::test {
namespace {

namespace claims = sb::msg::claims;

Data Parse(std::string_view text) {
  Data doc;
  std::string error;
  EXPECT_TRUE(ParseData(text, doc, error)) << error;
  return doc;
}

const Data* Field(const Data& d, std::string_view key) {
  if (const Data::Map* m = d.asMap())
    for (const auto& [k, v] : *m)
      if (k == key) return &v;
  return nullptr;
}

double Number(const Data* d, double otherwise) {
  return d && d->asNumber() ? *d->asNumber() : otherwise;
}

// The component of `type` on the object, or null.
const Data* Component(const Data& object, std::string_view type) {
  const Data* list = Field(object, "components");
  if (list && list->asList())
    for (const Data& c : *list->asList())
      if (const Data* t = Field(c, "type"); t && t->asString() && *t->asString() == type) return &c;
  return nullptr;
}

// The object at `path` ("GunObjects/Pistol") under `root`'s children.
const Data* Child(const Data& root, std::string_view path) {
  const Data* at = &root;
  while (!path.empty() && at) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    const Data* children = Field(*at, "children");
    if (!children) children = Field(*at, "objects");
    const Data* next = nullptr;
    if (children && children->asList())
      for (const Data& c : *children->asList())
        if (const Data* n = Field(c, "name"); n && n->asString() && *n->asString() == name)
          next = &c;
    at = next;
    path = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  }
  return at;
}

Vec3 Position(const Data& object) {
  const Data* p = Field(object, "position");
  if (!p || !p->asList() || p->asList()->size() != 3) return {};
  const Data::List& l = *p->asList();
  return {static_cast<float>(Number(&l[0], 0)), static_cast<float>(Number(&l[1], 0)),
          static_cast<float>(Number(&l[2], 0))};
}

TEST(Claims, TheWeaponsAreTheAvatarsWeaponsByTheItemTheyAreHeldAs) {
  const Data player = Parse(PlayerContentFile("player.json"));
  const Data* held = Component(player, "HeldView");
  ASSERT_TRUE(held && Field(*held, "views") && Field(*held, "views")->asList());
  const Data::List& views = *Field(*held, "views")->asList();
  const Weapon defaults;
  int dealing = 0;  // weapons on the avatar that deal damage
  for (std::size_t kind = 0; kind < views.size(); ++kind) {
    if (!views[kind].asString()) continue;
    const Data* object = Child(player, *views[kind].asString());
    ASSERT_NE(object, nullptr) << *views[kind].asString();
    const Data* w = Component(*object, "Weapon");
    if (!w || Number(Field(*w, "maxDamage"), 0) <= 1) continue;  // not a weapon, or the flare gun
    ++dealing;
    SCOPED_TRACE(*views[kind].asString());
    auto it = std::find_if(claims::kWeapons.begin(), claims::kWeapons.end(),
                           [&](const claims::Weapon& c) { return c.held == int32_t(kind); });
    ASSERT_NE(it, claims::kWeapons.end());
    EXPECT_EQ(it->minDamage, Number(Field(*w, "minDamage"), defaults.minDamage));
    EXPECT_EQ(it->maxDamage, Number(Field(*w, "maxDamage"), defaults.maxDamage) - 1);
    EXPECT_FLOAT_EQ(it->reach, Number(Field(*w, "shootDistance"), defaults.shootDistance));
    EXPECT_FLOAT_EQ(it->roundSeconds, Number(Field(*w, "fireRate"), defaults.fireRate));
    EXPECT_EQ(it->hitsPerRound, Number(Field(*w, "shotsPerRound"), defaults.shotsPerRound));
  }
  EXPECT_EQ(dealing, static_cast<int>(claims::kWeapons.size()));
  ASSERT_TRUE(views.at(claims::kItemFirstAidKit).asString());
  const Data* kit = Child(player, *views[claims::kItemFirstAidKit].asString());
  EXPECT_TRUE(kit && Component(*kit, "FirstAidKit"));
  EXPECT_TRUE(views.at(msg::kItemFlareGun).asString());
  // Nobody outruns the lag allowance: the avatar's run, every monster's agent.
  const Data* fpc = Component(player, "FirstPersonController");
  EXPECT_LE(Number(fpc ? Field(*fpc, "m_RunSpeed") : nullptr, 1e9), claims::kFastestSpeed);
}

TEST(Claims, TheBlowsAreTheMonstersAndTheScarecrows) {
  const char* files[] = {"small_mutant.json", "rino_monster.json", "sxi_eyes.json",
                         "vladimir.json"};
  static_assert(std::size(files) == kMonsterTemplates.size());
  std::vector<claims::Blow> shipped;
  for (std::size_t i = 0; i < kMonsterTemplates.size(); ++i) {
    const Data monster = Parse(MonsterContentFile(files[i]));
    const Data* kind = Component(monster, kMonsterTemplates[i]);
    ASSERT_NE(kind, nullptr) << files[i];
    shipped.push_back({static_cast<int32_t>(std::trunc(Number(Field(*kind, "attackDamage"), 0))),
                       static_cast<float>(Number(Field(*kind, "attackDistance"), 0))});
    const Data* body = Component(monster, "CapsuleCollider");
    EXPECT_LE(Number(body ? Field(*body, "height") : nullptr, 1e9), claims::kTallestBody);
    const Data* agent = Component(monster, "NavMeshAgent");
    EXPECT_LE(Number(agent ? Field(*agent, "speed") : nullptr, 1e9), claims::kFastestSpeed);
  }
  const Data valley = Parse(ContentFile("valley.json"));
  const Data* scarecrow = Child(valley, "MonsterSpawns/Scarecrow/Scarecrow");
  ASSERT_NE(scarecrow, nullptr);
  const Data* kind = Component(*scarecrow, "Scarecrow");
  ASSERT_TRUE(kind);
  shipped.push_back({static_cast<int32_t>(std::trunc(Number(Field(*kind, "attackDamage"), 0))),
                     static_cast<float>(Number(Field(*kind, "attackDistance"), 0))});
  ASSERT_EQ(shipped.size(), claims::kBlows.size());
  for (std::size_t i = 0; i < shipped.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(claims::kBlows[i].damage, shipped[i].damage);
    EXPECT_FLOAT_EQ(claims::kBlows[i].reach, shipped[i].reach);
  }
}

TEST(Claims, TheCarAndTheFlarePointStandWhereTheValleyPutsThem) {
  const Data valley = Parse(ContentFile("valley.json"));
  const Data* car = Child(valley, "Car");
  const Data* trigger = Child(valley, "Car/CarTrigger");
  ASSERT_TRUE(car && trigger && Component(*trigger, "CarParts"));
  EXPECT_FLOAT_EQ(Position(*car).x, claims::kCarPlace.x);
  EXPECT_FLOAT_EQ(Position(*car).z, claims::kCarPlace.z);
  EXPECT_FLOAT_EQ(Position(*trigger).x, 0);  // the trigger stands on the car's place
  EXPECT_FLOAT_EQ(Position(*trigger).z, 0);
  const Data* box = Component(*trigger, "BoxCollider");
  const Data* size = box ? Field(*box, "size") : nullptr;
  ASSERT_TRUE(size && size->asList() && size->asList()->size() == 3);
  const double half =
      std::hypot(Number(&(*size->asList())[0], 0) / 2, Number(&(*size->asList())[2], 0) / 2);
  EXPECT_NEAR(claims::kCarReach, half, 0.01);
  const Data* point = Child(valley, "FlarePoint");
  const Data* zone = Child(valley, "FlarePoint/FlareZone");
  ASSERT_TRUE(point && zone && Component(*zone, "ShootFlareHere"));
  EXPECT_FLOAT_EQ(Position(*point).x, claims::kFlarePlace.x);
  EXPECT_FLOAT_EQ(Position(*point).z, claims::kFlarePlace.z);
  EXPECT_FLOAT_EQ(Position(*zone).x, 0);
  EXPECT_FLOAT_EQ(Position(*zone).z, 0);
  const Data* sphere = Component(*zone, "SphereCollider");
  EXPECT_FLOAT_EQ(Number(sphere ? Field(*sphere, "radius") : nullptr, 0), claims::kFlareReach);
}

}  // namespace
}  // namespace sb::test
