/*
 * Turns the room service's messages into bytes and back by looking each one up in a compile-time
 * table. Two constexpr tables, one per direction, tie a message struct to its tag, name, channel
 * and field order, and the functions below them only choose the table and forward to it. Encoding
 * goes from a struct or variant through its row into a byte vector; decoding goes from raw bytes,
 * checked against the caller's limits, to a variant or an error text. The tables never change at
 * run time, so the only state kept between calls is the set of slots inside a ClientDecoder.
 */
#include "service/protocol/messages.h"

#include "service/protocol/codec.h"

// The catalogue of the room service's messages: everything the wire needs to know about each.
//
// To add a message: declare its struct in messages.h and put it in ClientMessage or
// ServerMessage; then give it one row in the table of its direction below, with a tag no other
// message of either direction uses, its name, its channel and its fields in wire order. A
// struct that travels inside messages gets a Part, an enumeration an EnumRange. The build
// refuses a message without exactly one row, a row that leaves out a field or names one twice,
// and a tag or name used twice. A shipped message keeps its tag and field order for good:
// tests/service/wire_bytes_test.cpp holds their bytes.

namespace sb::proto {

// ---- what travels inside messages ---------------------------------------------------------

namespace codec {

// Both ends are inclusive, so the accepted values here are 0 and 1. A delivery group added after
// AllBufferedViaServer needs `last` moved along with it, or it stays outside the declared range.
template <>
struct EnumRange<RpcGroup> {
  static constexpr RpcGroup first = RpcGroup::All, last = RpcGroup::AllBufferedViaServer;
  static constexpr const char* refusal = "unknown delivery group";
};
// The range runs from 1 to 4. Zero lies outside it, so a zeroed byte does not pass for CreateRoom.
template <>
struct EnumRange<Operation> {
  static constexpr Operation first = Operation::CreateRoom, last = Operation::Rejoin;
  static constexpr const char* refusal = "unknown operation";
};

// Shared by CreateRoom, Joined and JoinElsewhere, so a change here alters the bytes of all three.
// isVisible comes before isOpen, the opposite of SetRoomFlags, RoomFlagsChanged and RoomListEntry.
// Both are booleans, so swapping them would still decode without an error and merely exchange
// their meaning.
template <>
struct Part<RoomOptions> {
  static constexpr auto fields = Fields<RoomOptions>(
      &RoomOptions::maxPlayers, &RoomOptions::playerTtl, &RoomOptions::emptyRoomTtl,
      &RoomOptions::isVisible, &RoomOptions::isOpen);
};
// Travels in Sync and in SyncEvent, so both directions depend on this order. Written with Writer's
// I32, V3 and Q, an entry takes 4 + 12 + 16 = 32 bytes.
template <>
struct Part<SyncEntry> {
  static constexpr auto fields =
      Fields<SyncEntry>(&SyncEntry::viewId, &SyncEntry::position, &SyncEntry::rotation);
};
// Reaches the wire through PlayerEntered. Joined has a list of these too, but its row marks that
// list NotSent.
template <>
struct Part<PlayerInfo> {
  static constexpr auto fields = Fields<PlayerInfo>(&PlayerInfo::actor, &PlayerInfo::nickName,
                                                    &PlayerInfo::number, &PlayerInfo::properties);
};
// Three booleans stand side by side at the end, and a reader cannot tell them apart by value, so
// both ends rely on this exact order.
template <>
struct Part<RoomListEntry> {
  static constexpr auto fields = Fields<RoomListEntry>(
      &RoomListEntry::name, &RoomListEntry::playerCount, &RoomListEntry::maxPlayers,
      &RoomListEntry::isOpen, &RoomListEntry::isVisible, &RoomListEntry::removed);
};

}  // namespace codec

namespace {

using codec::Message;
using codec::NotSent;
// Short names that keep the rows below readable. The channel in a row is a property of the message
// kind, not of a single send: object syncs and latest-value calls are sequenced, voice is
// unreliable, and everything else is reliable.
constexpr Channel kReliable = Channel::Reliable;
constexpr Channel kSequenced = Channel::Sequenced;
constexpr Channel kUnreliable = Channel::Unreliable;

// ---- the messages --------------------------------------------------------------------------

constexpr auto kClientMessages = codec::MessageTable<ClientMessage>(
    Message<Hello>(1, "hello", kReliable, &Hello::version, &Hello::appId, &Hello::voiceAppId,
                   &Hello::region, &Hello::nickName),
    Message<JoinLobby>(2, "join lobby", kReliable),
    Message<LeaveLobby>(3, "leave lobby", kReliable),
    Message<CreateRoom>(4, "create room", kReliable, &CreateRoom::name, &CreateRoom::options),
    Message<JoinRoom>(5, "join room", kReliable, &JoinRoom::name),
    Message<JoinRandomRoom>(6, "join random room", kReliable, &JoinRandomRoom::expectedMaxPlayers),
    Message<LeaveRoom>(7, "leave room", kReliable),
    Message<SetRoomProperties>(8, "set room properties", kReliable, &SetRoomProperties::properties),
    Message<SetPlayerProperties>(9, "set player properties", kReliable, &SetPlayerProperties::actor,
                                 &SetPlayerProperties::properties),
    Message<SetRoomFlags>(10, "set room flags", kReliable, &SetRoomFlags::isOpen,
                          &SetRoomFlags::isVisible),
    Message<Rpc>(11, "remote call", kReliable, &Rpc::viewId, &Rpc::method, &Rpc::group, &Rpc::args),
    Message<Instantiate>(12, "instantiate", kReliable, &Instantiate::viewId,
                         &Instantiate::templateName, &Instantiate::position, &Instantiate::rotation,
                         &Instantiate::interestGroup),
    Message<Destroy>(13, "destroy", kReliable, &Destroy::viewId),
    Message<Sync>(14, "object sync", kSequenced, &Sync::sequence, &Sync::entries),
    Message<Voice>(15, "voice", kUnreliable, &Voice::frame),
    Message<Rejoin>(16, "rejoin", kReliable, &Rejoin::roomName, &Rejoin::actor, &Rejoin::token),
    Message<RpcLatest>(32, "latest-value call", kSequenced, &RpcLatest::viewId, &RpcLatest::method,
                       &RpcLatest::args));

// Rows are not in tag order (96 to 98 stand before 83 to 85), nor need they follow the variant's
// order, so never take a tag from a position or from the variant's index. Pick a new tag by
// looking through both tables. Joined names its last three members only to mark them NotSent,
// which accounts for every field while keeping those off the wire.
constexpr auto kServerMessages = codec::MessageTable<ServerMessage>(
    Message<Welcome>(64, "welcome", kReliable, &Welcome::syncRateHz),
    Message<Bye>(65, "bye", kReliable, &Bye::reason),
    Message<JoinedLobby>(66, "joined lobby", kReliable),
    Message<LeftLobby>(67, "left lobby", kReliable),
    Message<RoomList>(68, "room list", kReliable, &RoomList::rooms),
    Message<OpFailed>(69, "operation failed", kReliable, &OpFailed::op, &OpFailed::code,
                      &OpFailed::message),
    Message<Joined>(70, "joined room", kReliable, &Joined::roomName, &Joined::options,
                    &Joined::created, &Joined::localActor, &Joined::masterActor,
                    &Joined::roomProperties, &Joined::playerCount, &Joined::batchCount,
                    NotSent(&Joined::players), NotSent(&Joined::batch), NotSent(&Joined::rejoined)),
    Message<Left>(71, "left room", kReliable),
    Message<PlayerEntered>(72, "player entered", kReliable, &PlayerEntered::player),
    Message<PlayerLeft>(73, "player left", kReliable, &PlayerLeft::actor),
    Message<MasterSwitched>(74, "master switched", kReliable, &MasterSwitched::actor),
    Message<RoomPropertiesChanged>(75, "room properties changed", kReliable,
                                   &RoomPropertiesChanged::sender,
                                   &RoomPropertiesChanged::properties),
    Message<PlayerPropertiesChanged>(76, "player properties changed", kReliable,
                                     &PlayerPropertiesChanged::actor,
                                     &PlayerPropertiesChanged::properties),
    Message<RpcEvent>(77, "remote call event", kReliable, &RpcEvent::sender, &RpcEvent::viewId,
                      &RpcEvent::method, &RpcEvent::args),
    Message<InstantiateEvent>(78, "instantiate event", kReliable, &InstantiateEvent::creator,
                              &InstantiateEvent::viewId, &InstantiateEvent::templateName,
                              &InstantiateEvent::position, &InstantiateEvent::rotation),
    Message<DestroyEvent>(79, "destroy event", kReliable, &DestroyEvent::viewId),
    Message<SyncEvent>(80, "object sync event", kSequenced, &SyncEvent::sender,
                       &SyncEvent::sequence, &SyncEvent::entries),
    Message<VoiceEvent>(81, "voice event", kUnreliable, &VoiceEvent::actor, &VoiceEvent::frame),
    Message<RoomFlagsChanged>(82, "room flags changed", kReliable, &RoomFlagsChanged::isOpen,
                              &RoomFlagsChanged::isVisible),
    Message<RpcLatestEvent>(96, "latest-value call event", kSequenced, &RpcLatestEvent::sender,
                            &RpcLatestEvent::viewId, &RpcLatestEvent::method,
                            &RpcLatestEvent::args),
    Message<LatestCalls>(97, "latest-value calls", kReliable, &LatestCalls::methods),
    Message<JoinElsewhere>(98, "join elsewhere", kReliable, &JoinElsewhere::host,
                           &JoinElsewhere::port, &JoinElsewhere::roomName, &JoinElsewhere::create,
                           &JoinElsewhere::options),
    Message<RejoinToken>(83, "rejoin token", kReliable, &RejoinToken::token),
    Message<ServerLimits>(84, "server limits", kReliable, &ServerLimits::maxReliableBytes,
                          &ServerLimits::maxUnreliableBytes, &ServerLimits::maxStringLength,
                          &ServerLimits::maxArgs),
    Message<PlayerAway>(85, "player away", kReliable, &PlayerAway::actor, &PlayerAway::away));

// A message sent the wrong way is an unknown message, never another one.
static_assert(!kClientMessages.SharesATagWith(kServerMessages),
              "client and server messages have tags of their own");

}  // namespace

// The answer depends on the alternative the variant holds: Sync gives Sequenced, Voice gives
// Unreliable. No struct belongs to both variants, so a bare message struct also selects the right
// overload, at the cost of building a temporary variant around it.
Channel ChannelOf(const ClientMessage& m) {
  return kClientMessages.ChannelOf(m);
}
Channel ChannelOf(const ServerMessage& m) {
  return kServerMessages.ChannelOf(m);
}
// Names differ between directions even for matching kinds: Rpc is "remote call" and RpcEvent is
// "remote call event", so a log line shows which way the message went.
const char* NameOf(const ClientMessage& m) {
  return kClientMessages.NameOf(m);
}
const char* NameOf(const ServerMessage& m) {
  return kServerMessages.NameOf(m);
}

// Allocates a new vector on each call. Callers that send often can keep a buffer and use EncodeTo
// instead.
std::vector<uint8_t> Encode(const ClientMessage& m) {
  std::vector<uint8_t> out;
  kClientMessages.EncodeTo(m, out);
  return out;
}
// `out` is passed on with whatever it already holds, so the caller decides when to clear it.
void EncodeTo(const ServerMessage& m, std::vector<uint8_t>& out) {
  kServerMessages.EncodeTo(m, out);
}
void EncodeTo(const ClientMessage& m, std::vector<uint8_t>& out) {
  kClientMessages.EncodeTo(m, out);
}

// The header only declares this template and the body lives here, so other source files can link
// only against the kinds instantiated below. `M` must be an alternative of ServerMessage.
template <class M>
Channel EncodeMessage(const M& m, std::vector<uint8_t>& out) {
  return kServerMessages.EncodeOne(m, out);
}
// Every server message kind.
#define SB_ENCODER(M) template Channel EncodeMessage<M>(const M&, std::vector<uint8_t>&);
// Keep this list in step with ServerMessage. The table's checks do not cover it: a kind missing
// here still compiles and shows up as an unresolved symbol when some other source file calls
// EncodeMessage with it.
SB_ENCODER(Welcome)
SB_ENCODER(Bye)
SB_ENCODER(JoinedLobby)
SB_ENCODER(LeftLobby)
SB_ENCODER(RoomList)
SB_ENCODER(OpFailed)
SB_ENCODER(Joined)
SB_ENCODER(Left)
SB_ENCODER(PlayerEntered)
SB_ENCODER(PlayerLeft)
SB_ENCODER(MasterSwitched)
SB_ENCODER(RoomPropertiesChanged)
SB_ENCODER(PlayerPropertiesChanged)
SB_ENCODER(RpcEvent)
SB_ENCODER(InstantiateEvent)
SB_ENCODER(DestroyEvent)
SB_ENCODER(SyncEvent)
SB_ENCODER(VoiceEvent)
SB_ENCODER(RoomFlagsChanged)
SB_ENCODER(RpcLatestEvent)
SB_ENCODER(LatestCalls)
SB_ENCODER(JoinElsewhere)
SB_ENCODER(RejoinToken)
SB_ENCODER(ServerLimits)
SB_ENCODER(PlayerAway)
#undef SB_ENCODER
std::vector<uint8_t> Encode(const ServerMessage& m) {
  std::vector<uint8_t> out;
  EncodeTo(m, out);
  return out;
}

// Looks only at the client table, so a packet starting with a server tag such as 64 (Welcome) has
// no row here and is refused. Each call builds a new message; ClientDecoder is the variant that
// reuses storage.
std::optional<ClientMessage> DecodeClient(const uint8_t* data, std::size_t size,
                                          const wire::DecodeLimits& limits, std::string* error) {
  return kClientMessages.Decode(data, size, limits, error);
}
// A decoded Joined has its counts filled in, but `players` and `batch` are still empty and
// `rejoined` is still false, since none of them is encoded. The receiver must gather the messages
// that follow before using the lists.
std::optional<ServerMessage> DecodeServer(const uint8_t* data, std::size_t size,
                                          const wire::DecodeLimits& limits, std::string* error) {
  return kServerMessages.Decode(data, size, limits, error);
}

// There is one slot per kind because a variant destroys its old value when it changes kind. With a
// single slot, an Rpc arriving between two Syncs would throw away the grown `entries` list; with
// separate slots it survives. Since a call writes to `slots_`, threads must not share a decoder
// without locking, and a caller that keeps a message longer must copy it.
const ClientMessage* ClientDecoder::Decode(const uint8_t* data, std::size_t size,
                                           const wire::DecodeLimits& limits, std::string* error) {
  return kClientMessages.DecodeInto(data, size, limits, slots_, error);
}

}  // namespace sb::proto
