// The real snowbound-server process on UDP loopback, with client worlds and raw peers.
#include <enet/enet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/network.h"
#include "platform/voice.h"
#include "service/client/network_client.h"
#include "service/client/room_client.h"
#include "service/transport/enet.h"
#include "service/transport/enet_cookie.h"
#include "tests/support/pump_worlds.h"
#include "tests/support/server_process.h"

namespace sb::test {
namespace {

// One typed constant serves both HandleMessage and Call, so sender and receiver agree that the
// argument is an int32_t. Its name must match the "Ping" entry under remote_calls in ConfigText.
inline constexpr Message<int32_t> kPing{"Ping"};

constexpr const char* kApp = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";
constexpr const char* kVoice = "2d3e4f5a-6b7c-4d8e-9fa0-b1c2d3e4f5a6";

std::string ConfigText(const std::string& extraLimits = "", uint16_t port = 0,
                       uint32_t peerTimeoutMs = 1000) {
  return std::string(R"({"listen": {"address": "127.0.0.1", "port": )") + std::to_string(port) +
         R"(},
    "applications": [{"region": "eu", "realtime": ")" +
         kApp + R"(", "voice": ")" + kVoice + R"("}],
    "limits": {"peer_timeout_ms": )" +
         std::to_string(peerTimeoutMs) + extraLimits + R"(},
    "templates": {"Player": {"per_actor": 1}},
    "remote_calls": {"RpcStartGame": {"player_object": "nobody", "scene_object": "master", "kept": true},
                     "Ping": {"player_object": "owner", "scene_object": "anyone"}}})";
}

// Records what reaches one client's lobby object so that tests can compare it later. Pings and
// master changes share one list, which keeps their order relative to each other: "Ping 20"
// followed by "master 2" shows that the switch came after the calls.
class Pinger : public Component, public NetworkCallbacks {
 public:
  std::vector<std::string> got;
  bool started = false;
  void Awake() override {
    HandleMessage(kPing, &Pinger::Ping);
    HandleMessage("RpcStartGame", &Pinger::RpcStartGame);
  }
  void Ping(int32_t n) { got.push_back("Ping " + std::to_string(n)); }
  void RpcStartGame() { started = true; }
  std::string disconnected;  // the cause of the last OnDisconnected
  void OnDisconnected(const std::string& cause) override { disconnected = cause; }
  void OnMasterClientSwitched(const Player& p) override {
    got.push_back("master " + std::to_string(p.actorNumber));
  }
};

// The world owns everything here; net and lobby point into it and die with it. Moving a Client
// keeps both pointers good, because the World itself stays where it is on the heap.
struct Client {
  std::unique_ptr<World> world;
  NetworkClient* net = nullptr;
  Pinger* lobby = nullptr;
};

// Builds a world that is ready to connect but has not done so: the caller still has to call
// ConnectUsingSettings and then step the world through Pump.
Client MakeClient(std::shared_ptr<Content> content, uint16_t port, const std::string& name,
                  uint32_t timeoutMs = net::kClientTimeoutMs) {
  Client c;
  WorldOptions o;
  o.name = name;
  o.content = std::move(content);
  o.echoLog = false;
  // The captured log is what the slot test later searches through world->log().
  o.captureLog = true;
  c.world = std::make_unique<World>(o);
  net::EnetOptions eo;
  eo.timeoutMs = timeoutMs;
  // The options are captured by value because the factory outlives this function, where eo is a
  // local.
  c.net = &NetworkClient::Install(*c.world, [eo] { return net::CreateEnetClient(eo); });
  // The application ids and the region repeat what ConfigText declares. The port may also be a
  // Relay's, which puts the relay between this client and the server.
  c.net->settings() = {kApp, kVoice, "eu", "127.0.0.1", port};
  c.net->SetNickName(name);
  GameObject& lobby = c.world->CreateObject("Lobby");
  // Each world gives its lobby the same fixed view id, so a call made on one client's lobby finds
  // the matching object in the others.
  lobby.AddComponent<NetworkIdentity>().viewId = 1;
  c.lobby = &lobby.AddComponent<Pinger>();
  return c;
}

bool Pump(std::vector<Client*> clients, const std::function<bool()>& done, double seconds = 5) {
  return PumpWorlds(clients, done, seconds);
}

// Whether every one of `clients` is connected to the server, outside a room.
bool AllConnected(const std::vector<Client*>& clients) {
  for (Client* c : clients)
    if (c->net->state() != ClientState::ConnectedToMasterServer) return false;
  return true;
}

// The key "Player" has to match both the name given to Instantiate and the templates entry in
// ConfigText. One Content is shared by the clients of a test.
std::shared_ptr<Content> AvatarContent() {
  auto content = std::make_shared<Content>();
  content->templates["Player"] = [](World& w) -> GameObject& {
    GameObject& o = w.CreateObject("Player");
    o.AddComponent<NetworkIdentity>();
    o.AddComponent<NetworkTransform>();
    return o;
  };
  return content;
}

TEST(Udp, ClientWorldsPlayARoomThroughTheRealServer) {
  ServerProcess server(ConfigText());
  ASSERT_NE(server.port(), 0);
  auto content = AvatarContent();
  Client a = MakeClient(content, server.port(), "Ann");
  Client b = MakeClient(content, server.port(), "Bob");
  Client c = MakeClient(content, server.port(), "Cy");
  std::vector<Client*> all = {&a, &b, &c};
  for (Client* x : all) ASSERT_TRUE(x->net->ConnectUsingSettings());
  ASSERT_TRUE(Pump(all, [&] { return AllConnected(all); })) << server.Log();
  ASSERT_TRUE(a.net->CreateRoom("Room 7777", {}));
  ASSERT_TRUE(Pump(all, [&] { return a.net->InRoom(); }));
  ASSERT_TRUE(b.net->JoinRandomRoom());
  ASSERT_TRUE(Pump(all, [&] { return b.net->InRoom(); }));
  // The master starts the match with the kept call; both avatars appear everywhere.
  ASSERT_TRUE(a.lobby->GetComponent<NetworkIdentity>()->RPC("RpcStartGame",
                                                            RpcTarget::AllBufferedViaServer));
  GameObject* avatarA = a.net->Instantiate("Player", {}, {});
  GameObject* avatarB = b.net->Instantiate("Player", {}, {});
  ASSERT_TRUE(avatarA && avatarB);
  avatarA->transform().SetPosition({3, 0, 4});
  // A late joiner receives the start and both avatars, then the streamed position.
  ASSERT_TRUE(Pump(all, [&] { return a.lobby->started && b.lobby->started; }));
  // A large property table (several datagrams) reaches the joiner in its batch.
  Properties big;
  for (int part = 0; part < 3; ++part) {  // a single message stays under the packet limit
    Properties some;
    for (int i = part * 10; i < part * 10 + 10; ++i)
      some["key" + std::to_string(i)] = std::string(250, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(b.net->SetLocalPlayerProperties(some));
    big.insert(some.begin(), some.end());
  }
  ASSERT_TRUE(Pump(all, [&] {
    const Player* p = a.net->FindPlayer(2);
    return p && p->customProperties.size() == 30;
  })) << server.Log();
  ASSERT_TRUE(c.net->JoinRoom("Room 7777"));
  int32_t idA = avatarA->GetComponent<NetworkIdentity>()->viewId;
  ASSERT_TRUE(Pump(all, [&] {
    NetworkIdentity* m = c.net->FindIdentity(idA);
    return c.lobby->started && m && m->GetComponent<NetworkTransform>()->received >= 2 &&
           Distance(m->transform().position(), Vec3{3, 0, 4}) < 1e-3f;
  })) << server.Log();
  EXPECT_EQ(c.net->PlayerList().size(), 3u);
  ASSERT_NE(c.net->FindPlayer(2), nullptr);
  EXPECT_EQ(ToString(c.net->FindPlayer(2)->customProperties), ToString(big));
  // Voice from one speaker reaches the two others. It is unreliable, so the speaker keeps
  // talking, as it would, until both have heard something.
  std::vector<uint8_t> frame(60, 7);
  std::vector<VoiceFrame> atA, atC;
  ASSERT_TRUE(Pump(all, [&] {
    EXPECT_TRUE(VoiceTransport::Get(*b.world)->SendVoiceFrame(frame.data(), frame.size()));
    for (auto& f : VoiceTransport::Get(*a.world)->TakeVoiceFrames()) atA.push_back(f);
    for (auto& f : VoiceTransport::Get(*c.world)->TakeVoiceFrames()) atC.push_back(f);
    return !atA.empty() && !atC.empty();
  }));
  EXPECT_EQ(atA[0].actorNumber, 2);
  EXPECT_EQ(atC[0].data, frame);
  // Calls in order; then the master leaves and the next actor takes over.
  for (int n = 1; n <= 20; ++n)
    ASSERT_TRUE(b.lobby->GetComponent<NetworkIdentity>()->Call(kPing, RpcTarget::All, int32_t{n}));
  ASSERT_TRUE(Pump(all, [&] { return c.lobby->got.size() >= 20; }));
  for (int n = 1; n <= 20; ++n) EXPECT_EQ(c.lobby->got[n - 1], "Ping " + std::to_string(n));
  a.net->Disconnect();
  ASSERT_TRUE(Pump(all, [&] { return b.net->IsMasterClient(); }));
  ASSERT_TRUE(Pump(all, [&] { return c.net->FindIdentity(idA) == nullptr; }));
  EXPECT_EQ(c.lobby->got.back(), "master 2");
  std::string log = server.Log();
  EXPECT_NE(log.find("room \"Room 7777\" created"), std::string::npos) << log;
  EXPECT_NE(log.find("sent kept call \"RpcStartGame\""), std::string::npos) << log;
}

// A peer speaking raw ENet, to break the rules or vanish.
struct RawPeer {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  // A null address makes a client host with one peer, three channels and no bandwidth limits. The
  // connection is merely started here: call Until with ENET_EVENT_TYPE_CONNECT before sending.
  explicit RawPeer(uint16_t port) {
    enet_initialize();
    host = enet_host_create(nullptr, 1, 3, 0, 0);
    ENetAddress addr{};
    enet_address_set_host_ip(&addr, "127.0.0.1");
    addr.port = port;
    peer = net::ConnectWithCookie(host, addr, 3);
  }
  ~RawPeer() {
    if (host) enet_host_destroy(host);  // no goodbye: the server finds out by timeout
  }
  // Services until `kind` happens; received packets are appended to `got`.
  bool Until(ENetEventType kind, std::vector<std::vector<uint8_t>>* got, int ms = 3000) {
    // The deadline is real time. Client worlds are not stepped while this runs, and the raw peer
    // is not serviced while Pump runs, so a test alternates between the two.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    ENetEvent ev;
    while (std::chrono::steady_clock::now() < until) {
      while (enet_host_service(host, &ev, 5) > 0) {
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          // The bytes are copied out because the event's packet belongs to the receiver and is
          // destroyed on the next line. With a null `got` the packets are dropped unread.
          if (got) got->emplace_back(ev.packet->data, ev.packet->data + ev.packet->dataLength);
          enet_packet_destroy(ev.packet);
        }
        // Returns at the first match; later events stay queued in the host for the next call.
        // Packets that came before a disconnect are therefore already in `got`.
        if (ev.type == kind) return true;
      }
    }
    return false;
  }
  // enet_packet_create copies the bytes, so the vector may be a temporary. Reliable packets on one
  // channel arrive in the order sent, which keeps Hello ahead of JoinRoom.
  void Send(const std::vector<uint8_t>& bytes, uint8_t channel = 0) {
    enet_peer_send(peer, channel,
                   enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    // Without the flush the packet would wait for the next enet_host_service, and the Pump that
    // usually follows does not service this host.
    enet_host_flush(host);
  }
};

TEST(Udp, RuleBreakersAndVanishedPeersLeaveWithoutHurtingOthers) {
  ServerProcess server(ConfigText());
  auto content = AvatarContent();
  Client a = MakeClient(content, server.port(), "Ann");
  std::vector<Client*> all = {&a};
  ASSERT_TRUE(a.net->ConnectUsingSettings());
  ASSERT_TRUE(Pump(all, [&] { return a.net->state() == ClientState::ConnectedToMasterServer; }));
  ASSERT_TRUE(a.net->CreateRoom("Camp", {}));
  ASSERT_TRUE(Pump(all, [&] { return a.net->InRoom(); }));

  using namespace sb::proto;
  // The lambda must return void, as ASSERT_TRUE leaves by a bare return. A failure here ends the
  // lambda, not the test, and the PlayerList wait after it then fails too.
  auto join = [&](RawPeer& p, const char* name) {
    ASSERT_TRUE(p.Until(ENET_EVENT_TYPE_CONNECT, nullptr));
    p.Send(Encode(ClientMessage{Hello{kProtocolVersion, kApp, kVoice, "eu", name}}));
    p.Send(Encode(ClientMessage{JoinRoom{"Camp"}}));
  };
  // One peer sends garbage after joining: it is told why and dropped.
  RawPeer bad(server.port());
  join(bad, "Mallory");
  // The garbage has to come from a peer already in the room, so that its removal is something Ann
  // can see.
  ASSERT_TRUE(Pump(all, [&] { return a.net->PlayerList().size() == 2; }));
  bad.Send({0xEE, 1, 2, 3});
  std::vector<std::vector<uint8_t>> got;
  // Collects what arrives up to the disconnect. The farewell is the last packet, which is why
  // got.back() is decoded.
  ASSERT_TRUE(bad.Until(ENET_EVENT_TYPE_DISCONNECT, &got));
  ASSERT_FALSE(got.empty());
  auto bye = DecodeServer(got.back().data(), got.back().size(), wire::DecodeLimits{}, nullptr);
  // Must stop the test here: std::get below throws if the message is of another type.
  ASSERT_TRUE(bye && std::holds_alternative<Bye>(*bye));
  EXPECT_NE(std::get<Bye>(*bye).reason.find("unknown message type"), std::string::npos);
  ASSERT_TRUE(Pump(all, [&] { return a.net->PlayerList().size() == 1; }));
  // One vanishes without a word: it leaves once the server's timeout passes.
  {
    // The inner scope is the point: its closing brace destroys the host, which is how this peer
    // vanishes.
    RawPeer ghost(server.port());
    join(ghost, "Ghost");
    ASSERT_TRUE(Pump(all, [&] { return a.net->PlayerList().size() == 2; }));
  }
  // The config sets the peer timeout to 1000 ms; 8 seconds leaves room for it to be noticed and
  // for the news to reach Ann.
  ASSERT_TRUE(Pump(
      all, [&] { return a.net->PlayerList().size() == 1; }, 8));
  EXPECT_EQ(a.net->state(), ClientState::Joined);
  std::string log = server.Log();
  EXPECT_NE(log.find("refused dropped peer"), std::string::npos) << log;
  EXPECT_NE(log.find("\"Ghost\""), std::string::npos) << log;
}

TEST(Udp, AnOversizedReliableMessageEndsItsSendersConnectionWithAReason) {
  ServerProcess server(ConfigText());
  Client a = MakeClient(AvatarContent(), server.port(), "Ann");
  std::vector<Client*> all = {&a};
  ASSERT_TRUE(a.net->ConnectUsingSettings());
  ASSERT_TRUE(Pump(all, [&] { return a.net->state() == ClientState::ConnectedToMasterServer; }));
  ASSERT_TRUE(a.net->CreateRoom("Camp", {}));
  ASSERT_TRUE(Pump(all, [&] { return a.net->InRoom(); }));
  using namespace sb::proto;
  // 8 KB reaches the server and is over its limit; 60 KB is over what ENet takes in at all,
  // and without a word ENet would leave the sender's reliable channel jammed behind it.
  for (std::size_t size : {std::size_t{8 * 1024}, std::size_t{60 * 1024}}) {
    SCOPED_TRACE(size);
    // Each size needs a new peer, because the one before was disconnected for its message.
    RawPeer big(server.port());
    ASSERT_TRUE(big.Until(ENET_EVENT_TYPE_CONNECT, nullptr));
    big.Send(Encode(ClientMessage{Hello{kProtocolVersion, kApp, kVoice, "eu", "Big"}}));
    big.Send(Encode(ClientMessage{JoinRoom{"Camp"}}));
    // The oversized message goes out after the join is visible, so the drop from two players to
    // one can be seen again below.
    ASSERT_TRUE(Pump(all, [&] { return a.net->PlayerList().size() == 2; }));
    big.Send(std::vector<uint8_t>(size, 0x0B));
    std::vector<std::vector<uint8_t>> got;
    ASSERT_TRUE(big.Until(ENET_EVENT_TYPE_DISCONNECT, &got));
    ASSERT_FALSE(got.empty());
    auto bye = DecodeServer(got.back().data(), got.back().size(), wire::DecodeLimits{}, nullptr);
    ASSERT_TRUE(bye && std::holds_alternative<Bye>(*bye));
    // Both sizes must give the same form of reason although they are stopped at different points:
    // "message of 8192 bytes over the limit of 4096", then the same with 61440.
    EXPECT_EQ(std::get<Bye>(*bye).reason,
              "message of " + std::to_string(size) + " bytes over the limit of 4096");
    // Back to one player before the next size, or the wait for two would pass at once on the old
    // peer.
    ASSERT_TRUE(Pump(all, [&] { return a.net->PlayerList().size() == 1; }));
  }
  EXPECT_EQ(a.net->state(), ClientState::Joined);
  EXPECT_NE(server.Log().find("61440 bytes over the limit"), std::string::npos) << server.Log();
}

// A UDP relay between a client and the server that can go silent, as a link that is down.
class Relay {
 public:
  explicit Relay(uint16_t serverPort) {
    server_ = Address(serverPort);
    // Open binds to port 0 and the kernel picks the number, so getsockname has to ask for it
    // before clients can be pointed here.
    front_ = Open();
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = ntohs(bound.sin_port);
  }
  ~Relay() {
    ::close(front_);
    for (Link& l : links_) ::close(l.back);
  }
  uint16_t port() const { return port_; }
  void SetDown(bool down) { down_ = down; }
  // Passes on what waits, both ways; while down, it is read and lost.
  void Pump() {
    // recvfrom cuts a longer datagram to the buffer's size, so this must hold the largest one
    // either end sends.
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n;
    // The sockets do not block, so an empty queue makes the call return -1 and ends the loop. The
    // relay has no thread: nothing passes unless a test calls Pump.
    while ((n = ::recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len)) >
           0) {
      // The link is looked up even while down, so a client that first sends during the outage
      // already has its back socket when the link returns.
      Link& l = LinkOf(from);
      if (!down_)
        ::sendto(l.back, buf, n, 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
      // recvfrom overwrites len with the size it stored, so it is reset before the next call.
      len = sizeof from;
    }
    for (Link& l : links_)
      while ((n = ::recv(l.back, buf, sizeof buf, 0)) > 0)
        if (!down_)
          ::sendto(front_, buf, n, 0, reinterpret_cast<const sockaddr*>(&l.client),
                   sizeof l.client);
  }

 private:
  // Each client gets a back socket of its own. The server then sees a different source port for
  // each, and a reply arriving on `back` can belong to that client alone.
  struct Link {
    sockaddr_in client;
    int back;
  };
  static sockaddr_in Address(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  // Non-blocking mode is what lets Pump drain a socket and return.
  static int Open() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in any = Address(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    return fd;
  }
  // Both sides of the comparison are in network byte order, so no conversion is needed. A client
  // that reconnects from a new port counts as new and gets another link. The returned reference
  // lasts until the next insertion, which may move the vector's storage; Pump is done with it
  // before then.
  Link& LinkOf(const sockaddr_in& from) {
    for (Link& l : links_)
      if (l.client.sin_port == from.sin_port && l.client.sin_addr.s_addr == from.sin_addr.s_addr)
        return l;
    return links_.emplace_back(Link{from, Open()});
  }
  sockaddr_in server_{};
  int front_ = -1;
  uint16_t port_ = 0;
  std::vector<Link> links_;
  bool down_ = false;
};

// Pump, with `relay` passing on what it holds at every step.
bool PumpThrough(Relay& relay, std::vector<Client*> clients, const std::function<bool()>& done,
                 double seconds) {
  return Pump(
      std::move(clients),
      [&] {
        relay.Pump();
        return done();
      },
      seconds);
}

// Two real clients and the real server: one client's link goes down for several seconds,
// longer than both ends' timeouts; it reconnects by itself and takes its slot back.
TEST(Udp, AClientWhoseLinkDropsTakesItsSlotBack) {
  ServerProcess server(ConfigText());
  Relay relay(server.port());
  auto content = AvatarContent();
  Client a = MakeClient(content, server.port(), "Ann");
  Client b = MakeClient(content, relay.port(), "Bob", 1000);
  std::vector<Client*> all = {&a, &b};
  auto pump = [&](const std::function<bool()>& done, double seconds) {
    return PumpThrough(relay, all, done, seconds);
  };
  for (Client* x : all) ASSERT_TRUE(x->net->ConnectUsingSettings());
  ASSERT_TRUE(pump([&] { return AllConnected(all); }, 5)) << server.Log();
  RoomOptions keep;
  keep.playerTtl = 60000;
  ASSERT_TRUE(a.net->CreateRoom("Camp", keep));
  ASSERT_TRUE(pump([&] { return a.net->InRoom(); }, 5));
  ASSERT_TRUE(b.net->JoinRoom("Camp"));
  ASSERT_TRUE(pump([&] { return b.net->InRoom(); }, 5));
  ASSERT_TRUE(b.net->SetLocalPlayerProperties({{"IsPlayerReady", true}}));
  GameObject* avatar = b.net->Instantiate("Player", {1, 0, 1}, {});
  ASSERT_NE(avatar, nullptr);
  const int viewId = avatar->GetComponent<NetworkIdentity>()->viewId;
  ASSERT_TRUE(pump([&] { return a.net->FindIdentity(viewId) != nullptr; }, 5));
  NetworkIdentity* mirror = a.net->FindIdentity(viewId);

  relay.SetDown(true);
  ASSERT_TRUE(pump(
      [&] {
        const Player* p = a.net->FindPlayer(2);
        return p && p->isAway && b.net->roomClient().rejoining();
      },
      8))
      << server.Log();
  EXPECT_EQ(a.net->FindIdentity(viewId), mirror) << "the avatar stands still; it does not vanish";
  avatar->transform().SetPosition({5, 0, 5});
  pump([] { return false; }, 1.5);  // a reconnection attempt or two goes nowhere
  EXPECT_TRUE(b.net->InRoom());

  relay.SetDown(false);
  ASSERT_TRUE(pump(
      [&] {
        const Player* p = a.net->FindPlayer(2);
        return p && !p->isAway && !b.net->roomClient().rejoining() &&
               Distance(mirror->transform().position(), Vec3{5, 0, 5}) < 1e-3f;
      },
      15))
      << server.Log();
  EXPECT_EQ(a.net->FindIdentity(viewId), mirror);
  ASSERT_NE(b.net->LocalPlayer(), nullptr);
  EXPECT_EQ(b.net->LocalPlayer()->actorNumber, 2);
  EXPECT_EQ(ToString(a.net->FindPlayer(2)->customProperties), "{IsPlayerReady=true}");
  EXPECT_EQ(a.net->PlayerList().size(), 2u);
  std::string log = server.Log();
  EXPECT_NE(log.find("is away; its slot is kept"), std::string::npos) << log;
  EXPECT_NE(log.find("rejoined"), std::string::npos) << log;
  EXPECT_TRUE(b.world->log().Contains("network: back in room Camp as actor 2"));
}

// The master's link is cut mid-match: the role moves to the next player as soon as the master
// falls silent, before the server times its connection out and long before its kept slot
// would expire; the old master, back on its connection or by taking its slot back, is an
// ordinary player, and what it sent as master while cut is skipped, not held against it.
TEST(Udp, AMasterWhoseLinkIsCutHandsTheRoleOnAndComesBackAsAnOrdinaryPlayer) {
  struct Case {
    const char* name;
    bool untilTimedOut;  // the link stays down until the server has timed the master out
    uint32_t clientTimeoutMs;
  };
  for (const Case& c : {Case{"back on its connection", false, 10000},
                        Case{"takes its slot back", true, net::kClientTimeoutMs}}) {
    SCOPED_TRACE(c.name);
    ServerProcess server(ConfigText("", 0, 3000));  // a time-out well past the master's silence
    Relay relay(server.port());
    auto content = AvatarContent();
    Client a = MakeClient(content, relay.port(), "Ann", c.clientTimeoutMs);
    Client b = MakeClient(content, server.port(), "Bob");
    std::vector<Client*> all = {&a, &b};
    auto pump = [&](const std::function<bool()>& done, double seconds) {
      return PumpThrough(relay, all, done, seconds);
    };
    for (Client* x : all) ASSERT_TRUE(x->net->ConnectUsingSettings());
    ASSERT_TRUE(pump([&] { return AllConnected(all); }, 5)) << server.Log();
    RoomOptions keep;
    keep.playerTtl = 60000;
    ASSERT_TRUE(a.net->CreateRoom("Camp", keep));
    ASSERT_TRUE(pump([&] { return a.net->InRoom(); }, 5));
    ASSERT_TRUE(b.net->JoinRoom("Camp"));
    ASSERT_TRUE(pump([&] { return b.net->InRoom() && a.net->PlayerList().size() == 2; }, 5));
    ASSERT_TRUE(a.net->IsMasterClient());

    relay.SetDown(true);
    const auto cut = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.net->SetRoomProperties({{"Late", true}}));  // sent as master, arrives later
    ASSERT_TRUE(pump([&] { return b.net->IsMasterClient(); }, 8)) << server.Log();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
    std::printf("master handed over %.2f s after its link was cut\n", took);
    // Before the server timed the old master out, so before its kept slot could expire.
    const Player* ann = b.net->FindPlayer(1);
    ASSERT_NE(ann, nullptr);
    EXPECT_FALSE(ann->isAway);
    EXPECT_EQ(b.lobby->got, std::vector<std::string>{"master 2"});
    std::string log = server.Log();
    EXPECT_NE(log.find("fell silent; actor 2 is master now"), std::string::npos) << log;
    EXPECT_EQ(log.find("is away"), std::string::npos) << log;

    if (c.untilTimedOut) {
      ASSERT_TRUE(pump(
          [&] {
            const Player* p = b.net->FindPlayer(1);
            return p && p->isAway;
          },
          8))
          << server.Log();
    }
    relay.SetDown(false);
    ASSERT_TRUE(pump(
        [&] {
          const Player* p = b.net->FindPlayer(1);
          return a.net->InRoom() && !a.net->roomClient().rejoining() &&
                 a.net->MasterClientActor() == 2 && p && !p->isAway;
        },
        15))
        << server.Log();
    pump([] { return false; }, 0.5);  // what the old master sent while cut has arrived
    EXPECT_FALSE(a.net->IsMasterClient());
    EXPECT_TRUE(b.net->IsMasterClient());
    EXPECT_TRUE(a.net->InRoom()) << server.Log();
    EXPECT_EQ(b.net->CurrentRoom()->customProperties.count("Late"), 0u);
    EXPECT_EQ(b.lobby->got, std::vector<std::string>{"master 2"});
    log = server.Log();
    EXPECT_EQ(log.find("may only be set by the master"), std::string::npos) << log;
    EXPECT_EQ(log.find("rejoined") != std::string::npos, c.untilTimedOut) << log;
  }
}

// A server process killed mid-match: the client says why within a second or so (the host
// answers that nothing listens any more), does not try to take back a slot that went with
// the server, and logs in to the restarted server at once, in the same process.
TEST(Udp, AClientLearnsItsServerDiedAndLogsInToItsRestartAtOnce) {
  auto server = std::make_unique<ServerProcess>(ConfigText());
  // Saved because the client's settings keep this port, so the restarted server has to listen on
  // the same one.
  const uint16_t port = server->port();
  Client a = MakeClient(AvatarContent(), port, "Ann");
  ASSERT_TRUE(a.net->ConnectUsingSettings());
  ASSERT_TRUE(Pump({&a}, [&] { return a.net->state() == ClientState::ConnectedToMasterServer; }));
  RoomOptions keep;
  keep.playerTtl = 60000;  // the lobby's rooms keep a lost player's slot
  ASSERT_TRUE(a.net->CreateRoom("Camp", keep));
  ASSERT_TRUE(Pump({&a}, [&] { return a.net->InRoom(); }));

  server->Kill();
  const auto killed = std::chrono::steady_clock::now();
  // The 8 second limit is looser than the 2 seconds checked below, so a slow answer is reported
  // with its time and not as a bare timeout.
  ASSERT_TRUE(Pump(
      {&a}, [&] { return a.net->state() == ClientState::Disconnected; }, 8));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_LT(took, 2.0);
  EXPECT_EQ(a.lobby->disconnected, client::kCauseServerNotRunning);
  EXPECT_FALSE(a.net->InRoom());
  std::printf("the client reported the killed server after %.2f s\n", took);

  // The new process starts before the assignment destroys the old ServerProcess object, so the
  // port must already have been freed by Kill.
  server = std::make_unique<ServerProcess>(ConfigText("", port));
  ASSERT_EQ(server->port(), port);
  ASSERT_TRUE(a.net->ConnectUsingSettings());
  ASSERT_TRUE(Pump({&a}, [&] { return a.net->state() == ClientState::ConnectedToMasterServer; }))
      << ClientStateName(a.net->state()) << "\n"
      << server->Log();
  ASSERT_TRUE(a.net->CreateRoom("Camp", keep));
  EXPECT_TRUE(Pump({&a}, [&] { return a.net->InRoom(); }));
}

// A server that stops answering without a word from its host (a machine gone, a cable
// cut): the client counts it gone after its timeout of a few seconds.
TEST(Udp, AClientCountsASilentServerGoneWithinItsTimeout) {
  ServerProcess server(ConfigText());
  Relay relay(server.port());
  Client a = MakeClient(AvatarContent(), relay.port(), "Ann");
  auto pump = [&](const std::function<bool()>& done, double seconds) {
    return PumpThrough(relay, {&a}, done, seconds);
  };
  ASSERT_TRUE(a.net->ConnectUsingSettings());
  ASSERT_TRUE(pump([&] { return a.net->state() == ClientState::ConnectedToMasterServer; }, 5));
  relay.SetDown(true);
  const auto down = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump([&] { return a.net->state() == ClientState::Disconnected; }, 10));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - down).count();
  EXPECT_LT(took, net::kClientTimeoutMs / 1000.0 + 2);
  EXPECT_EQ(a.lobby->disconnected, "connection lost");
  std::printf("the client counted the silent server gone after %.2f s\n", took);
}

TEST(Udp, BadSettingsStopTheServerWithAClearError) {
  std::string cfg = ConfigText();
  // 23 is the length of the searched text, from its opening quote to the last digit of 1000. If
  // ConfigText changes that entry, find returns npos and replace throws.
  cfg.replace(cfg.find("\"peer_timeout_ms\": 1000"), 23, "\"peer_timeout_ms\": -5");
  ServerProcess server(cfg, false);
  EXPECT_EQ(server.Wait(), 2);
  EXPECT_NE(server.Log().find("limits.peer_timeout_ms: expected a whole number from 100 to 600000"),
            std::string::npos)
      << server.Log();
}

// A player that stops reading (it never acknowledges) while its room talks: what waits for it
// grows until its cap, and then it goes with the reason in the log; the talker stays.
TEST(Udp, APeerThatStopsReadingIsDroppedWhenWhatWaitsForItPassesItsCap) {
  ServerProcess server(ConfigText(R"(, "max_queued_bytes": 16384)"));
  using namespace sb::proto;
  RawPeer talker(server.port()), deaf(server.port());
  for (RawPeer* p : {&talker, &deaf}) ASSERT_TRUE(p->Until(ENET_EVENT_TYPE_CONNECT, nullptr));
  talker.Send(Encode(ClientMessage{Hello{kProtocolVersion, kApp, kVoice, "eu", "Talker"}}));
  talker.Send(Encode(ClientMessage{CreateRoom{"Camp", {}}}));
  ASSERT_FALSE(talker.Until(ENET_EVENT_TYPE_DISCONNECT, nullptr, 300));
  deaf.Send(Encode(ClientMessage{Hello{kProtocolVersion, kApp, kVoice, "eu", "Deaf"}}));
  deaf.Send(Encode(ClientMessage{JoinRoom{"Camp"}}));
  ASSERT_FALSE(deaf.Until(ENET_EVENT_TYPE_DISCONNECT, nullptr, 300));
  // From here on the deaf one never services its host: nothing it is sent is acknowledged.
  const Values big(8, std::string(256, 'x'));
  for (int i = 0; i < 40; ++i) {
    talker.Send(Encode(ClientMessage{Rpc{1, "Ping", RpcGroup::All, big}}));
    ASSERT_FALSE(talker.Until(ENET_EVENT_TYPE_DISCONNECT, nullptr, 20));
  }
  ASSERT_FALSE(talker.Until(ENET_EVENT_TYPE_DISCONNECT, nullptr, 300));
  const std::string log = server.Log();
  EXPECT_NE(log.find("\"Deaf\", room \"Camp\" actor 2): does not take what it is sent ("),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("bytes waiting, over the limit of 16384)"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"Talker\", room \"Camp\" actor 1): does not take"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace sb::test
