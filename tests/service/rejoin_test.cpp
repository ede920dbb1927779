// Coming back after a lost connection: the slot, actor number, properties and objects are
// kept for the room's player time-to-live, and the client takes them back by itself with the
// secret the server gave it.
#include <algorithm>

#include "service/protocol/bundle.h"
#include "service/server/log_line.h"
#include "tests/service/sim.h"

namespace sb::test {
namespace {

using namespace sb::proto;
using sb::RoomOptions;

// Looks at root objects, not their children, and skips those already destroyed. The comparison
// adds 0 or 1.
int CountNamed(World& w, const std::string& name) {
  int n = 0;
  for (GameObject* o : w.Roots()) n += o->name() == name && !o->destroyed();
  return n;
}

// Clients 0..n-1 in "Camp", a room that keeps a lost player's slot for `ttlMs`.
void GatherKeeping(Sim& sim, std::size_t n, int ttlMs = 60000) {
  // Client 0 creates the room and the rest join one after another, so client i ends up as actor i
  // + 1. The tests rely on this when they name actors 1, 2 and 3.
  for (std::size_t i = 0; i < n; ++i) sim.Login(i, "Player " + std::to_string(i + 1));
  sb::RoomOptions o;
  o.maxPlayers = 4;
  o.playerTtl = ttlMs;
  ASSERT_TRUE(sim.client(0).CreateRoom("Camp", o));
  ASSERT_TRUE(sim.Until([&] { return sim.client(0).InRoom(); }));
  for (std::size_t i = 1; i < n; ++i) sim.Join(i, "Camp");
  sim.Step(2);
}

const Player* Find(Sim& sim, std::size_t at, int actor) {
  return sim.client(at).FindPlayer(actor);
}

TEST(Rejoin, ALostPlayerKeepsItsSlotAndTakesItBackWithEverythingItHad) {
  Sim sim(2);
  GatherKeeping(sim, 2);
  // Sets up one property and one object before the cut, so the test can tell what was kept from
  // what is changed later.
  ASSERT_TRUE(sim.client(1).SetLocalPlayerProperties({{"IsPlayerReady", true}}));
  GameObject* mine = sim.client(1).Instantiate("Player", {1, 0, 1}, {});
  ASSERT_NE(mine, nullptr);
  sim.Step(3);
  const int viewId = mine->GetComponent<NetworkIdentity>()->viewId;
  NetworkIdentity* seen = sim.client(0).FindIdentity(viewId);
  ASSERT_NE(seen, nullptr);
  // Held to compare with later lookups: finding the same identity again proves the mirror was
  // kept, not removed and built anew under the same id.
  GameObject* mirror = &seen->gameObject();

  // The link goes and the server cannot be reached for a while.
  const std::size_t before[2] = {sim.lobby(0).events.size(), sim.lobby(1).events.size()};
  // Comes before the cut, since the client tries to return by itself and would otherwise be back
  // before the away state could be looked at. Connections are counted from 1, so 2 is client 1's.
  sim.net->SetServerReachable(false);
  sim.net->Cut(2);
  sim.harness.RunFor(5);
  EXPECT_TRUE(sim.client(1).roomClient().rejoining());
  EXPECT_TRUE(sim.client(1).InRoom()) << "the game plays on while the link is down";
  ASSERT_NE(Find(sim, 0, 2), nullptr) << "the slot is kept";
  EXPECT_TRUE(Find(sim, 0, 2)->isAway);
  EXPECT_FALSE(sim.lobby(0).Saw("left 2"));
  EXPECT_EQ(sim.client(0).FindIdentity(viewId), mirror->GetComponent<NetworkIdentity>())
      << "the avatar stands still where it was, it does not vanish";
  // While away, a changed property is held for the room.
  ASSERT_TRUE(sim.client(1).SetLocalPlayerProperties({{"hat", int32_t{3}}}));
  // Moved while nobody can hear of it; the mirror has to reach this position once the link is
  // back.
  mine->transform().SetPosition({4, 0, 4});

  sim.net->SetServerReachable(true);
  ASSERT_TRUE(sim.Until([&] { return !sim.client(1).roomClient().rejoining(); }, 10));
  // Leaves time for the held property to go out and for the mirror to settle on the new position.
  sim.Step(10);
  EXPECT_TRUE(sim.client(1).InRoom());
  ASSERT_NE(sim.client(1).LocalPlayer(), nullptr);
  EXPECT_EQ(sim.client(1).LocalPlayer()->actorNumber, 2);
  // Player numbers start at 0 and actor numbers at 1, so both still describe the second player.
  EXPECT_EQ(sim.client(1).LocalPlayer()->playerNumber, 1);
  const Player* back = Find(sim, 0, 2);
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(back->isAway);
  EXPECT_EQ(ToString(back->customProperties), "{IsPlayerReady=true, hat=3}");
  EXPECT_EQ(sim.client(0).FindIdentity(viewId), mirror->GetComponent<NetworkIdentity>())
      << "the same avatar object on the other client";
  EXPECT_LT(Distance(mirror->transform().position(), Vec3{4, 0, 4}), 1e-3f) << "and it moves again";
  // Counted in the returning client's own world: taking back its objects must not add a second
  // avatar beside the one it had all along.
  EXPECT_EQ(CountNamed(sim.world(1), "Player"), 1);
  // Neither side saw anyone leave or come, nor a room left or joined again: only the
  // property held while away, once it went out.
  for (std::size_t i = 0; i < 2; ++i) {
    // Compares the whole list of events since just before the cut, so an unexpected extra event
    // fails as well as a missing one.
    const auto& all = sim.lobby(i).events;
    EXPECT_EQ(std::vector<std::string>(all.begin() + before[i], all.end()),
              std::vector<std::string>{"player props 2 {hat=3}"})
        << i;
  }
  EXPECT_TRUE(sim.ServerLogged("is away; its slot is kept for 60000 ms"));
  EXPECT_TRUE(sim.ServerLogged("rejoined"));
}

TEST(Rejoin, WhatChangedWhileAwayIsToldOnReturn) {
  Sim sim(3);
  GatherKeeping(sim, 2);
  GameObject* old = sim.client(0).Instantiate("flarebullet", {}, {});
  ASSERT_NE(old, nullptr);
  sim.Step(3);
  ASSERT_EQ(CountNamed(sim.world(1), "flarebullet"), 1);
  // The newcomer logs in while the server can still be reached. Links already open go on working
  // during the outage, which lets it join later and lets client 0 keep changing the room.
  sim.Login(2, "Newcomer");
  sim.net->SetServerReachable(false);
  sim.net->Cut(2);
  sim.Step(3);
  // Meanwhile the room goes on: a property, a newcomer, one object gone, another made.
  ASSERT_TRUE(sim.client(0).SetRoomProperties({{"GAME_STARTED", true}}));
  ASSERT_TRUE(sim.client(0).Destroy(*old));
  ASSERT_NE(sim.client(0).Instantiate("flarebullet", {2, 0, 0}, {}), nullptr);
  sim.Join(2, "Camp");
  sim.Step(3);
  sim.net->SetServerReachable(true);
  ASSERT_TRUE(sim.Until([&] { return !sim.client(1).roomClient().rejoining(); }, 10));
  sim.Step(3);
  EXPECT_TRUE(sim.lobby(1).Saw("room props {GAME_STARTED=true}"));
  EXPECT_TRUE(sim.lobby(1).Saw("entered 3"));
  EXPECT_EQ(sim.client(1).PlayerList().size(), 3u);
  // The old object must be gone and the new one present. Keeping both would give 2, and losing the
  // old without hearing of the new would give 0.
  EXPECT_EQ(CountNamed(sim.world(1), "flarebullet"), 1);
  EXPECT_EQ(sim.client(1).MasterClientActor(), 1);
}

// Objects the player removes while its link is down stay removed on its own screen too:
// the room's list that greets it on return was made before its held removals arrived.
TEST(Rejoin, AnObjectRemovedWhileAwayIsNotMadeAgainOnReturn) {
  Sim sim(2);
  GatherKeeping(sim, 2);
  GameObject* before = sim.client(1).Instantiate("flarebullet", {}, {});
  ASSERT_NE(before, nullptr);
  sim.Step(3);
  ASSERT_EQ(CountNamed(sim.world(0), "flarebullet"), 1);
  sim.net->SetServerReachable(false);
  sim.net->Cut(2);
  sim.Step(3);
  ASSERT_TRUE(sim.client(1).roomClient().rejoining());
  // One made before the loss, one made and one made-and-removed while away.
  ASSERT_TRUE(sim.client(1).Destroy(*before));
  GameObject* brief = sim.client(1).Instantiate("flarebullet", {1, 0, 0}, {});
  ASSERT_NE(brief, nullptr);
  ASSERT_TRUE(sim.client(1).Destroy(*brief));
  ASSERT_NE(sim.client(1).Instantiate("Player", {2, 0, 0}, {}), nullptr);
  sim.Step(2);
  sim.net->SetServerReachable(true);
  ASSERT_TRUE(sim.Until([&] { return !sim.client(1).roomClient().rejoining(); }, 10));
  sim.Step(5);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(CountNamed(sim.world(i), "flarebullet"), 0) << i;
    EXPECT_EQ(CountNamed(sim.world(i), "Player"), 1) << i;
  }
}

TEST(Rejoin, AnAwayMasterHandsOverAndComesBackAsAPlayer) {
  Sim sim(3);
  GatherKeeping(sim, 3);
  sim.net->SetServerReachable(false);
  // Connection 1 belongs to client 0, which made the room and is its master.
  sim.net->Cut(1);
  sim.Step(3);
  EXPECT_FALSE(sim.client(0).IsMasterClient()) << "an away client decides nothing for the room";
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(sim.client(i).MasterClientActor(), 2);
    EXPECT_TRUE(sim.lobby(i).Saw("master 2"));
  }
  sim.net->SetServerReachable(true);
  ASSERT_TRUE(sim.Until([&] { return !sim.client(0).roomClient().rejoining(); }, 10));
  sim.Step(2);
  // Coming back does not return the role: actor 2 keeps it, and the returning client is told of
  // the change it missed.
  EXPECT_FALSE(sim.client(0).IsMasterClient());
  EXPECT_EQ(sim.client(0).MasterClientActor(), 2);
  EXPECT_TRUE(sim.lobby(0).Saw("master 2"));
}

// A master that falls silent (its link lost, its connection not timed out) hands the role on
// within two seconds to the longest present player still heard from; with nobody heard from
// the role stays where it is.
TEST(Rejoin, ASilentMasterHandsTheRoleToTheLongestPresentPlayerStillHeard) {
  struct Case {
    const char* name;
    std::vector<net::PeerId> silenced;  // peer i + 1 is client i, actor i + 1
    int32_t master;                     // afterwards, as the server has it
  };
  for (const Case& c : {Case{"the master", {1}, 2}, Case{"the master and the next", {1, 2}, 3},
                        Case{"everyone", {1, 2, 3}, 1}}) {
    SCOPED_TRACE(c.name);
    Sim sim(3);
    GatherKeeping(sim, 3);
    for (net::PeerId p : c.silenced) sim.net->Silence(p);
    sim.harness.RunFor(1.0);
    EXPECT_FALSE(sim.ServerLogged("fell silent")) << "a second of silence is not yet a lost link";
    sim.harness.RunFor(1.0);
    const bool moved = c.master != 1;
    EXPECT_EQ(sim.ServerLogged("fell silent; actor " + std::to_string(c.master) + " is master now"),
              moved);
    if (moved) {
      EXPECT_EQ(sim.client(2).MasterClientActor(), c.master);
      const auto& seen = sim.lobby(2).events;
      EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                              [](const std::string& e) { return e.rfind("master ", 0) == 0; }),
                1)
          << "the role moved once";
    }
    EXPECT_FALSE(sim.ServerLogged("is away")) << "nobody timed out";
  }
}

// The old master's link comes back before its time-out: what it sends as master before it has
// read that the role moved is not relayed, and it is not dropped for it; it then plays on as
// an ordinary player.
TEST(Rejoin, AMasterBackFromSilenceIsAnOrdinaryPlayerAndItsLateMasterCallsAreSkipped) {
  Sim sim(2);
  GatherKeeping(sim, 2);
  sim.net->Silence(1);
  ASSERT_TRUE(sim.Until([&] { return sim.client(1).IsMasterClient(); }, 2));
  sim.net->Silence(1, false);
  // Sent before client 0 has polled the switch: it still believes it is master.
  NetworkIdentity* scene = sim.lobby(0).GetComponent<NetworkIdentity>();
  ASSERT_TRUE(scene->Call(calls::AnimPlay, RpcTarget::All, std::string("Attack1")));
  ASSERT_TRUE(sim.client(0).SetRoomProperties({{"Late", true}}));
  sim.Step(5);
  EXPECT_TRUE(sim.client(0).InRoom());
  EXPECT_FALSE(sim.ServerLogged("dropped"));
  EXPECT_FALSE(sim.client(0).IsMasterClient());
  EXPECT_TRUE(sim.lobby(0).Saw("master 2"));
  EXPECT_EQ(sim.lobby(1).calls, std::vector<std::string>{});
  EXPECT_FALSE(sim.lobby(1).Saw("room props {Late=true}"));
  // The new master's decisions reach it.
  ASSERT_TRUE(sim.client(1).SetRoomProperties({{"Fine", true}}));
  sim.Step(3);
  EXPECT_TRUE(sim.lobby(0).Saw("room props {Fine=true}"));
}

// A removal of another player's object the old master sent before it read that the role moved
// is not relayed either: the object stays for everyone, and is made again on the old master's
// screen, which had removed it, so that every screen shows the same objects.
TEST(Rejoin, AnObjectALateMasterRemovedStaysAndIsMadeAgainOnItsScreen) {
  Sim sim(2);
  GatherKeeping(sim, 2);
  GameObject* theirs = sim.client(1).Instantiate("Player", {1, 0, 1}, {});
  ASSERT_NE(theirs, nullptr);
  const int viewId = theirs->GetComponent<NetworkIdentity>()->viewId;
  sim.Step(3);
  NetworkIdentity* seen = sim.client(0).FindIdentity(viewId);
  ASSERT_NE(seen, nullptr);
  sim.net->Silence(1);
  ASSERT_TRUE(sim.Until([&] { return sim.client(1).IsMasterClient(); }, 2));
  sim.net->Silence(1, false);
  ASSERT_TRUE(sim.client(0).Destroy(seen->gameObject()));  // it still believes it is master
  sim.Step(5);
  EXPECT_TRUE(sim.client(0).InRoom());
  EXPECT_FALSE(sim.ServerLogged("dropped"));
  EXPECT_EQ(CountNamed(sim.world(1), "Player"), 1) << "not removed for the others";
  EXPECT_EQ(CountNamed(sim.world(0), "Player"), 1) << "made again on the old master's screen";
  EXPECT_NE(sim.client(0).FindIdentity(viewId), nullptr);
}

TEST(Rejoin, ASlotNotTakenBackInTimeIsGivenUpOnBothSides) {
  Sim sim(2);
  GatherKeeping(sim, 2, 3000);
  ASSERT_NE(sim.client(1).Instantiate("Player", {}, {}), nullptr);
  sim.Step(3);
  ASSERT_EQ(CountNamed(sim.world(0), "Player"), 1);
  sim.net->SetServerReachable(false);
  sim.net->Cut(2);
  // 2.5 of the 3 seconds: the slot must still be held. The further 1.5 make 4 in all, past the
  // limit.
  sim.harness.RunFor(2.5);
  EXPECT_FALSE(sim.lobby(0).Saw("left 2"));
  sim.harness.RunFor(1.5);
  EXPECT_TRUE(sim.lobby(0).Saw("left 2"));
  EXPECT_EQ(CountNamed(sim.world(0), "Player"), 0);
  EXPECT_TRUE(sim.ServerLogged("did not come back in time"));
  // The server is still out of reach, so the client has to give up on its own and leave the room
  // without being told.
  EXPECT_FALSE(sim.client(1).InRoom());
  EXPECT_TRUE(sim.lobby(1).Saw("left room"));
  EXPECT_TRUE(sim.lobby(1).Saw("disconnected: connection lost"));
}

TEST(Rejoin, ANewConnectionReplacesOneTheServerHasNotSeenDropYet) {
  Sim sim(2);
  GatherKeeping(sim, 2);
  // The server still counts the old connection as live, so the rejoin asks for a slot that does
  // not look away yet.
  sim.net->Cut(2, /*serverNotices=*/false);
  ASSERT_TRUE(sim.Until([&] { return !sim.client(1).roomClient().rejoining(); }, 5));
  sim.Step(3);
  EXPECT_EQ(sim.client(1).LocalPlayer()->actorNumber, 2);
  EXPECT_EQ(sim.client(0).PlayerList().size(), 2u);
  EXPECT_TRUE(sim.ServerLogged("replaced by the player's new connection"));
  // Two peers, not three: the old connection is dropped when the new one takes over its slot.
  EXPECT_EQ(sim.server->peerCount(), 2u);
}

TEST(Rejoin, QuittingOrARoomWithoutATimeToLiveLeavesAtOnce) {
  // Two ways to lose the slot at once, each in a fresh simulation: a deliberate disconnect
  // although the room keeps slots for 60000 ms, and a cut link in a room that keeps them for 0 ms.
  for (int ttl : {60000, 0}) {
    SCOPED_TRACE(ttl);
    Sim sim(2);
    GatherKeeping(sim, 2, ttl);
    if (ttl)
      sim.client(1).Disconnect();  // on purpose: nothing to keep
    else
      sim.net->Cut(2);
    sim.Step(3);
    EXPECT_TRUE(sim.lobby(0).Saw("left 2"));
    EXPECT_FALSE(sim.client(1).InRoom());
    EXPECT_FALSE(sim.client(1).roomClient().rejoining());
  }
}

// A raw peer speaking the protocol, to read what the server sends it.
struct Peer {
  std::unique_ptr<net::ClientTransport> t;
  std::vector<ServerMessage> got;
  // Says hello straight after connecting, without waiting for an answer. The simulation still has
  // to be stepped before there is a reply to read.
  Peer(Sim& sim, const std::string& name) : t(sim.net->CreateClient()) {
    t->Connect("", 0, nullptr);
    Send(Hello{kProtocolVersion, kAppEu, kVoiceEu, "eu", name});
  }
  void Send(const ClientMessage& m) {
    auto b = Encode(m);
    t->Send(ChannelOf(m), b.data(), b.size());
  }
  // Takes whatever has arrived and appends it to `got`. One received packet can hold several
  // messages, so it is split first; those that do not decode are skipped, as are events of other
  // kinds.
  void Read() {
    std::vector<net::TransportEvent> events;
    t->Poll(events);
    for (auto& e : events)
      if (e.kind == net::TransportEvent::Kind::Received)
        ForEachMessage(
            e.data.data(), e.data.size(),
            [&](const uint8_t* d, std::size_t n) {
              if (auto m = DecodeServer(d, n, wire::DecodeLimits{}, nullptr)) got.push_back(*m);
            },
            nullptr);
  }
  template <class T>
  const T* Last() const {
    // Searches from the newest back. The pointer leads into `got`, so it may dangle once another
    // read adds messages; copy what must outlive that.
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (auto* x = std::get_if<T>(&*it)) return x;
    return nullptr;
  }
};

TEST(Rejoin, OnlyTheTokenTakesASlotBackAndItIsNeverLogged) {
  Sim sim(1);
  sim.Login(0, "Host");
  sb::RoomOptions o;
  o.playerTtl = 60000;
  ASSERT_TRUE(sim.client(0).CreateRoom("Camp", o));
  ASSERT_TRUE(sim.Until([&] { return sim.client(0).InRoom(); }));
  Peer ann(sim, "Ann");
  ann.Send(JoinRoom{"Camp"});
  sim.Step(2);
  ann.Read();
  const RejoinToken* t = ann.Last<RejoinToken>();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->token.size(), kRejoinTokenBytes);
  const std::vector<uint8_t> token = t->token;
  ann.t->Disconnect();  // its slot is given up on purpose...
  // Joins as actor 3, not 2: a number given up is not handed out again. Its connection is also the
  // third, after the host's and the first peer's.
  Peer bob(sim, "Bob");
  bob.Send(JoinRoom{"Camp"});
  sim.Step(2);
  bob.Read();
  ASSERT_NE(bob.Last<RejoinToken>(), nullptr);
  const std::vector<uint8_t> bobs = bob.Last<RejoinToken>()->token;
  EXPECT_NE(bobs, token) << "every join gets its own";
  sim.net->Cut(3);  // ...and Bob's is kept
  sim.Step(2);

  std::vector<uint8_t> flipped = bobs;
  // Changes just the lowest bit of the last byte, so a comparison that stops early would take it
  // for the real token.
  flipped.back() ^= 1;
  // The request that would succeed is room "Camp", actor 3 and the second peer's token. Four cases
  // change one part of it; the given-up slot pairs actor 2 with the token that once belonged to
  // it. All five must get the same code, so the answer does not tell which part was wrong.
  struct Case {
    const char* what;
    Rejoin ask;
  } cases[] = {
      {"a token one bit off", {"Camp", 3, flipped}},
      {"a short token", {"Camp", 3, {bobs.begin(), bobs.begin() + 16}}},
      {"another slot's actor", {"Camp", 1, bobs}},
      {"a slot given up", {"Camp", 2, token}},
      {"another room", {"Elsewhere", 3, bobs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new peer for each case, so an answer found by Last cannot be left over from an earlier
    // one.
    Peer mallory(sim, "Mallory");
    mallory.Send(c.ask);
    sim.Step(2);
    mallory.Read();
    const OpFailed* f = mallory.Last<OpFailed>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->op, Operation::Rejoin);
    EXPECT_EQ(f->code, kRejoinRefused);
    EXPECT_EQ(mallory.Last<Joined>(), nullptr);
  }
  Peer back(sim, "Bob");
  // Sent after five refusals, which must not have used up the slot or its token.
  back.Send(Rejoin{"Camp", 3, bobs});
  sim.Step(2);
  back.Read();
  ASSERT_NE(back.Last<Joined>(), nullptr);
  EXPECT_EQ(back.Last<Joined>()->localActor, 3);
  ASSERT_NE(back.Last<RejoinToken>(), nullptr);
  EXPECT_NE(back.Last<RejoinToken>()->token, bobs) << "a fresh token after coming back";

  auto hex = [](const std::vector<uint8_t>& b) {
    std::string s;
    char buf[3];
    for (uint8_t x : b) {
      std::snprintf(buf, sizeof buf, "%02x", x);
      s += buf;
    }
    return s;
  };
  // Searches the log for both tokens in three forms: raw bytes, as Printable writes them, and hex.
  // Looking for just the first 8 bytes, which are 16 hex digits, also catches a token that was
  // logged in shortened form.
  for (const std::vector<uint8_t>* secret : {&token, &bobs}) {
    const std::string raw(secret->begin(), secret->end()), text = hex(*secret);
    const std::string escaped = server::Printable(raw.substr(0, 8));
    for (const std::string& line : sim.serverLog) {
      EXPECT_EQ(line.find(raw.substr(0, 8)), std::string::npos) << line;
      EXPECT_EQ(line.find(escaped), std::string::npos) << line;
      EXPECT_EQ(line.find(text.substr(0, 16)), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace sb::test
