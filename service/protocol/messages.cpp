#include "service/protocol/messages.h"

namespace sb::proto {

namespace {

using wire::Reader;
using wire::Writer;

constexpr uint8_t kClientBase = 1;
constexpr uint8_t kServerBase = 64;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void Put(Writer& w, const RoomOptions& o) {
  w.U8(o.maxPlayers);
  w.I32(o.playerTtl);
  w.I32(o.emptyRoomTtl);
  w.Bool(o.isVisible);
  w.Bool(o.isOpen);
}
RoomOptions GetOptions(Reader& r) {
  RoomOptions o;
  o.maxPlayers = r.U8();
  o.playerTtl = r.I32();
  o.emptyRoomTtl = r.I32();
  o.isVisible = r.Bool();
  o.isOpen = r.Bool();
  return o;
}
void Put(Writer& w, const std::vector<SyncEntry>& e) {
  w.U16(static_cast<uint16_t>(e.size()));
  for (const SyncEntry& s : e) {
    w.I32(s.viewId);
    w.V3(s.position);
    w.Q(s.rotation);
  }
}
std::vector<SyncEntry> GetEntries(Reader& r) {
  std::vector<SyncEntry> out;
  std::size_t n = r.Count(32);
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    SyncEntry s;
    s.viewId = r.I32();
    s.position = r.V3();
    s.rotation = r.Q();
    out.push_back(s);
  }
  return out;
}
void Put(Writer& w, const PlayerInfo& p) {
  w.I32(p.actor);
  w.Str(p.nickName);
  w.I32(p.number);
  w.Props(p.properties);
}
PlayerInfo GetPlayer(Reader& r) {
  PlayerInfo p;
  p.actor = r.I32();
  p.nickName = r.Str();
  p.number = r.I32();
  p.properties = r.Props();
  return p;
}
void Put(Writer& w, const RpcEvent& e) {
  w.I32(e.sender);
  w.I32(e.viewId);
  w.Str(e.method);
  w.Vals(e.args);
}
RpcEvent GetRpcEvent(Reader& r) {
  RpcEvent e;
  e.sender = r.I32();
  e.viewId = r.I32();
  e.method = r.Str();
  e.args = r.Vals();
  return e;
}
void Put(Writer& w, const InstantiateEvent& e) {
  w.I32(e.creator);
  w.I32(e.viewId);
  w.Str(e.templateName);
  w.V3(e.position);
  w.Q(e.rotation);
}
InstantiateEvent GetInstantiateEvent(Reader& r) {
  InstantiateEvent e;
  e.creator = r.I32();
  e.viewId = r.I32();
  e.templateName = r.Str();
  e.position = r.V3();
  e.rotation = r.Q();
  return e;
}

void Body(Writer& w, const ClientMessage& m) {
  std::visit(Overload{
                 [&](const Hello& x) {
                   w.U16(x.version);
                   w.Str(x.appId);
                   w.Str(x.voiceAppId);
                   w.Str(x.region);
                   w.Str(x.nickName);
                 },
                 [&](const JoinLobby&) {},
                 [&](const LeaveLobby&) {},
                 [&](const CreateRoom& x) {
                   w.Str(x.name);
                   Put(w, x.options);
                 },
                 [&](const JoinRoom& x) { w.Str(x.name); },
                 [&](const JoinRandomRoom& x) { w.U8(x.expectedMaxPlayers); },
                 [&](const LeaveRoom&) {},
                 [&](const SetRoomProperties& x) { w.Props(x.properties); },
                 [&](const SetPlayerProperties& x) {
                   w.I32(x.actor);
                   w.Props(x.properties);
                 },
                 [&](const SetRoomFlags& x) {
                   w.Bool(x.isOpen);
                   w.Bool(x.isVisible);
                 },
                 [&](const Rpc& x) {
                   w.I32(x.viewId);
                   w.Str(x.method);
                   w.U8(static_cast<uint8_t>(x.group));
                   w.Vals(x.args);
                 },
                 [&](const Instantiate& x) {
                   w.I32(x.viewId);
                   w.Str(x.templateName);
                   w.V3(x.position);
                   w.Q(x.rotation);
                   w.U8(x.interestGroup);
                 },
                 [&](const Destroy& x) { w.I32(x.viewId); },
                 [&](const Sync& x) {
                   w.U16(x.sequence);
                   Put(w, x.entries);
                 },
                 [&](const Voice& x) { w.Bytes(x.frame.data(), x.frame.size()); },
                 [&](const Rejoin& x) {
                   w.Str(x.roomName);
                   w.I32(x.actor);
                   w.Bytes(x.token.data(), x.token.size());
                 },
             },
             m);
}

void Body(Writer& w, const ServerMessage& m) {
  std::visit(Overload{
                 [&](const Welcome& x) { w.U16(x.syncRateHz); },
                 [&](const Bye& x) { w.Str(x.reason); },
                 [&](const JoinedLobby&) {},
                 [&](const LeftLobby&) {},
                 [&](const RoomList& x) {
                   w.U16(static_cast<uint16_t>(x.rooms.size()));
                   for (const RoomListEntry& e : x.rooms) {
                     w.Str(e.name);
                     w.U8(e.playerCount);
                     w.U8(e.maxPlayers);
                     w.Bool(e.isOpen);
                     w.Bool(e.isVisible);
                     w.Bool(e.removed);
                   }
                 },
                 [&](const OpFailed& x) {
                   w.U8(static_cast<uint8_t>(x.op));
                   w.U16(static_cast<uint16_t>(x.code));
                   w.Str(x.message);
                 },
                 [&](const Joined& x) {
                   w.Str(x.roomName);
                   Put(w, x.options);
                   w.Bool(x.created);
                   w.I32(x.localActor);
                   w.I32(x.masterActor);
                   w.Props(x.roomProperties);
                   w.U16(x.playerCount);
                   w.U16(x.batchCount);
                 },
                 [&](const Left&) {},
                 [&](const PlayerEntered& x) { Put(w, x.player); },
                 [&](const PlayerLeft& x) { w.I32(x.actor); },
                 [&](const MasterSwitched& x) { w.I32(x.actor); },
                 [&](const RoomPropertiesChanged& x) {
                   w.I32(x.sender);
                   w.Props(x.properties);
                 },
                 [&](const PlayerPropertiesChanged& x) {
                   w.I32(x.actor);
                   w.Props(x.properties);
                 },
                 [&](const RpcEvent& x) { Put(w, x); },
                 [&](const InstantiateEvent& x) { Put(w, x); },
                 [&](const DestroyEvent& x) { w.I32(x.viewId); },
                 [&](const SyncEvent& x) {
                   w.I32(x.sender);
                   w.U16(x.sequence);
                   Put(w, x.entries);
                 },
                 [&](const VoiceEvent& x) {
                   w.I32(x.actor);
                   w.Bytes(x.frame.data(), x.frame.size());
                 },
                 [&](const RoomFlagsChanged& x) {
                   w.Bool(x.isOpen);
                   w.Bool(x.isVisible);
                 },
                 [&](const RejoinToken& x) { w.Bytes(x.token.data(), x.token.size()); },
                 [&](const ServerLimits& x) {
                   w.U32(x.maxReliableBytes);
                   w.U16(x.maxUnreliableBytes);
                   w.U16(x.maxStringLength);
                   w.U8(x.maxArgs);
                 },
                 [&](const PlayerAway& x) {
                   w.I32(x.actor);
                   w.Bool(x.away);
                 },
             },
             m);
}

std::optional<ClientMessage> ReadClient(Reader& r) {
  uint8_t tag = r.U8();
  if (!r.ok()) return std::nullopt;
  switch (tag - kClientBase) {
    case 0: {
      Hello x;
      x.version = r.U16();
      x.appId = r.Str();
      x.voiceAppId = r.Str();
      x.region = r.Str();
      x.nickName = r.Str();
      return x;
    }
    case 1:
      return JoinLobby{};
    case 2:
      return LeaveLobby{};
    case 3: {
      CreateRoom x;
      x.name = r.Str();
      x.options = GetOptions(r);
      return x;
    }
    case 4:
      return JoinRoom{r.Str()};
    case 5:
      return JoinRandomRoom{r.U8()};
    case 6:
      return LeaveRoom{};
    case 7:
      return SetRoomProperties{r.Props()};
    case 8: {
      SetPlayerProperties x;
      x.actor = r.I32();
      x.properties = r.Props();
      return x;
    }
    case 9: {
      SetRoomFlags x;
      x.isOpen = r.Bool();
      x.isVisible = r.Bool();
      return x;
    }
    case 10: {
      Rpc x;
      x.viewId = r.I32();
      x.method = r.Str();
      uint8_t g = r.U8();
      if (g > 1) r.Fail("unknown delivery group");
      x.group = static_cast<RpcGroup>(g);
      x.args = r.Vals();
      return x;
    }
    case 11: {
      Instantiate x;
      x.viewId = r.I32();
      x.templateName = r.Str();
      x.position = r.V3();
      x.rotation = r.Q();
      x.interestGroup = r.U8();
      return x;
    }
    case 12:
      return Destroy{r.I32()};
    case 13: {
      Sync x;
      x.sequence = r.U16();
      x.entries = GetEntries(r);
      return x;
    }
    case 14:
      return Voice{r.Bytes()};
    case 15: {
      Rejoin x;
      x.roomName = r.Str();
      x.actor = r.I32();
      x.token = r.Bytes();
      return x;
    }
    default:
      r.Fail("unknown message type " + std::to_string(tag));
      return std::nullopt;
  }
}

std::optional<ServerMessage> ReadServer(Reader& r) {
  uint8_t tag = r.U8();
  if (!r.ok()) return std::nullopt;
  switch (tag - kServerBase) {
    case 0:
      return Welcome{r.U16()};
    case 1:
      return Bye{r.Str()};
    case 2:
      return JoinedLobby{};
    case 3:
      return LeftLobby{};
    case 4: {
      RoomList x;
      std::size_t n = r.Count(9);
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        RoomListEntry e;
        e.name = r.Str();
        e.playerCount = r.U8();
        e.maxPlayers = r.U8();
        e.isOpen = r.Bool();
        e.isVisible = r.Bool();
        e.removed = r.Bool();
        x.rooms.push_back(std::move(e));
      }
      return x;
    }
    case 5: {
      OpFailed x;
      uint8_t op = r.U8();
      if (op < 1 || op > 4) r.Fail("unknown operation");
      x.op = static_cast<Operation>(op);
      x.code = static_cast<int16_t>(r.U16());
      x.message = r.Str();
      return x;
    }
    case 6: {
      Joined x;
      x.roomName = r.Str();
      x.options = GetOptions(r);
      x.created = r.Bool();
      x.localActor = r.I32();
      x.masterActor = r.I32();
      x.roomProperties = r.Props();
      x.playerCount = r.U16();
      x.batchCount = r.U16();
      return x;
    }
    case 7:
      return Left{};
    case 8:
      return PlayerEntered{GetPlayer(r)};
    case 9:
      return PlayerLeft{r.I32()};
    case 10:
      return MasterSwitched{r.I32()};
    case 11: {
      RoomPropertiesChanged x;
      x.sender = r.I32();
      x.properties = r.Props();
      return x;
    }
    case 12: {
      PlayerPropertiesChanged x;
      x.actor = r.I32();
      x.properties = r.Props();
      return x;
    }
    case 13:
      return GetRpcEvent(r);
    case 14:
      return GetInstantiateEvent(r);
    case 15:
      return DestroyEvent{r.I32()};
    case 16: {
      SyncEvent x;
      x.sender = r.I32();
      x.sequence = r.U16();
      x.entries = GetEntries(r);
      return x;
    }
    case 17: {
      VoiceEvent x;
      x.actor = r.I32();
      x.frame = r.Bytes();
      return x;
    }
    case 18: {
      RoomFlagsChanged x;
      x.isOpen = r.Bool();
      x.isVisible = r.Bool();
      return x;
    }
    case 19:
      return RejoinToken{r.Bytes()};
    case 20: {
      ServerLimits x;
      x.maxReliableBytes = r.U32();
      x.maxUnreliableBytes = r.U16();
      x.maxStringLength = r.U16();
      x.maxArgs = r.U8();
      return x;
    }
    case 21: {
      PlayerAway x;
      x.actor = r.I32();
      x.away = r.Bool();
      return x;
    }
    default:
      r.Fail("unknown message type " + std::to_string(tag));
      return std::nullopt;
  }
}

template <class M, class F>
std::optional<M> Decode(const uint8_t* data, std::size_t size, const wire::DecodeLimits& limits,
                        std::string* error, F read) {
  Reader r(data, size, limits);
  if (size == 0) r.Fail("empty message");
  std::optional<M> m = read(r);
  if (r.ok() && !r.atEnd()) r.Fail("trailing bytes after the message");
  if (!r.ok()) {
    if (error) *error = r.error();
    return std::nullopt;
  }
  return m;
}

}  // namespace

Channel ChannelOf(const ClientMessage& m) {
  if (std::holds_alternative<Sync>(m)) return Channel::Sequenced;
  if (std::holds_alternative<Voice>(m)) return Channel::Unreliable;
  return Channel::Reliable;
}
Channel ChannelOf(const ServerMessage& m) {
  if (std::holds_alternative<SyncEvent>(m)) return Channel::Sequenced;
  if (std::holds_alternative<VoiceEvent>(m)) return Channel::Unreliable;
  return Channel::Reliable;
}

const char* NameOf(const ClientMessage& m) {
  static const char* names[] = {"hello",          "join lobby",          "leave lobby",
                                "create room",    "join room",           "join random room",
                                "leave room",     "set room properties", "set player properties",
                                "set room flags", "remote call",         "instantiate",
                                "destroy",        "object sync",         "voice",
                                "rejoin"};
  return names[m.index()];
}

std::vector<uint8_t> Encode(const ClientMessage& m) {
  std::vector<uint8_t> out;
  Writer w(out);
  w.U8(static_cast<uint8_t>(kClientBase + m.index()));
  Body(w, m);
  return out;
}
void EncodeTo(const ServerMessage& m, std::vector<uint8_t>& out) {
  Writer w(out);
  w.U8(static_cast<uint8_t>(kServerBase + m.index()));
  Body(w, m);
}
std::vector<uint8_t> Encode(const ServerMessage& m) {
  std::vector<uint8_t> out;
  EncodeTo(m, out);
  return out;
}

std::optional<ClientMessage> DecodeClient(const uint8_t* data, std::size_t size,
                                          const wire::DecodeLimits& limits, std::string* error) {
  return Decode<ClientMessage>(data, size, limits, error, ReadClient);
}
std::optional<ServerMessage> DecodeServer(const uint8_t* data, std::size_t size,
                                          const wire::DecodeLimits& limits, std::string* error) {
  return Decode<ServerMessage>(data, size, limits, error, ReadServer);
}

}  // namespace sb::proto
