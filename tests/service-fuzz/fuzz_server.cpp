// Fuzz target: a fresh room server with the game's own policy and several peers, driven by a
// sequence of steps read from the input. Each step is one peer's act: an operation through
// the client library (connect, lobby, rooms, properties, flags, the game's remote calls,
// creations, removals, sync, voice), raw bytes on a channel, a lost link (the client comes
// back by itself), a link gone quiet and back, quitting, a forged rejoin, a connection that
// sends something else before or instead of its hello, the server shutting down (the last
// step), or time passing. Peers 2 and 3 share one address. After every step the network
// settles and three invariants are checked:
// - only the peer that acted is dropped: no other peer is told it was dropped, and the
//   server never sends anything a client cannot read;
// - everyone in a room agrees on its master, its properties, its players and their
//   properties, and its live objects (a peer whose link is quiet hears nothing, so it is
//   left out until its link is back);
// - every room a client is in is one its server holds, with at least as many players.
// A violation aborts. Every message that decodes also re-encodes to the same bytes.
// An input whose first byte is kModeMark plus flags chooses the bench: kShards runs two
// shards of one directory instead of one server (the front, where clients connect, sends new
// rooms and joins to the other shard); kTight runs the servers with small limits, so that a
// few steps reach them (the budgets, a full server, the room's traffic cap, a backlog).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apps/game-policy/game_policy.h"
#include "net/messages.h"
#include "service/client/room_client.h"
#include "service/protocol/bundle.h"
#include "service/protocol/messages.h"
#include "service/server/directory.h"
#include "service/server/server.h"
#include "service/transport/memory.h"

namespace {

using namespace sb;
using namespace sb::proto;

constexpr const char* kApp = "3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7";
constexpr const char* kVoice = "4f5a6b7c-8d9e-4fa0-b1c2-d3e4f5a6b7c8";
constexpr std::size_t kPeers = 4;
constexpr std::size_t kMaxSteps = 64;
constexpr uint8_t kModeMark = 0xD4;  // 0xD4 to 0xD7: the low two bits are the flags below
constexpr uint8_t kShards = 1, kTight = 2;
constexpr uint16_t kFrontPort = 5055;  // the client library's own default
constexpr uint16_t kShardPort = 5056;

[[noreturn]] void Violated(const std::string& what) {
  std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
  std::abort();
}

// Reads the input a byte at a time; past its end, zeros.
struct Input {
  const uint8_t* p;
  const uint8_t* end;
  // Zeros past the end let a step that runs out of input still finish, so an input cut anywhere
  // stays usable.
  uint8_t Byte() { return p < end ? *p++ : 0; }
  bool More() const { return p < end; }
  // Big-endian: bytes 0, 0, 1, 2 give 258. The shifts are done unsigned, so a high first byte
  // cannot overflow a signed value.
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return static_cast<int32_t>(v);
  }
  // The first byte is the length divided by four, so 200 asks for 800 bytes and gets 600 when max
  // is 600. Unlike Byte, this does not pad: it returns fewer bytes when the input ends.
  std::vector<uint8_t> Bytes(std::size_t max) {
    std::size_t n = std::min<std::size_t>(Byte() * 4, max);
    std::vector<uint8_t> out;
    while (out.size() < n && More()) out.push_back(Byte());
    return out;
  }
  // So few names make peers meet in the same rooms. The odd ones are empty, contain a newline or
  // are overlong.
  std::string Name() {
    static const char* names[] = {"Camp", "Valley", "", "x\ny",
                                  "A very long room name that "
                                  "goes on and on past the limit of sixty-four bytes, surely"};
    return names[Byte() % 5];
  }
  // The first byte selects the type held by the Value. Strings run to 255 characters, and the Vec3
  // component stays within -999 to 999, which a float holds exactly.
  Value Val() {
    switch (Byte() % 4) {
      case 0:
        return Int();
      case 1:
        return Byte() % 2 == 0;
      case 2:
        return std::string(Byte(), 's');
      default:
        return Vec3{static_cast<float>(Int() % 1000), 0, 1};
    }
  }
};

// A client's memory transport, noting which connection it has now (to cut its link) and on
// which server's network (the shard's port leads to the second one, when there is one).
class Tap : public net::ClientTransport {
 public:
  Tap(std::unique_ptr<net::ClientTransport> front, std::unique_ptr<net::ClientTransport> shard,
      net::PeerId* id, bool* onShard)
      : front_(std::move(front)), shard_(std::move(shard)), id_(id), onShard_(onShard) {}
  bool Connect(const std::string& h, uint16_t port, std::string* error) override {
    *id_ = 0;
    *onShard_ = shard_ && port == kShardPort;
    return Active().Connect(h, port, error);
  }
  void Disconnect() override { Active().Disconnect(); }
  void Poll(std::vector<net::TransportEvent>& out) override {
    std::size_t from = out.size();
    Active().Poll(out);
    for (std::size_t i = from; i < out.size(); ++i)
      if (out[i].kind == net::TransportEvent::Kind::Connected) *id_ = out[i].peer;
  }
  void Send(Channel c, const uint8_t* d, std::size_t n) override { Active().Send(c, d, n); }
  void Flush() override {}

 private:
  net::ClientTransport& Active() { return *onShard_ ? *shard_ : *front_; }
  std::unique_ptr<net::ClientTransport> front_, shard_;
  net::PeerId* id_;
  bool* onShard_;
};

// One fuzzing peer: the client library, and the live objects it has been told of.
struct FuzzPeer {
  std::unique_ptr<client::RoomClient> rc;
  std::set<int32_t> objects;
  std::set<int32_t> madeWhileAway;
  std::set<int32_t> removedWhileAway;  // as the game's client keeps them: not made again
  // Removed by forged bytes before this peer heard of them: their creation, still on its way
  // to it (until the network settles with its link not quiet), is of an object already gone.
  std::set<int32_t> removedUnheard;
  std::vector<std::string> byes;  // why the connection ended, as the client was told
  int32_t nextObject = 1;
  net::PeerId connection = 0;
  bool onShard = false;
  net::PeerId quietOn = 0;  // the connection made silent (MemoryNetwork::Silence), if any
  bool quietOnShard = false;
  bool quiet() const { return quietOn && quietOn == connection && quietOnShard == onShard; }
};

// Small limits, each reachable within a few steps of a few peers.
void Tighten(server::Limits& l) {
  l.maxPeers = 3;
  l.maxHalfOpen = 1;
  l.maxRooms = 2;
  l.roomsPerClient = 1;
  l.roomsPerAddress = 1;
  l.maxStringLength = 16;
  l.maxProperties = 3;
  l.maxPacketBytes = 512;
  l.bytesPerSecond = 1500;
  l.byteBurst = 3000;
  l.addressBytesPerSecond = 2000;
  l.addressByteBurst = 4000;
  l.roomBytesPerSecond = 1000;
  l.roomByteBurst = 2500;
  l.voiceFramesPerSecond = 4;
  l.voiceFrameBurst = 3;
  l.maxQueuedBytes = 1024;
  l.replyBytesPerSecond = 200;
  l.replyByteBurst = 400;
  l.maxKeptCallsPerRoom = 3;
  l.maxEmptyRoomTtlMs = 1000;
  l.masterSilenceMs = 1000;
}

constexpr const char* kShutdownReason = "the server is shutting down";

struct Bench {
  std::shared_ptr<net::MemoryNetwork> net = net::MemoryNetwork::Create();
  std::shared_ptr<net::MemoryNetwork> shardNet;  // the second shard's, with shards
  std::unique_ptr<server::RoomServer> server, shard;
  FuzzPeer peers[kPeers];
  double now = 0;
  const bool trace = std::getenv("SB_FUZZ_TRACE") != nullptr;  // replaying one input by hand

  explicit Bench(bool shards, bool tight) {
    server::ServerConfig c;
    c.applications = {{"eu", kApp, kVoice}};
    c.limits.maxPlayersPerRoom = 4;
    c.limits.maxRoomTtlMs = 120000;
    if (tight) Tighten(c.limits);
    UseGamePolicy(c);
    server = std::make_unique<server::RoomServer>(c, net->CreateServer(), nullptr);
    if (shards) {
      auto directory = server::LocalDirectory::Create();
      shardNet = net::MemoryNetwork::Create();
      shard = std::make_unique<server::RoomServer>(c, shardNet->CreateServer(), nullptr);
      server->UseDirectory(directory->Join({"127.0.0.1", kFrontPort}, true));
      shard->UseDirectory(directory->Join({"127.0.0.1", kShardPort}, false));
    }
    for (std::size_t i = 0; i < kPeers; ++i) {
      FuzzPeer& p = peers[i];
      auto client = [&](net::MemoryNetwork& n) {
        return i < 2 ? n.CreateClient() : n.CreateClient("127.0.0.1");
      };
      p.rc = std::make_unique<client::RoomClient>(std::make_unique<Tap>(
          client(*net), shardNet ? client(*shardNet) : nullptr, &p.connection, &p.onShard));
      p.rc->SetClock([this] { return now; });
    }
  }

  uint64_t Messages() const {
    uint64_t n = server->stats().messagesIn + server->stats().messagesOut;
    if (shard) n += shard->stats().messagesIn + shard->stats().messagesOut;
    return n;
  }
  void ServiceServers() {
    net->SetTime(now);
    if (shardNet) shardNet->SetTime(now);
    server->Service(now);
    if (shard) shard->Service(now);
  }

  void Handle(FuzzPeer& p, const ServerMessage& m) {
    if (trace)
      std::fprintf(stderr, "  peer %d hears %s%s\n", static_cast<int>(&p - peers), NameOf(m),
                   std::holds_alternative<Bye>(m) ? (": " + std::get<Bye>(m).reason).c_str() : "");
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Bye>) {
            p.byes.push_back(x.reason);
            p.madeWhileAway.clear();
            p.removedWhileAway.clear();
            p.removedUnheard.clear();
          } else if constexpr (std::is_same_v<T, Joined>) {
            p.objects.clear();
            for (const BatchItem& b : x.batch)
              if (auto* e = std::get_if<InstantiateEvent>(&b);
                  e && !p.removedWhileAway.count(e->viewId))
                p.objects.insert(e->viewId);
            p.objects.insert(p.madeWhileAway.begin(), p.madeWhileAway.end());
            p.madeWhileAway.clear();
            p.removedWhileAway.clear();
            p.removedUnheard.clear();
          } else if constexpr (std::is_same_v<T, Left>) {
            p.objects.clear();
            p.madeWhileAway.clear();
            p.removedWhileAway.clear();
            p.removedUnheard.clear();
          } else if constexpr (std::is_same_v<T, InstantiateEvent>) {
            if (!p.removedUnheard.erase(x.viewId)) p.objects.insert(x.viewId);
          } else if constexpr (std::is_same_v<T, DestroyEvent>) {
            p.objects.erase(x.viewId);
          } else if constexpr (std::is_same_v<T, PlayerLeft>) {
            std::erase_if(p.objects, [&](int32_t id) { return ActorOfViewId(id) == x.actor; });
          }
        },
        m);
  }

  // Lets everything in flight arrive, answers included, until nothing moves.
  void Settle() {
    for (int round = 0; round < 12; ++round) {
      now += 0.02;
      const uint64_t before = Messages();
      ServiceServers();
      for (FuzzPeer& p : peers) {
        p.rc->Service([&](const ServerMessage& m) { Handle(p, m); });
        p.rc->Flush();
      }
      ServiceServers();
      if (round > 1 && Messages() == before) break;
    }
  }

  void Step(Input& in) {
    const std::size_t who = in.Byte() % kPeers;
    FuzzPeer& p = peers[who];
    client::RoomClient& rc = *p.rc;
    const uint8_t op = in.Byte() % 23;
    if (trace) {
      std::fprintf(stderr, "step: peer %zu, operation %d;", who, op);
      for (const FuzzPeer& q : peers)
        std::fprintf(stderr, " [%s %s actor %d, %zu objects, connection %u%s]",
                     ClientStateName(q.rc->state()),
                     q.rc->inRoom() ? q.rc->room()->name.c_str() : "-", q.rc->localActor(),
                     q.objects.size(), static_cast<unsigned>(q.connection),
                     q.quiet() ? " quiet" : "");
      std::fprintf(stderr, "\n");
    }
    switch (op) {
      case 0: {
        client::ConnectParams c;
        c.appId = in.Byte() % 8 ? kApp : "3e4f5a6b-7c8d-4e9f-a0b1-000000000000";
        c.voiceAppId = in.Byte() % 2 ? kVoice : "";
        c.region = in.Byte() % 8 ? "eu" : "us";
        c.nickName = in.Byte() % 8 ? "Player" + std::to_string(who) : in.Name();
        rc.Connect(c, nullptr);
        break;
      }
      case 1:
        in.Byte() % 2 ? rc.JoinLobby() : rc.LeaveLobby();
        break;
      case 2: {
        RoomOptions o;
        o.maxPlayers = in.Byte() % 6;
        o.playerTtl = in.Byte() % 2 ? 60000 : 0;
        o.emptyRoomTtl = in.Byte() % 2 ? 5000 : 0;
        o.isVisible = in.Byte() % 4 != 0;
        rc.CreateRoom(in.Name(), o);
        break;
      }
      case 3:
        in.Byte() % 2 ? rc.JoinRoom(in.Name()) : rc.JoinRandomRoom(in.Byte() % 6);
        break;
      case 4:
        rc.LeaveRoom();
        break;
      case 5:
        rc.SetRoomProperties({{in.Byte() % 2 ? "GAME_STARTED" : "k", in.Val()}});
        break;
      case 6:
        rc.SetLocalPlayerProperties({{in.Byte() % 2 ? "IsPlayerReady" : "hat", in.Val()}});
        break;
      case 7: {
        const bool open = in.Byte() % 2, visible = in.Byte() % 2;  // read in this order
        rc.SetRoomFlags(open, visible);
        break;
      }
      case 8: {
        const msg::CallPolicy& call = msg::kCallPolicies[in.Byte() % msg::kCallPolicies.size()];
        int32_t target = msg::kLobbyViewId;
        if (in.Byte() % 2 && !p.objects.empty()) {
          auto it = p.objects.begin();
          std::advance(it, in.Byte() % p.objects.size());
          target = *it;
        }
        Values args;
        for (int n = in.Byte() % 4; n > 0; --n) args.push_back(in.Val());
        rc.SendRpc(target, std::string(call.name),
                   in.Byte() % 4 ? RpcGroup::All : RpcGroup::AllBufferedViaServer, args);
        break;
      }
      case 9: {
        const msg::TemplatePolicy& t =
            msg::kTemplatePolicies[in.Byte() % msg::kTemplatePolicies.size()];
        const int32_t id = rc.localActor() * kIdsPerActor + p.nextObject++;
        if (rc.SendInstantiate(id, std::string(t.name), {}, {})) {
          p.objects.insert(id);
          if (rc.rejoining()) p.madeWhileAway.insert(id);
        }
        break;
      }
      case 10:
        if (!p.objects.empty()) {
          auto it = p.objects.begin();
          std::advance(it, in.Byte() % p.objects.size());
          const int32_t id = *it;
          if (rc.SendDestroy(id)) {
            p.objects.erase(id);
            // One made while away is never listed on return; one the server knew still is.
            if (rc.rejoining() && !p.madeWhileAway.erase(id)) p.removedWhileAway.insert(id);
          }
        }
        break;
      case 11: {
        std::vector<SyncEntry> entries;
        for (int32_t id : p.objects)
          if (in.Byte() % 2) entries.push_back({id, {1, 2, 3}, {}});
        if (in.Byte() % 2) entries.push_back({msg::kLobbyViewId, {}, {}});
        rc.SendSync(entries);
        break;
      }
      case 12: {
        std::vector<uint8_t> frame = in.Bytes(600);
        rc.SendVoice(frame.data(), frame.size());
        break;
      }
      case 13:
      case 14: {
        // Hostile bytes; kept valid-looking by starting with a message type.
        const auto channel = static_cast<Channel>(in.Byte() % kChannelCount);
        std::vector<uint8_t> bytes = in.Bytes(5000);
        Check(bytes);
        rc.SendRaw(channel, bytes);
        if (rc.inRoom() && !rc.rejoining()) NoteRaw(p, bytes);
        break;
      }
      case 15:
        if (p.connection) (p.onShard ? shardNet : net)->Cut(p.connection, in.Byte() % 4 != 0);
        break;
      case 16:
        rc.Disconnect();
        break;
      case 17: {
        std::vector<uint8_t> token(kRejoinTokenBytes);
        for (auto& b : token) b = in.Byte();
        rc.SendRaw(Channel::Reliable, Encode(Rejoin{in.Name(), in.Byte() % 6, token}));
        break;
      }
      case 18: {
        const bool reachable = in.Byte() % 2;
        net->SetServerReachable(reachable);
        if (shardNet) shardNet->SetServerReachable(reachable);
        break;
      }
      case 19:
        now += in.Byte() * 0.5;  // long enough for slots and empty rooms to expire
        break;
      case 20:
        // The link goes quiet (what either end sends waits) or comes back.
        if (p.connection) {
          const bool quiet = !p.quiet();
          (p.onShard ? shardNet : net)->Silence(p.connection, quiet);
          p.quietOn = quiet ? p.connection : 0;
          p.quietOnShard = p.onShard;
        }
        break;
      case 21: {
        // A new connection that sends something of its own before its hello: another hello
        // (of another version, or naming a voice application not its own), or another message.
        client::ConnectParams c;
        c.appId = kApp;
        c.region = "eu";
        c.nickName = "Player" + std::to_string(who);
        rc.Connect(c, nullptr);
        const uint8_t kind = in.Byte() % 3;
        Hello h{kind == 0 ? static_cast<uint16_t>(in.Byte()) : kProtocolVersion, kApp,
                kind == 1 ? kApp : kVoice, "eu", c.nickName};
        rc.SendRaw(Channel::Reliable,
                   kind == 2 ? Encode(ClientMessage{JoinLobby{}}) : Encode(ClientMessage{h}));
        break;
      }
      default:
        // The last step: the server (or the shard) says goodbye to everyone.
        (in.Byte() % 2 && shard ? shard : server)->Shutdown(kShutdownReason);
        in.p = in.end;
        break;
    }
    bool wasAway[kPeers];
    for (std::size_t i = 0; i < kPeers; ++i) wasAway[i] = peers[i].rc->rejoining();
    Settle();
    // What was on its way to a peer whose link is not quiet has arrived.
    for (FuzzPeer& q : peers)
      if (!q.quiet()) q.removedUnheard.clear();
    // A peer that came back sent what it held while away: that is its own act too.
    bool acted[kPeers];
    for (std::size_t i = 0; i < kPeers; ++i)
      acted[i] = (i == who && op != 19) || (wasAway[i] && !peers[i].rc->rejoining());
    CheckOnlyActorsDropped(acted);
    CheckRoomsAgree();
    CheckServersHoldTheRooms();
  }

  // Raw bytes can be honest too: the sender's own objects made or removed by them count.
  // (A refused one drops the sender, whose objects are then no longer compared.)
  static void NoteRaw(FuzzPeer& p, const std::vector<uint8_t>& bytes) {
    std::string why;
    std::vector<ClientMessage> sent;
    const bool whole = ForEachMessage(
        bytes.data(), bytes.size(),
        [&](const uint8_t* d, std::size_t n) {
          if (auto m = DecodeClient(d, n, wire::DecodeLimits{}, &why)) sent.push_back(*m);
        },
        &why);
    if (!whole) return;
    for (const ClientMessage& m : sent) {
      if (auto* i = std::get_if<Instantiate>(&m)) p.objects.insert(i->viewId);
      if (auto* d = std::get_if<Destroy>(&m); d && !p.objects.erase(d->viewId))
        p.removedUnheard.insert(d->viewId);
    }
  }

  // The comparison is between the first and second encoding, not with the input, because accepted
  // input may be in a form the encoder would not choose. Both directions are tried, as the bytes
  // could decode as either.
  static void Check(const std::vector<uint8_t>& bytes) {
    std::string why;
    if (auto m = DecodeClient(bytes.data(), bytes.size(), wire::DecodeLimits{}, &why)) {
      auto once = Encode(*m);
      auto again = DecodeClient(once.data(), once.size(), wire::DecodeLimits{}, &why);
      if (!again || Encode(*again) != once) Violated("a client message does not re-encode");
    }
    if (auto m = DecodeServer(bytes.data(), bytes.size(), wire::DecodeLimits{}, &why)) {
      auto once = Encode(*m);
      auto again = DecodeServer(once.data(), once.size(), wire::DecodeLimits{}, &why);
      if (!again || Encode(*again) != once) Violated("a server message does not re-encode");
    }
    // The server's reusing decoder agrees with the plain one on every message of a bundle.
    static ClientDecoder decoder;
    ForEachMessage(
        bytes.data(), bytes.size(),
        [&](const uint8_t* d, std::size_t n) {
          auto plain = DecodeClient(d, n, wire::DecodeLimits{}, &why);
          const ClientMessage* kept = decoder.Decode(d, n, wire::DecodeLimits{}, &why);
          // When the second half is evaluated, both decoders have agreed on success, so kept is
          // not null there. The decoder outlives each message and each input, so anything left
          // over from an earlier message would show as a difference.
          if (static_cast<bool>(plain) != (kept != nullptr) ||
              (plain && Encode(*plain) != Encode(*kept)))
            Violated("the reusing decoder and the decoder disagree");
        },
        &why);
  }

  void CheckOnlyActorsDropped(const bool (&acted)[kPeers]) {
    for (std::size_t i = 0; i < kPeers; ++i) {
      for (const std::string& why : peers[i].byes) {
        if (why.rfind("malformed message from the server", 0) == 0)
          Violated("peer " + std::to_string(i) + " could not read the server: " + why);
        const bool ownEnd = why == "disconnected by the client" || why == "connection lost" ||
                            why == "could not reach the server" ||
                            why == "left the room while the connection was lost" ||
                            why == kShutdownReason;
        // The room's traffic cap drops whoever of the room sent the most, not its last sender.
        const bool roomCap = why.rfind("its room's traffic is over", 0) == 0;
        if (!acted[i] && !ownEnd && !roomCap)
          Violated("peer " + std::to_string(i) + " was dropped for another's act: " + why);
      }
      peers[i].byes.clear();
    }
  }

  void CheckRoomsAgree() {
    std::map<std::string, const FuzzPeer*> first;
    for (const FuzzPeer& p : peers) {
      const client::RoomClient& rc = *p.rc;
      if (!rc.inRoom() || rc.rejoining() || p.quiet()) continue;
      const client::RoomState& r = *rc.room();
      if (r.master != 0 && !r.Find(r.master)) Violated("the master is not in the room");
      std::set<int32_t> numbers;
      for (const client::PlayerState& ps : r.players)
        if (!numbers.insert(ps.number).second) Violated("two players share a number");
      if (!r.Find(r.localActor)) Violated("a client is not among its room's players");
      auto [it, fresh] = first.emplace(r.name, &p);
      if (fresh) continue;
      const client::RoomState& o = *it->second->rc->room();
      if (o.master != r.master) Violated("room " + r.name + ": masters differ");
      if (wire::ToString(o.properties) != wire::ToString(r.properties))
        Violated("room " + r.name + ": properties differ");
      if (o.players.size() != r.players.size()) Violated("room " + r.name + ": players differ");
      for (std::size_t k = 0; k < r.players.size(); ++k)
        if (o.players[k].actor != r.players[k].actor ||
            wire::ToString(o.players[k].properties) != wire::ToString(r.players[k].properties) ||
            o.players[k].away != r.players[k].away)
          Violated("room " + r.name + ": player " + std::to_string(r.players[k].actor) +
                   " differs");
      if (it->second->objects != p.objects) {
        auto list = [](const std::set<int32_t>& s) {
          std::string out;
          for (int32_t id : s) out += " " + std::to_string(id);
          return out;
        };
        Violated("room " + r.name + ": live objects differ:" + list(it->second->objects) + " /" +
                 list(p.objects));
      }
    }
  }

  // What each server says it holds covers what its clients believe they are in.
  void CheckServersHoldTheRooms() {
    for (const server::RoomServer* s : {server.get(), shard.get()}) {
      if (!s) continue;
      std::map<std::string, int> held;
      std::size_t players = 0;
      for (const auto& [name, count] : s->Rooms()) {
        held[name] = count;
        players += static_cast<std::size_t>(count);
      }
      if (players != s->playerCount()) Violated("the server's player count is not its rooms'");
      std::map<std::string, int> seen;
      for (const FuzzPeer& p : peers)
        if (p.rc->inRoom() && !p.rc->rejoining() && !p.quiet() &&
            (p.onShard ? shard.get() : server.get()) == s)
          ++seen[p.rc->room()->name];
      for (const auto& [name, count] : seen) {
        auto it = held.find(name);
        if (it == held.end()) Violated("room " + name + " is not held by its clients' server");
        if (it->second < count) Violated("room " + name + " holds fewer players than it has");
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t mode = size > 0 && (data[0] & ~3) == kModeMark ? data[0] & 3 : 0;
  Bench bench(mode & kShards, mode & kTight);
  Input in{data + (size > 0 && (data[0] & ~3) == kModeMark), data + size};
  for (std::size_t steps = 0; in.More() && steps < kMaxSteps; ++steps) bench.Step(in);
  return 0;
}
