// The decision steps of the four hunting kinds on the master client: the distance rules of
// each kind, blows and their cooldown, attack names, the rhino's charge, the mutant's scent and
// the roaming spot. One client in a room on the server (so that the calls travel as in a
// match) in a bare yard; the monsters are built by hand where a rule needs exact distances.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "monsters/hunting.h"
#include "monsters/perception.h"
#include "monsters/rino_monster.h"
#include "monsters/small_mutant.h"
#include "monsters/sxi_eyes.h"
#include "monsters/vladimir.h"

namespace sb::test {
namespace {

// Records the calls an object receives, as "Name arg".
class Calls : public Component {
 public:
  std::vector<std::string> got;
  void Awake() override {
    HandleMessage(msg::AnimPlay, &Calls::AnimPlay);
    HandleMessage(msg::AnimStateChange, &Calls::AnimStateChange);
    HandleMessage(msg::ApplyDamage, &Calls::ApplyDamage);
  }
  void AnimPlay(std::string s) { got.push_back("AnimPlay " + s); }
  void AnimStateChange(int32_t s) { got.push_back("AnimStateChange " + std::to_string(s)); }
  void ApplyDamage(int32_t d) { got.push_back("ApplyDamage " + std::to_string(d)); }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (auto& c : got) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::string> Take() { return std::exchange(got, {}); }
};

struct Decisions : ::testing::Test {
  Hunt hunt{1, Ground::Yard};  // exact distances: a bare floor, nothing else around
  World& w = hunt.world(0);
  int viewId = 400;

  GameObject& Object(const std::string& name, Vec3 at) {
    GameObject& o = w.CreateObject(name);
    o.transform().SetPosition(at);
    o.AddComponent<NetworkIdentity>().viewId = viewId++;
    return o;
  }
  // A monster of kind M without agent or animator, with its vision volume.
  template <class M>
  M& Built(const std::string& name) {
    GameObject& o = Object(name, {0, 0, 0});
    o.AddComponent<AudioSource>();
    o.AddComponent<Calls>();
    M& m = o.AddComponent<M>();
    m._as = o.GetComponent<AudioSource>();
    Health& h = o.AddComponent<Health>();
    h.maxHealth = h.health = 100;
    GameObject& eye = w.CreateObject("Vision", &o);
    m.vision = &eye.AddComponent<TriggerVision>();
    w.Step(0.02);  // Start
    return m;
  }
  // A living target that records the blows it gets.
  GameObject& Target(Vec3 at, float health = 100) {
    GameObject& t = Object("Target", at);
    t.SetTag("Player");
    t.AddComponent<Calls>();
    Health& h = t.AddComponent<Health>();
    h.maxHealth = 100;
    h.health = health;
    return t;
  }
  Calls& CallsOf(Component& c) { return *c.GetComponent<Calls>(); }
};

// What one decision step does at a distance: "run", "walk", "attack", "charge" or "".
template <class M>
std::string Decide(M& m, GameObject& target, float d) {
  target.transform().SetPosition({d, 0, 0});
  m.target = &target.transform();
  m.lastState = 0;
  m.attackCooldown = 0;
  float rate = m.attackRate = 7;
  m.LateUpdate();  // Vladimir decides in Update; its LateUpdate does nothing
  m.Update();
  if (m.attackCooldown == rate) return "attack";
  if constexpr (std::is_same_v<M, RinoMonster>) {
    if (m.charging) return m.charging = false, "charge";
  }
  if (m.lastState == 2) return "run";
  if (m.lastState == 1) return "walk";
  return "";
}

TEST_F(Decisions, EachKindComparesItsDistancesStrictlyOrNotAsItsRulesSay) {
  SxiEyes& six = Built<SxiEyes>("SxiEyes");
  six.runDistance = 12, six.attackDistance = 2;
  SmallMutant& mutant = Built<SmallMutant>("SmallMutant");
  mutant.attackDistance = 1.5f;
  RinoMonster& rino = Built<RinoMonster>("RinoMonster");
  rino.chargeDistance = 14, rino.attackDistance = 2.5f;
  Vladimir& vlad = Built<Vladimir>("Vladimir");
  vlad.attackDistance = 4;
  GameObject& t = Target({});
  struct Case {
    const char* kind;
    float d;
    const char* want;
  };
  const Case cases[] = {
      {"SxiEyes", 12.5f, "run"},        {"SxiEyes", 12, "walk"},   // the run needs more
      {"SxiEyes", 2.5f, "walk"},        {"SxiEyes", 2, "attack"},  // reach includes the limit
      {"SmallMutant", 2, "walk"},       {"SmallMutant", 1.5f, "attack"},
      {"SmallMutant", 40, "walk"},  // it never runs
      {"RinoMonster", 14.5f, "charge"}, {"RinoMonster", 14, "walk"},
      {"RinoMonster", 2.5f, "attack"},  {"Vladimir", 4, ""},   // strictly less
      {"Vladimir", 3.5f, "attack"},     {"Vladimir", 30, ""},  // it never moves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " at " + std::to_string(c.d));
    t.GetComponent<Health>()->health = 100;
    std::string got = c.kind == std::string("SxiEyes")       ? Decide(six, t, c.d)
                      : c.kind == std::string("SmallMutant") ? Decide(mutant, t, c.d)
                      : c.kind == std::string("RinoMonster") ? Decide(rino, t, c.d)
                                                             : Decide(vlad, t, c.d);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(Decisions, AGaitIsAnnouncedOnceAndTheSpeedSetEachTime) {
  SxiEyes& six = Built<SxiEyes>("SxiEyes");
  GameObject& nav = six.gameObject();
  NavMeshAgent& agent = nav.AddComponent<NavMeshAgent>();
  six.nav = &agent;
  CallsOf(six).Take();
  six.lastState = 0;
  six.Run();
  agent.speed = 1;
  six.Run();
  EXPECT_EQ(agent.speed, 10);
  six.Walk();
  EXPECT_EQ(agent.speed, 3.5f);
  EXPECT_EQ(CallsOf(six).Take(),
            (std::vector<std::string>{"AnimStateChange 2", "AnimStateChange 1"}));
}

TEST_F(Decisions, BlowsComeAttackRateApartOnlyWhileTheTargetStaysInReach) {
  SxiEyes& six = Built<SxiEyes>("SxiEyes");
  six.runDistance = 12, six.attackDistance = 2, six.attackRate = 1, six.attackDamage = 5.9f;
  GameObject& t = Target({1, 0, 0});
  six.target = &t.transform();
  hunt.RunFor(0.01);
  EXPECT_EQ(CallsOf(*t.GetComponent<Calls>()).Take(), (std::vector<std::string>{"ApplyDamage 5"}));
  hunt.RunFor(0.6);
  t.transform().SetPosition({6, 0, 0});  // out of reach: chasing, the countdown stands
  hunt.RunFor(3);
  EXPECT_EQ(t.GetComponent<Calls>()->Count("ApplyDamage"), 0);
  float left = six.attackCooldown;
  EXPECT_GT(left, 0.3f);
  EXPECT_LT(left, 0.5f);
  t.transform().SetPosition({1, 0, 0});
  hunt.RunFor(left - 0.05);
  EXPECT_EQ(t.GetComponent<Calls>()->Count("ApplyDamage"), 0);
  hunt.RunFor(0.1);
  EXPECT_EQ(t.GetComponent<Calls>()->Count("ApplyDamage"), 1);
  EXPECT_EQ(HealthOf(&t).health, 90);
}

TEST_F(Decisions, AKillingBlowDropsTheTargetInTheSameFrameAndStillPlaysTheAttack) {
  for (bool vlad : {false, true}) {
    SCOPED_TRACE(vlad ? "Vladimir" : "SxiEyes");
    MonsterBehaviour* m = nullptr;
    GameObject& t = Target({1, 0, 0}, 15);
    if (vlad) {
      Vladimir& v = Built<Vladimir>("Vladimir");
      v.attackDistance = 2, v.attackDamage = 20, v.attackRate = 3, v.target = &t.transform();
      v.Update();
      EXPECT_EQ(v.target.get(), nullptr);
      m = &v;
    } else {
      SxiEyes& s = Built<SxiEyes>("SxiEyes");
      s.runDistance = 12, s.attackDistance = 2, s.attackDamage = 20, s.attackRate = 3;
      s.target = &t.transform();
      s.LateUpdate();
      EXPECT_EQ(s.target.get(), nullptr);
      m = &s;
    }
    EXPECT_LE(HealthOf(&t).health, 0);
    EXPECT_EQ(CallsOf(*m).Count("AnimPlay Attack"), 1);
  }
}

TEST_F(Decisions, AttackNamesAreAttackAndOneDigitWithTheDescribedOdds) {
  for (int variants : {3, 5}) {
    SCOPED_TRACE(variants);
    Random r(42);
    std::map<std::string, int> seen;
    const int n = 30000;
    for (int i = 0; i < n; ++i) seen[hunting::AttackName(r, variants)]++;
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(variants));
    for (auto& [name, count] : seen) {
      EXPECT_EQ(name.find('-'), std::string::npos);
      EXPECT_GE(hunting::AttackIndex(name, variants), 0) << name;
    }
    // Truncation toward zero: 0 takes -0.5..1, the top digit only its last half.
    double span = variants;
    EXPECT_NEAR(seen["Attack0"] / double(n), 1.5 / span, 0.02);
    EXPECT_NEAR(seen["Attack1"] / double(n), 1.0 / span, 0.02);
    EXPECT_NEAR(seen["Attack" + std::to_string(variants - 1)] / double(n), 0.5 / span, 0.02);
  }
  // The ends of the range: exactly -0.5 and exactly variants - 0.5.
  EXPECT_EQ(hunting::AttackIndex("Attack0", 3), 0);
  EXPECT_EQ(hunting::AttackIndex("Attack2", 3), 2);
  for (const char* bad : {"Attack3", "Attack-1", "Attack", "Attack10", "attack0", "Attack/"})
    EXPECT_EQ(hunting::AttackIndex(bad, 3), -1) << bad;
  EXPECT_EQ(hunting::AttackIndex("Attack4", 5), 4);
}

TEST_F(Decisions, AReceivedStateTheKindLacksIsRefusedOnceAndChangesNothing) {
  GameObject* m = w.Instantiate("SxiEyes", {0, 0, 0}, {});
  ASSERT_NE(m, nullptr);
  m->GetComponent<NetworkIdentity>()->viewId = viewId++;
  w.Step(0.02);
  Animator& anim = *m->GetComponent<Animator>();
  std::string before = anim.currentState();
  SxiEyes& six = *m->GetComponent<SxiEyes>();
  for (const char* bad : {"Attack3", "Attack-1", "Dance", "", "Attack9"}) six.AnimPlay(bad);
  EXPECT_EQ(anim.currentState(), before);
  EXPECT_EQ(w.log().Count("has no animation"), 1u);
  EXPECT_EQ(w.log().ErrorCount(), 0u);
  six.AnimPlay("Attack2");
  EXPECT_EQ(anim.currentState(), "Attack2");
}

TEST_F(Decisions, EmptyOrHoledListsPlayAndPickNothing) {
  SxiEyes& six = Built<SxiEyes>("SxiEyes");
  AudioSource& as = *six._as;
  six.PlayFootstep();
  six.footsteps = {nullptr, nullptr};
  for (int i = 0; i < 10; ++i) six.PlayFootstep();
  EXPECT_TRUE(as.oneShots().empty());
  six.footsteps.push_back(synth::Footstep(3));
  for (int i = 0; i < 20; ++i) six.PlayFootstep();
  EXPECT_FALSE(as.oneShots().empty());

  RinoMonster& rino = Built<RinoMonster>("RinoMonster");  // no waypoints at all
  rino.attackDistance = 2;
  for (int i = 0; i < 5; ++i) rino.LateUpdate();
  EXPECT_EQ(rino.curWaypoint.get(), nullptr);
  EXPECT_EQ(rino.lastState, 0);
  GameObject& a = w.CreateObject("Waypoint");
  a.transform().SetPosition({30, 0, 0});
  rino.wayPoints = {nullptr, &a.transform()};
  for (int i = 0; i < 50 && !rino.curWaypoint; ++i) rino.LateUpdate();
  EXPECT_EQ(rino.curWaypoint.get(), &a.transform());
  rino.LateUpdate();
  EXPECT_EQ(rino.lastState, 1);  // walks its patrol
}

TEST_F(Decisions, TheMutantFollowsTheFirstLivingPlayersScentAndWaitsLongWithNobodyLiving) {
  SmallMutant& mutant = Built<SmallMutant>("SmallMutant");
  mutant.attackDistance = 1.5f;
  EXPECT_FLOAT_EQ(mutant.findPlayers, 60 - 0.02f);  // started at 60, one frame ago
  Vec3 goal = mutant.lastSeenPos;
  EXPECT_GE(goal.x, -100);
  EXPECT_LT(goal.x, 100);
  EXPECT_EQ(goal.x, std::floor(goal.x));
  // Nobody living: the goal stays and the poll waits 99999 s.
  GameObject& dead = Target({5, 0, 5}, 0);
  mutant.lastSeen();
  EXPECT_EQ(mutant.findPlayers, 99999);
  EXPECT_EQ(mutant.lastSeenPos, goal);
  // A living player fallen out of the world is passed over for the next living one.
  GameObject& fallen = Target({3, -450, 3});
  GameObject& standing = Target({20, 0, -7});
  mutant.lastSeen();
  EXPECT_EQ(mutant.lastSeenPos, standing.transform().position());
  EXPECT_GE(mutant.findPlayers, 5);
  EXPECT_LT(mutant.findPlayers, 15);
  EXPECT_EQ(mutant.players.size(), 3u);
  // Only the fallen one living: the goal stays, and the poll comes again later, not at once.
  HealthOf(&standing).health = 0;
  mutant.lastSeenPos = goal;
  mutant.lastSeen();
  EXPECT_EQ(mutant.lastSeenPos, goal);
  EXPECT_GE(mutant.findPlayers, 5);
  (void)dead, (void)fallen;
}

TEST_F(Decisions, ARoamingSpotIsDrawnAtOnceAndAgainWhenTheStuckTimerRunsOut) {
  SxiEyes& six = Built<SxiEyes>("SxiEyes");
  six.attackDistance = 2;
  // The first roaming frame (during Start's frame) set the stuck timer at once.
  EXPECT_GE(six.gotStuckNextRAndomSpot, 29);
  EXPECT_LT(six.gotStuckNextRAndomSpot, 150);
  EXPECT_GT(six.myRandomSpot.x, -100);
  EXPECT_LE(six.myRandomSpot.x, 100);
  six.myRandomSpot = {5000, 0, 5000};  // where it never arrives
  six.gotStuckNextRAndomSpot = 0.5f;
  hunt.RunFor(0.4);
  EXPECT_EQ(six.myRandomSpot, (Vec3{5000, 0, 5000}));
  hunt.RunFor(0.2);
  EXPECT_NE(six.myRandomSpot, (Vec3{5000, 0, 5000}));
  EXPECT_GE(six.gotStuckNextRAndomSpot, 29);
  // Arriving draws a new spot at once.
  Vec3 here = six.transform().position();
  six.myRandomSpot = here + Vec3{1, 0, 0};
  six.LateUpdate();
  EXPECT_NE(six.myRandomSpot, (here + Vec3{1, 0, 0}));
}

TEST_F(Decisions, TheNearestCheckRunsEveryThreeSecondsWithTwoOrMoreListed) {
  SxiEyes& six = Built<SxiEyes>("SxiEyes");
  six.runDistance = 100, six.attackDistance = 0.5f;
  GameObject& far = Target({20, 0, 0});
  GameObject& near = Target({8, 0, 0});
  six.target = &far.transform();
  six.vision->enemiesInside = {&far};
  hunt.RunFor(1);
  EXPECT_EQ(six.target.get(), &far.transform());  // one listed: the countdown stands
  EXPECT_EQ(six.checkNearest, 0);
  six.vision->enemiesInside.emplace_back(&near);
  hunt.RunFor(0.01);
  EXPECT_EQ(six.target.get(), &near.transform());
  EXPECT_EQ(six.checkNearest, 3);
  six.target = &far.transform();
  hunt.RunFor(2.9);
  EXPECT_EQ(six.target.get(), &far.transform());
  hunt.RunFor(0.2);
  EXPECT_EQ(six.target.get(), &near.transform());
}

// The rhino's charge on the yard's navigation, with its real template.
TEST_F(Decisions, TheChargeFreezesItsGoalRunsAt30WithTheZoneOnAndSlowsOnArrival) {
  GameObject* m = w.Instantiate("RinoMonster", {0, 0, 0}, {});
  ASSERT_NE(m, nullptr);
  m->GetComponent<NetworkIdentity>()->viewId = viewId++;
  RinoMonster& rino = *m->GetComponent<RinoMonster>();
  NavMeshAgent& agent = *m->GetComponent<NavMeshAgent>();
  GameObject& zone = *rino.damageTrigger;
  hunt.Step(3);
  ASSERT_TRUE(agent.isOnNavMesh());
  EXPECT_FALSE(zone.activeSelf());
  GameObject& t = Target({0, 0, 30});
  rino.target = &t.transform();
  hunt.Step(1);  // one frame sets the charge up: nothing announced, the goal frozen
  EXPECT_TRUE(rino.charging);
  EXPECT_EQ(rino.chargePos, (Vec3{0, 0, 30}));
  EXPECT_FALSE(zone.activeSelf());
  t.transform().SetPosition({20, 0, 30});  // the goal does not follow
  hunt.Step(1);
  EXPECT_EQ(agent.speed, 30);
  EXPECT_EQ(rino.lastState, 2);
  EXPECT_TRUE(zone.activeSelf());
  EXPECT_EQ(m->GetComponent<Animator>()->GetInteger("State"), 2);
  ASSERT_TRUE(hunt.Until([&] { return !rino.charging; }, 4));
  EXPECT_LE(Distance(m->transform().position(), rino.chargePos), 2.5f);
  EXPECT_EQ(agent.speed, 3.5f);
  EXPECT_TRUE(zone.activeSelf());  // on until a walk is sent
  // The target, now 20 m off, is charged again; closer in, the walk switches the zone off.
  t.transform().SetPosition(m->transform().position() + Vec3{0, 0, 6});
  hunt.Step(2);
  EXPECT_EQ(rino.lastState, 1);
  EXPECT_FALSE(zone.activeSelf());
}

}  // namespace
}  // namespace sb::test
