// Fuzz target: the server's decoding and handling of one peer's messages, and the client's
// decoding of the server's. Input: one channel byte, then the message bytes.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "service/protocol/bundle.h"
#include "service/protocol/messages.h"
#include "service/server/server.h"
#include "service/transport/memory.h"

namespace {

using namespace sb;
using namespace sb::proto;

constexpr const char* kApp = "3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7";

// A server with one well-behaved player in a room, and the fuzzing peer beside it.
struct Bench {
  std::shared_ptr<net::MemoryNetwork> net = net::MemoryNetwork::Create();
  std::unique_ptr<server::RoomServer> server;
  std::unique_ptr<net::ClientTransport> host, fuzzer;
  double now = 0;

  Bench() {
    server::ServerConfig c;
    c.applications = {{"eu", kApp, kApp}};
    c.templates = {{"Player", {1}}};
    c.remoteCalls = {{"Ping", {server::Who::Owner, server::Who::Anyone, false}},
                     {"RpcStartGame", {server::Who::Nobody, server::Who::Master, true}}};
    server = std::make_unique<server::RoomServer>(c, net->CreateServer(), nullptr);
    host = Join("Host", true);
  }
  void Send(net::ClientTransport& t, const ClientMessage& m) {
    auto b = Encode(m);
    t.Send(ChannelOf(m), b.data(), b.size());
  }
  std::unique_ptr<net::ClientTransport> Join(const char* name, bool create) {
    auto t = net->CreateClient();
    t->Connect("", 0, nullptr);
    Send(*t, Hello{kProtocolVersion, kApp, kApp, "eu", name});
    if (create)
      Send(*t, CreateRoom{"Room", {}});
    else
      Send(*t, JoinRoom{"Room"});
    Tick();
    return t;
  }
  void Tick() {
    now += 0.05;  // the rate limit refills between inputs
    server->Service(now);
    std::vector<net::TransportEvent> drain;
    if (host) host->Poll(drain);
    if (fuzzer) fuzzer->Poll(drain);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  if (size == 0) return 0;
  auto channel = static_cast<Channel>(data[0] % kChannelCount);
  const uint8_t* msg = data + 1;
  size_t n = size - 1;

  // Whatever decodes encodes to a form that decodes to the same thing (property tables may
  // come in any key order; they leave in one).
  std::string why;
  if (auto m = DecodeClient(msg, n, wire::DecodeLimits{}, &why)) {
    auto once = Encode(*m);
    auto again = DecodeClient(once.data(), once.size(), wire::DecodeLimits{}, &why);
    if (!again || Encode(*again) != once) std::abort();
  }
  if (auto m = DecodeServer(msg, n, wire::DecodeLimits{}, &why)) {
    auto once = Encode(*m);
    auto again = DecodeServer(once.data(), once.size(), wire::DecodeLimits{}, &why);
    if (!again || Encode(*again) != once) std::abort();
  }

  // The server's reusing decoder agrees with the plain one on every message of a bundle.
  static ClientDecoder decoder;
  ForEachMessage(
      msg, n,
      [&](const uint8_t* d, size_t k) {
        auto plain = DecodeClient(d, k, wire::DecodeLimits{}, &why);
        const ClientMessage* kept = decoder.Decode(d, k, wire::DecodeLimits{}, &why);
        if (static_cast<bool>(plain) != (kept != nullptr)) std::abort();
        if (plain && Encode(*plain) != Encode(*kept)) std::abort();
      },
      &why);

  if (!bench.fuzzer || bench.server->peerCount() < 2) bench.fuzzer = bench.Join("Fuzz", false);
  bench.fuzzer->Send(channel, msg, n);
  bench.Tick();
  // The well-behaved player never loses its place.
  if (bench.server->playerCount() < 1) std::abort();
  return 0;
}
