// The room server's WebSocket door, on the real server process over loopback: browsers and
// desktop players meet in the same rooms; the door refuses pages of other sites, connections
// past its per-address limit and messages over the size limit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/network.h"
#include "service/client/network_client.h"
#include "service/protocol/bundle.h"
#include "service/protocol/messages.h"
#include "service/transport/enet.h"
#include "service/transport/websocket.h"
#include "tests/support/pump_worlds.h"
#include "tests/support/server_process.h"
#include "tests/support/tab_storage.h"

namespace sb::test {
namespace {

inline constexpr Message<int32_t> kPing{"Ping"};

constexpr const char* kApp = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";
constexpr const char* kVoice = "2d3e4f5a-6b7c-4d8e-9fa0-b1c2d3e4f5a6";

// extraLimits follows peer_timeout_ms inside the limits object and so starts with a comma, as in
// `, "peers_per_address": 2`. The text must begin with the opening brace, because the shard test
// inserts its setting at index 1.
std::string ConfigText(const std::string& extraLimits = "") {
  return std::string(R"({"listen": {"address": "127.0.0.1", "port": 0},
    "applications": [{"region": "eu", "realtime": ")") +
         kApp + R"(", "voice": ")" + kVoice + R"("}],
    "limits": {"peer_timeout_ms": 2000)" +
         extraLimits + R"(},
    "templates": {"Player": {"per_actor": 1}},
    "remote_calls": {"RpcStartGame": {"player_object": "nobody", "scene_object": "master", "kept": true},
                     "Ping": {"player_object": "owner", "scene_object": "anyone"}}})";
}

// The server with its door on a free port, and that port.
struct Server {
  // WithDoor is static, so it can prepare the arguments while the members are still being built.
  explicit Server(const std::string& limits = "", std::vector<std::string> args = {})
      : process(ConfigText(limits), true, WithDoor(std::move(args))) {
    // The door's line is the next one after what ServerProcess has read for itself, so it must be
    // taken before a test reads further lines.
    const std::string line = process.NextLine();
    // rfind from position 0 matches just at the start, so this asks whether the line begins with
    // the prefix. ASSERT cannot be used in a constructor, hence EXPECT.
    EXPECT_EQ(line.rfind("websocket on 127.0.0.1:", 0), 0u) << line;
    if (auto colon = line.rfind(':'); colon != std::string::npos)
      webPort = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
  }
  static std::vector<std::string> WithDoor(std::vector<std::string> args) {
    // Port 0 asks for a free one, so that test servers do not collide on a fixed number.
    args.insert(args.begin(), {"--websocket-port", "0"});
    return args;
  }
  ServerProcess process;
  uint16_t webPort = 0;
};

// Keeps the bare numbers in order of arrival, the client's own calls among them, so that a test
// can sort them by sender from their range.
class Pinger : public Component, public NetworkCallbacks {
 public:
  std::vector<int32_t> got;
  bool started = false;
  void Awake() override {
    HandleMessage(kPing, &Pinger::Ping);
    HandleMessage("RpcStartGame", &Pinger::RpcStartGame);
  }
  void Ping(int32_t n) { got.push_back(n); }
  void RpcStartGame() { started = true; }
};

// net and lobby point into the world, which owns them, and stay good when the Client is moved.
struct Client {
  std::unique_ptr<World> world;
  NetworkClient* net = nullptr;
  Pinger* lobby = nullptr;
};

Client MakeClient(NetworkClient::TransportFactory transport, uint16_t port, const std::string& name,
                  std::shared_ptr<Content> content = std::make_shared<Content>()) {
  Client c;
  WorldOptions o;
  o.name = name;
  o.content = std::move(content);
  o.echoLog = false;
  o.captureLog = true;
  c.world = std::make_unique<World>(o);
  c.net = &NetworkClient::Install(*c.world, std::move(transport));
  c.net->settings() = {kApp, kVoice, "eu", "127.0.0.1", port};
  c.net->SetNickName(name);
  GameObject& lobby = c.world->CreateObject("Lobby");
  lobby.AddComponent<NetworkIdentity>().viewId = 1;
  c.lobby = &lobby.AddComponent<Pinger>();
  return c;
}

// An origin makes the client present itself as a page of that site; left empty, it stands for a
// program that is not a page.
Client Browser(uint16_t webPort, const std::string& name, const std::string& origin = "") {
  net::WebSocketOptions o;
  o.origin = origin;
  return MakeClient([o] { return net::CreateWebSocketClient(o); }, webPort, name);
}

Client Desktop(uint16_t port, const std::string& name) {
  return MakeClient([] { return net::CreateEnetClient(); }, port, name);
}

bool Pump(std::vector<Client*> clients, const std::function<bool()>& done, double seconds = 5) {
  return PumpWorlds(clients, done, seconds);
}

// Steps this client alone. Clients connected earlier stand still meanwhile and carry on with the
// next Pump that includes them.
bool Connect(Client& c) {
  return c.net->ConnectUsingSettings() &&
         Pump({&c}, [&] { return c.net->state() == ClientState::ConnectedToMasterServer; });
}

TEST(WebSocket, BrowserAndDesktopPlayersMeetInOneRoom) {
  Server server;
  Client web = Browser(server.webPort, "Web");
  Client desk = Desktop(server.process.port(), "Desk");
  std::vector<Client*> all = {&web, &desk};
  ASSERT_TRUE(Connect(web));
  ASSERT_TRUE(Connect(desk));
  ASSERT_TRUE(web.net->CreateRoom("Camp", {}));
  ASSERT_TRUE(Pump(all, [&] { return web.net->InRoom(); }));
  ASSERT_TRUE(desk.net->JoinRoom("Camp"));
  ASSERT_TRUE(Pump(all, [&] { return desk.net->InRoom() && web.net->PlayerList().size() == 2; }));
  EXPECT_TRUE(web.net->IsMasterClient());
  // Calls cross both ways, each side's own order kept (a sender runs its own at once).
  NetworkIdentity& webLobby = *web.lobby->GetComponent<NetworkIdentity>();
  NetworkIdentity& deskLobby = *desk.lobby->GetComponent<NetworkIdentity>();
  // The two senders use separate ranges, 0 to 19 and 100 to 109, so a number tells who sent it.
  for (int32_t i = 0; i < 20; ++i) webLobby.Call(kPing, RpcTarget::All, i);
  for (int32_t i = 100; i < 110; ++i) deskLobby.Call(kPing, RpcTarget::All, i);
  ASSERT_TRUE(webLobby.RPC("RpcStartGame", RpcTarget::AllBufferedViaServer));
  // Picks one sender's calls out of a mixed list, lo included and hi not, keeping their order:
  // {100, 0, 101, 1} with 0 and 100 gives {0, 1}. The interleaving of the two senders is not
  // fixed, so the whole lists cannot be compared.
  auto from = [](const std::vector<int32_t>& got, int32_t lo, int32_t hi) {
    std::vector<int32_t> v;
    for (int32_t n : got)
      if (n >= lo && n < hi) v.push_back(n);
    return v;
  };
  // Each side ends with 30 numbers, 20 from the browser and 10 from the desktop, its own included.
  ASSERT_TRUE(Pump(all, [&] {
    return desk.lobby->got.size() == 30 && web.lobby->got.size() == 30 && desk.lobby->started &&
           web.lobby->started;
  }));
  std::vector<int32_t> webSent, deskSent;
  for (int32_t i = 0; i < 20; ++i) webSent.push_back(i);
  for (int32_t i = 100; i < 110; ++i) deskSent.push_back(i);
  EXPECT_EQ(from(desk.lobby->got, 0, 100), webSent);
  EXPECT_EQ(from(web.lobby->got, 100, 200), deskSent);
  // The browser leaves; the desktop player stays, now the master.
  web.net->Disconnect();
  ASSERT_TRUE(Pump(all, [&] { return desk.net->PlayerList().size() == 1; }));
  EXPECT_TRUE(desk.net->IsMasterClient());
  EXPECT_NE(server.process.Log().find("(ws:127.0.0.1:"), std::string::npos) << server.process.Log();
}

TEST(WebSocket, OnlyPagesOfTheServersOwnHostOrTheNamedOnesMayConnect) {
  // With no allowed list, a page's host must equal the host it connects to; letter case and port
  // do not matter, while a path, "null" or a missing host is refused. With a list, just the named
  // origins pass: even the server's own host and an empty origin are turned away.
  struct Case {
    std::vector<std::string> allowed;
    std::string origin, host;
    bool ok;
  } cases[] = {
      {{}, "", "127.0.0.1:5055", true},  // a program, not a page
      {{}, "http://127.0.0.1:8080", "127.0.0.1:5055", true},
      {{}, "https://Game.Example:443", "game.example:5055", true},
      {{}, "http://[::1]:8080", "[::1]:5055", true},
      {{}, "http://evil.example", "127.0.0.1:5055", false},
      {{}, "http://127.0.0.1.evil.example", "127.0.0.1:5055", false},
      {{}, "null", "127.0.0.1:5055", false},
      {{}, "file://", "127.0.0.1:5055", false},
      {{}, "http://127.0.0.1/x", "127.0.0.1:5055", false},
      {{}, "http://127.0.0.1:8080", "", false},
      {{"http://play.example"}, "http://play.example", "10.0.0.1:5055", true},
      {{"http://play.example"}, "http://127.0.0.1:8080", "127.0.0.1:5055", false},
      {{"http://play.example"}, "", "127.0.0.1:5055", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::WebSocketOriginAllowed(c.allowed, c.origin, c.host), c.ok)
        << c.origin << " to " << c.host;
}

TEST(WebSocket, TheDoorRefusesOtherSitesAndConnectionsPastItsLimits) {
  // The limit of 2 is counted per address, and over loopback the clients here share one address.
  Server server(R"(, "peers_per_address": 2)", {"--websocket-origin", "http://play.example:8080"});
  Client named = Browser(server.webPort, "Named", "http://play.example:8080");
  EXPECT_TRUE(Connect(named));
  Client other = Browser(server.webPort, "Other", "http://evil.example");
  // Connecting starts well even for a page that will be refused; the refusal shows later as the
  // Disconnected state.
  ASSERT_TRUE(other.net->ConnectUsingSettings());
  EXPECT_TRUE(Pump({&other}, [&] { return other.net->state() == ClientState::Disconnected; }));
  EXPECT_NE(server.process.Log().find("a page from http://evil.example may not connect"),
            std::string::npos)
      << server.process.Log();
  // A second connection from the same address fits, a third does not.
  Client second = Browser(server.webPort, "Second", "http://play.example:8080");
  EXPECT_TRUE(Connect(second));
  Client third = Browser(server.webPort, "Third", "http://play.example:8080");
  ASSERT_TRUE(third.net->ConnectUsingSettings());
  EXPECT_TRUE(Pump({&third}, [&] { return third.net->state() == ClientState::Disconnected; }));
  EXPECT_NE(server.process.Log().find("too many connections from this address"), std::string::npos)
      << server.process.Log();
  EXPECT_EQ(named.net->state(), ClientState::ConnectedToMasterServer);
}

TEST(WebSocket, AMessageOverTheLimitEndsItsSendersConnectionWithAReason) {
  Server server;
  // 8 KB is over the server's message limit; 80 KB is over what the door takes in at all.
  for (std::size_t size : {std::size_t{8 * 1024}, std::size_t{80 * 1024}}) {
    SCOPED_TRACE(size);
    net::WebSocketOptions o;
    auto raw = net::CreateWebSocketClient(o);
    std::string error;
    ASSERT_TRUE(raw->Connect("127.0.0.1", server.webPort, &error)) << error;
    std::vector<net::TransportEvent> events;
    auto until = [&](net::TransportEvent::Kind kind) {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < end) {
        raw->Poll(events);
        for (auto& e : events)
          if (e.kind == kind) return true;
        raw->Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return false;
    };
    ASSERT_TRUE(until(net::TransportEvent::Kind::Connected));
    using namespace sb::proto;
    auto hello = Encode(ClientMessage{Hello{kProtocolVersion, kApp, kVoice, "eu", "Big"}});
    raw->Send(Channel::Reliable, hello.data(), hello.size());
    std::vector<uint8_t> big(size, 0x0B);
    raw->Send(Channel::Reliable, big.data(), big.size());
    raw->Flush();
    ASSERT_TRUE(until(net::TransportEvent::Kind::Disconnected));
    // The last message the server sent (packets may bundle several) says why.
    std::optional<ServerMessage> last;
    for (auto& e : events) {
      if (e.kind != net::TransportEvent::Kind::Received) continue;
      ASSERT_TRUE(ForEachMessage(
          e.data.data(), e.data.size(),
          [&](const uint8_t* m, std::size_t n) {
            last = DecodeServer(m, n, wire::DecodeLimits{}, nullptr);
          },
          nullptr));
    }
    ASSERT_TRUE(last && std::holds_alternative<Bye>(*last));
    // A message over what the door takes in is refused as soon as it passes that, before its
    // end: the reason names the bytes that had come by then.
    const std::string& reason = std::get<Bye>(*last).reason;
    const std::size_t told = std::strtoul(reason.c_str() + std::strlen("message of "), nullptr, 10);
    EXPECT_EQ(reason, "message of " + std::to_string(told) + " bytes over the limit of 4096");
    if (size < 16 * 1024)
      EXPECT_EQ(told, size);
    else
      EXPECT_TRUE(told > 4096 && told < size) << told;
  }
}

// Whether `port` is free on loopback for both UDP and TCP (the two doors of one shard).
bool PortFree(uint16_t port) {
  // UDP and TCP ports are separate spaces, so a number free in one may be taken in the other and
  // both have to be tried.
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding is enough to tell. The socket is closed again before returning, so that the server
    // can bind the port itself.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

TEST(WebSocket, EachShardHasADoorAndABrowserFollowsARedirectThroughIt) {
  // Two shards, the doors on the UDP ports' numbers (as scripts/run --web serves them).
  std::mt19937 pick(std::random_device{}());
  // 0 means that no pair has been found yet; it also keeps the loop going, for up to 50 tries.
  uint16_t base = 0;
  for (int i = 0; i < 50 && !base; ++i) {
    // Gives 20000 to 59999, so p + 1 is at most 60000 and still fits in 16 bits.
    const auto p = static_cast<uint16_t>(20000 + pick() % 40000);
    // Shard 1 listens one above the base, so the two neighbouring numbers must both be free: 30000
    // needs 30001 as well.
    if (PortFree(p) && PortFree(static_cast<uint16_t>(p + 1))) base = p;
  }
  ASSERT_NE(base, 0);
  std::string config = ConfigText();
  // Index 1 is just past the opening brace, so the new setting becomes the first in the object.
  config.insert(1, R"("shards": 2, )");
  const std::string port = std::to_string(base);
  // One number can serve both doors because one is UDP and the other TCP. The arguments take the
  // place of the port 0 in the config.
  ServerProcess server(config, true, {"--port", port, "--websocket-port", port});
  EXPECT_EQ(server.port(), base);
  std::vector<std::string> lines;
  // The lines are read in the order they are printed; the first shard's UDP port has already been
  // read by ServerProcess.
  for (int i = 0; i < 3; ++i) lines.push_back(server.NextLine());
  ASSERT_EQ(lines[0], "shard 1 listening on 127.0.0.1:" + std::to_string(base + 1));
  ASSERT_EQ(lines[1], "websocket on 127.0.0.1:" + port);
  ASSERT_EQ(lines[2], "shard 1 websocket on 127.0.0.1:" + std::to_string(base + 1));
  // Rooms spread over the shards, so of two rooms one is made on shard 1 and its creator is
  // sent there; a desktop player joining each room follows over UDP.
  Client first = Browser(base, "First"), second = Browser(base, "Second");
  Client desk = Desktop(base, "Desk");
  std::vector<Client*> all = {&first, &second, &desk};
  ASSERT_TRUE(Connect(first));
  ASSERT_TRUE(Connect(second));
  ASSERT_TRUE(Connect(desk));
  ASSERT_TRUE(first.net->CreateRoom("North", {}));
  ASSERT_TRUE(Pump(all, [&] { return first.net->InRoom(); }));
  ASSERT_TRUE(second.net->CreateRoom("South", {}));
  ASSERT_TRUE(Pump(all, [&] { return second.net->InRoom(); })) << server.Log();
  for (const char* room : {"North", "South"}) {
    SCOPED_TRACE(room);
    // On the second pass the desktop player is still in North and has to be out of it before
    // joining South.
    if (desk.net->InRoom()) {
      desk.net->LeaveRoom();
      ASSERT_TRUE(Pump(all, [&] { return !desk.net->InRoom(); }));
    }
    // The join is tried again each round until it is accepted, as the client may not be ready for
    // one right after leaving a room.
    ASSERT_TRUE(Pump(all, [&] { return desk.net->JoinRoom(room); }));
    Client& owner = std::string(room) == "North" ? first : second;
    // Waiting for the owner to see two players proves that both ended up in the same room on the
    // same shard, whichever transport each used.
    ASSERT_TRUE(
        Pump(all, [&] { return desk.net->InRoom() && owner.net->PlayerList().size() == 2; }));
  }
  // A browser was sent on to shard 1, and is in its room there.
  std::istringstream log(server.Log());
  bool browserSent = false;
  // Both pieces must stand on one line: the ws mark keeps a desktop player's redirect from
  // counting, and base + 1 is shard 1's port.
  for (std::string line; std::getline(log, line);)
    browserSent |= line.find("(ws:127.0.0.1:") != std::string::npos &&
                   line.find(" sent to 127.0.0.1:" + std::to_string(base + 1)) != std::string::npos;
  EXPECT_TRUE(browserSent) << server.Log();
}

// ---- a page's close, reload and return ----------------------------------------------------

// A page's WebSocket by hand, to close it as a browser does: the handshake, masked frames.
class RawPage {
 public:
  explicit RawPage(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    EXPECT_EQ(::send(fd_, request.data(), request.size(), 0), ssize_t(request.size()));
    std::string answer;
    char c;
    while (answer.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) answer += c;
    EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
  }
  ~RawPage() { ::close(fd_); }
  void Send(const proto::ClientMessage& m) {
    std::vector<uint8_t> payload = proto::Encode(m);
    payload.insert(payload.begin(), static_cast<uint8_t>(proto::Channel::Reliable));
    Frame(0x2, payload);
  }
  // A close frame with `code` (0: none), as the browser sends when the page goes.
  void Close(uint16_t code) {
    std::vector<uint8_t> payload;
    if (code) payload = {uint8_t(code >> 8), uint8_t(code & 0xff)};
    Frame(0x8, payload);
  }

 private:
  // One final frame, masked with a zero key (which leaves the bytes as they are).
  void Frame(uint8_t opcode, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f = {uint8_t(0x80 | opcode)};
    if (payload.size() < 126) {
      f.push_back(uint8_t(0x80 | payload.size()));
    } else {
      f.push_back(0x80 | 126);
      f.push_back(uint8_t(payload.size() >> 8));
      f.push_back(uint8_t(payload.size() & 0xff));
    }
    f.insert(f.end(), 4, 0);
    f.insert(f.end(), payload.begin(), payload.end());
    EXPECT_EQ(::send(fd_, f.data(), f.size(), 0), ssize_t(f.size()));
  }
  int fd_ = -1;
};

RoomOptions KeepingRoom() {
  RoomOptions o;
  o.playerTtl = 60000;
  return o;
}

TEST(WebSocket, APageThatGoesAwayKeepsItsSlotAndOnlyAQuitLetsItGo) {
  struct Case {
    uint16_t code;
    bool kept;
  };
  // 1001: the browser's own close when the page is reloaded or its tab closed.
  for (const Case c : {Case{1001, true}, Case{0, true}, Case{1000, false}}) {
    SCOPED_TRACE(c.code);
    Server server;
    Client desk = Desktop(server.process.port(), "Desk");
    ASSERT_TRUE(Connect(desk));
    ASSERT_TRUE(desk.net->CreateRoom("Camp", KeepingRoom()));
    ASSERT_TRUE(Pump({&desk}, [&] { return desk.net->InRoom(); }));
    RawPage page(server.webPort);
    page.Send(proto::Hello{proto::kProtocolVersion, kApp, kVoice, "eu", "Page"});
    page.Send(proto::JoinRoom{"Camp"});
    ASSERT_TRUE(Pump({&desk}, [&] { return desk.net->PlayerList().size() == 2; }));
    page.Close(c.code);
    auto settled = [&] {
      const auto players = desk.net->PlayerList();
      return players.size() == 1 || (players.size() == 2 && players[1].isAway);
    };
    ASSERT_TRUE(Pump({&desk}, settled)) << server.process.Log();
    EXPECT_EQ(desk.net->PlayerList().size(), c.kept ? 2u : 1u);
  }
}

TEST(WebSocket, AReloadedPageTakesItsSlotAndAvatarBackAndALeaveEndsTheTicket) {
  Server server;
  auto kept = std::make_shared<std::optional<client::RejoinTicket>>();
  auto content = std::make_shared<Content>();
  content->templates["Player"] = [](World& w) -> GameObject& {
    GameObject& o = w.CreateObject("Player");
    o.AddComponent<NetworkIdentity>();
    return o;
  };
  auto page = [&](const std::string& name) {
    Client c =
        MakeClient([] { return net::CreateWebSocketClient({}); }, server.webPort, name, content);
    c.net->KeepTicketsIn(std::make_unique<TabStorage>(kept));
    return c;
  };
  Client desk =
      MakeClient([] { return net::CreateEnetClient(); }, server.process.port(), "Desk", content);
  ASSERT_TRUE(Connect(desk));
  ASSERT_TRUE(desk.net->CreateRoom("Camp", KeepingRoom()));
  ASSERT_TRUE(Pump({&desk}, [&] { return desk.net->InRoom(); }));
  auto before = std::make_unique<Client>(page("Web"));
  ASSERT_TRUE(Connect(*before));
  ASSERT_TRUE(before->net->JoinRoom("Camp"));
  ASSERT_TRUE(
      Pump({before.get(), &desk}, [&] { return before->net->InRoom() && kept->has_value(); }));
  const int actor = before->net->LocalPlayer()->actorNumber;
  GameObject* avatar = before->net->Instantiate("Player", {3, 0, 4}, Quat{});
  ASSERT_NE(avatar, nullptr);
  const int viewId = avatar->GetComponent<NetworkIdentity>()->viewId;
  ASSERT_TRUE(Pump({before.get(), &desk}, [&] { return desk.net->FindIdentity(viewId); }));
  // The page is reloaded: the old copy is gone without a word, a new one starts.
  before.reset();
  Client after = page("Web");
  ASSERT_TRUE(after.net->ResumeSlot());
  EXPECT_TRUE(after.net->resuming());
  ASSERT_TRUE(Pump({&after, &desk}, [&] { return after.net->InRoom(); })) << server.process.Log();
  EXPECT_FALSE(after.net->resuming());
  EXPECT_EQ(after.net->LocalPlayer()->actorNumber, actor);
  EXPECT_EQ(after.net->LocalPlayer()->nickName, "Web");
  NetworkIdentity* back = after.net->FindIdentity(viewId);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->restored);
  EXPECT_TRUE(back->IsMine());
  EXPECT_EQ(back->transform().position(), (Vec3{3, 0, 4}));
  ASSERT_TRUE(Pump({&after, &desk}, [&] {
    const auto players = desk.net->PlayerList();
    return players.size() == 2 && !players[1].isAway;
  }));
  // The return came with a new token, kept again; the old one opens nothing now.
  ASSERT_TRUE(Pump({&after, &desk}, [&] { return kept->has_value(); }));
  // The player's own Leave ends the slot and the ticket with it.
  ASSERT_TRUE(after.net->LeaveRoom());
  EXPECT_FALSE(kept->has_value());
  ASSERT_TRUE(Pump({&after, &desk}, [&] { return desk.net->PlayerList().size() == 1; }));
}

TEST(WebSocket, ATicketTheRoomNoLongerHonoursEndsInTheLoginNotInTheRoom) {
  Server server;
  Client desk = Desktop(server.process.port(), "Desk");
  ASSERT_TRUE(Connect(desk));
  ASSERT_TRUE(desk.net->CreateRoom("Camp", KeepingRoom()));
  ASSERT_TRUE(Pump({&desk}, [&] { return desk.net->InRoom(); }));
  client::RejoinTicket t;
  t.params = {"127.0.0.1", server.webPort, kApp, kVoice, "eu", "Web"};
  t.room = "Camp";
  t.actor = desk.net->LocalPlayer()->actorNumber;  // another's slot, with a made-up token
  t.token.assign(proto::kRejoinTokenBytes, 7);
  t.playerTtlMs = 60000;
  auto kept = std::make_shared<std::optional<client::RejoinTicket>>(t);
  Client web = Browser(server.webPort, "Web");
  web.net->KeepTicketsIn(std::make_unique<TabStorage>(kept));
  ASSERT_TRUE(web.net->ResumeSlot());
  ASSERT_TRUE(Pump({&web, &desk}, [&] { return web.net->state() == ClientState::Disconnected; }));
  EXPECT_FALSE(web.net->InRoom());
  EXPECT_FALSE(kept->has_value());
  EXPECT_EQ(desk.net->PlayerList().size(), 1u);
  EXPECT_FALSE(web.net->ResumeSlot());  // nothing kept now
}

// The close codes the door reads.
TEST(WebSocket, OnlyTheQuitCodeCountsAsQuitting) {
  struct Case {
    std::vector<uint8_t> payload;
    bool quit;
  };
  const Case cases[] = {{{0x03, 0xe8}, true},                 // 1000
                        {{0x03, 0xe8, 'b', 'y', 'e'}, true},  // 1000 with a reason
                        {{0x03, 0xe9}, false},                // 1001, going away
                        {{0x03, 0xee}, false},                // 1006
                        {{0x03}, false},                      // half a code
                        {{}, false}};                         // none
  for (const Case& c : cases)
    EXPECT_EQ(net::IsQuitClose(c.payload.data(), c.payload.size()), c.quit) << c.payload.size();
}

// Each door counts its own connections on their way to their hello: six desktop and six
// browser players from one address, more than the four half-open connections an address may
// have, all get in, because each door hears that its players were welcomed.
TEST(WebSocket, EachDoorKeepsItsOwnAllowanceForOneAddress) {
  Server server;
  std::vector<Client> players;
  for (int i = 0; i < 6; ++i) {
    players.push_back(Desktop(server.process.port(), "Desk " + std::to_string(i)));
    players.push_back(Browser(server.webPort, "Web " + std::to_string(i)));
  }
  std::vector<Client*> all;
  for (Client& c : players) all.push_back(&c);
  for (std::size_t i = 0; i < players.size(); ++i) {
    Client& c = players[i];
    ASSERT_TRUE(c.net->ConnectUsingSettings());
    // One at a time: each is welcomed before the next, as players of one home come in.
    ASSERT_TRUE(Pump(all, [&] { return c.net->state() == ClientState::ConnectedToMasterServer; }))
        << i << "\n"
        << server.process.Log();
  }
  EXPECT_FALSE(Pump(
      all, [&] { return false; }, 0.3));
  for (std::size_t i = 0; i < players.size(); ++i)
    EXPECT_EQ(players[i].net->state(), ClientState::ConnectedToMasterServer) << i;
}

// A raw socket, for what the door's client would never send: frames of a message that never
// ends. Every client frame is masked; a zero mask leaves its bytes as they are.
std::vector<uint8_t> ClientFrame(bool fin, uint8_t opcode, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f = {static_cast<uint8_t>((fin ? 0x80 : 0) | opcode)};
  if (data.size() < 126) {
    f.push_back(static_cast<uint8_t>(0x80 | data.size()));
  } else {
    f.push_back(0x80 | 126);
    f.push_back(static_cast<uint8_t>(data.size() >> 8));
    f.push_back(static_cast<uint8_t>(data.size()));
  }
  f.insert(f.end(), 4, 0);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

TEST(WebSocket, AMessageThatNeverEndsIsRefusedAsItsBytesArrive) {
  Server server;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.webPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.webPort) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: snowbound\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  std::string reply;
  char c;
  while (reply.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) reply += c;
  ASSERT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u) << reply;
  using namespace sb::proto;
  std::vector<uint8_t> hello =
      Encode(ClientMessage{Hello{kProtocolVersion, kApp, kVoice, "eu", "Endless"}});
  hello.insert(hello.begin(), static_cast<uint8_t>(Channel::Reliable));
  auto sendAll = [&](const std::vector<uint8_t>& f) {
    return ::send(fd, f.data(), f.size(), MSG_NOSIGNAL) == ssize_t(f.size());
  };
  ASSERT_TRUE(sendAll(ClientFrame(true, 0x2, hello)));
  // 1 KB fragments of one message for at most 5 s (or 256 MB): the door must end it long
  // before. The kernel's buffers on loopback take a few MB that nobody reads.
  const std::vector<uint8_t> chunk(1024, 0x0B);
  std::size_t sent = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool open = true;
  for (int i = 0; i < 256 * 1024 && open && std::chrono::steady_clock::now() < until; ++i) {
    open = sendAll(ClientFrame(false, i == 0 ? 0x2 : 0x0, chunk));
    if (open) sent += chunk.size();
    uint8_t buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) open = false;
  }
  ::close(fd);
  EXPECT_FALSE(open) << sent << " bytes taken in";
  const auto logged = [&] {
    return server.process.Log().find("\"Endless\"): message of ") != std::string::npos;
  };
  for (int i = 0; i < 100 && !logged(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(logged()) << server.process.Log();
  EXPECT_NE(server.process.Log().find("bytes over the limit of 4096"), std::string::npos);
}

}  // namespace
}  // namespace sb::test
