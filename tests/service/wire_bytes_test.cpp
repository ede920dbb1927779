// The exact bytes and channel of every message kind, as deployed clients and servers speak
// them: a change to the codec that moves a single byte fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "service/protocol/bundle.h"
#include "service/protocol/messages.h"

namespace sb::test {
namespace {

using namespace sb::proto;

// Pins the wire format by comparing encoded messages with literal hex. The golden tables pair
// messages with their channel and bytes, and ExpectGoldenBytes puts a table through Encode,
// ChannelOf and the decoder it is given, so both directions share one check. ExpectRefusals does
// the same for packets at the edge of the bounds, comparing error texts. ClientDecoder, which
// keeps state between calls, gets the client goldens and some of the refusals again. Bundles have
// a separate test, since they wrap messages already encoded.
template <class Message>
struct Golden {
  Message message;
  Channel channel;
  const char* hex;  // the encoded message, two digits a byte
};

// Steps over a space by one character and over a byte by two: in "0a 02" it reads at 0, skips 2
// and reads at 3. A space must therefore not split a pair, and a lone last digit is dropped. Text
// that does not begin with a hex number makes std::stoi throw.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += hex[i] == ' ' ? 1 : 2)
    if (hex[i] != ' ')
      bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  // Two digits and the terminating zero that snprintf writes. The digits are lower case, and so
  // must the goldens be, because they are compared as text.
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

// The ë takes two bytes in UTF-8, so "Zoë" is encoded with length 4, not 3. The floats are exact
// in binary, which leaves no rounding in the expected bytes.
const Values kEveryValueType = {int32_t{-1}, true, std::string("Zoë"), Vec3{1.5f, -2, 0.25f}};
const Properties kEveryPropertyType = {{"GAME_STARTED", true},
                                       {"n", int32_t{-7}},
                                       {"name", std::string("Ann")},
                                       {"spawn", Vec3{4, 0, -8}}};
// Four halves square and add up to 1, so this passes the decoder's check for a unit quaternion.
const Quat kTurned{0.5f, 0.5f, 0.5f, 0.5f};

// A golden starts with the type byte; numbers follow with the low byte first, and a string has a
// four-byte length before it. View 200001 is 0x00030d41 and appears as 410d0300; the 513 in Sync
// appears as 0102, so swapped bytes would show.
std::vector<Golden<ClientMessage>> ClientGoldens() {
  return {
      {Hello{kProtocolVersion, "app-id", "voice-id", "eu", "Zoë"}, Channel::Reliable,
       "010300060000006170702d696408000000766f6963652d696402000000657504"
       "0000005a6fc3ab"},
      {JoinLobby{}, Channel::Reliable, "02"},
      {LeaveLobby{}, Channel::Reliable, "03"},
      {CreateRoom{"Room 1", {8, 1500, 60000, false, true}}, Channel::Reliable,
       "0406000000526f6f6d203108dc05000060ea00000001"},
      {JoinRoom{"Lodge"}, Channel::Reliable, "05050000004c6f646765"},
      {JoinRandomRoom{4}, Channel::Reliable, "0604"},
      {LeaveRoom{}, Channel::Reliable, "07"},
      {SetRoomProperties{kEveryPropertyType}, Channel::Reliable,
       "08040c00000047414d455f535441525445440201010000006e01f9ffffff0400"
       "00006e616d650303000000416e6e05000000737061776e040000804000000000"
       "000000c1"},
      {SetPlayerProperties{3, {{"IsPlayerReady", false}}}, Channel::Reliable,
       "0903000000010d0000004973506c6179657252656164790200"},
      {SetRoomFlags{false, true}, Channel::Reliable, "0a0001"},
      {Rpc{100002, "RpcPlayAmbient", RpcGroup::AllBufferedViaServer, kEveryValueType},
       Channel::Reliable,
       "0ba28601000e000000527063506c6179416d6269656e74010401ffffffff0201"
       "03040000005a6fc3ab040000c03f000000c00000803e"},
      {Instantiate{200001, "Player", {1, 2, 3}, kTurned, 2}, Channel::Reliable,
       "0c410d030006000000506c617965720000803f00000040000040400000003f00"
       "00003f0000003f0000003f02"},
      {Destroy{200001}, Channel::Reliable, "0d410d0300"},
      {Sync{513, {{7, {1, 2, 3}, {0, 0, 0, 1}}, {200001, {-1, 0, 4}, {0, 1, 0, 0}}}},
       Channel::Sequenced,
       "0e01020200070000000000803f00000040000040400000000000000000000000"
       "000000803f410d0300000080bf0000000000008040000000000000803f000000"
       "0000000000"},
      {Voice{{1, 2, 3, 250}}, Channel::Unreliable, "0f04000000010203fa"},
      {RpcLatest{200001, "SyncBody", {Vec3{1, 2, 3}}}, Channel::Sequenced,
       "20410d03000800000053796e63426f647901040000803f0000004000004040"},
      {Rejoin{"Camp", 3, {0xab, 0xcd, 0xef}}, Channel::Reliable,
       "100400000043616d700300000003000000abcdef"},
  };
}

std::vector<Golden<ServerMessage>> ServerGoldens() {
  // Built apart from the table so that players can be filled in. The golden ends with the last two
  // numbers, 2 and 1, as 02000100; if the encoder wrote the players too, bytes would follow and
  // the comparison would fail.
  Joined joined{"Lodge", {6, 0, 30000, true, false}, true, 2, 1, {{"GAME_STARTED", false}}, 2, 1};
  joined.players = {{2, "Ann", 1, {}}};  // gathered by the client, never encoded
  return {
      {Welcome{20}, Channel::Reliable, "401400"},
      {Bye{"too many messages"}, Channel::Reliable, "4111000000746f6f206d616e79206d65737361676573"},
      {JoinedLobby{}, Channel::Reliable, "42"},
      {LeftLobby{}, Channel::Reliable, "43"},
      {RoomList{{{"Room 1", 3, 8, true, true, false}, {"Old", 0, 4, false, false, true}}},
       Channel::Reliable, "44020006000000526f6f6d20310308010100030000004f6c640004000001"},
      {OpFailed{Operation::JoinRandomRoom, kNoMatchFound, "no match"}, Channel::Reliable,
       "45030500080000006e6f206d61746368"},
      {joined, Channel::Reliable,
       "46050000004c6f6467650600000000307500000100010200000001000000010c"
       "00000047414d455f53544152544544020002000100"},
      {Left{}, Channel::Reliable, "47"},
      {PlayerEntered{{2, "Ann", 1, {{"IsPlayerReady", true}}}}, Channel::Reliable,
       "480200000003000000416e6e01000000010d0000004973506c61796572526561"
       "64790201"},
      {PlayerLeft{3}, Channel::Reliable, "4903000000"},
      {MasterSwitched{2}, Channel::Reliable, "4a02000000"},
      {RoomPropertiesChanged{1, {{"GAME_STARTED", true}}}, Channel::Reliable,
       "4b01000000010c00000047414d455f535441525445440201"},
      {PlayerPropertiesChanged{2, kEveryPropertyType}, Channel::Reliable,
       "4c02000000040c00000047414d455f535441525445440201010000006e01f9ff"
       "ffff040000006e616d650303000000416e6e05000000737061776e0400008040"
       "00000000000000c1"},
      {RpcEvent{2, 200001, "Move", kEveryValueType}, Channel::Reliable,
       "4d02000000410d0300040000004d6f76650401ffffffff020103040000005a6f"
       "c3ab040000c03f000000c00000803e"},
      {InstantiateEvent{2, 200001, "Player", {1, 2, 3}, kTurned}, Channel::Reliable,
       "4e02000000410d030006000000506c617965720000803f000000400000404000"
       "00003f0000003f0000003f0000003f"},
      {DestroyEvent{200001}, Channel::Reliable, "4f410d0300"},
      {SyncEvent{2, 9, {{200001, {1, 2, 3}, kTurned}}}, Channel::Sequenced,
       "500200000009000100410d03000000803f00000040000040400000003f000000"
       "3f0000003f0000003f"},
      {VoiceEvent{2, {9, 8, 7}}, Channel::Unreliable, "510200000003000000090807"},
      {RoomFlagsChanged{true, false}, Channel::Reliable, "520100"},
      {RpcLatestEvent{2, 200001, "SyncBody", {Vec3{1, 2, 3}}}, Channel::Sequenced,
       "6002000000410d03000800000053796e63426f647901040000803f0000004000004040"},
      {LatestCalls{{"SyncBody"}}, Channel::Reliable, "6101000800000053796e63426f6479"},
      {JoinElsewhere{"rooms-2", 5056, "Lodge", true, {6, 0, 30000, true, false}}, Channel::Reliable,
       "6207000000726f6f6d732d32c013050000004c6f64676501060000000030750000"
       "0100"},
      {RejoinToken{{0xab, 0xcd, 0xef}}, Channel::Reliable, "5303000000abcdef"},
      {ServerLimits{4096, 1200, 256, 8}, Channel::Reliable, "5400100000b004000108"},
      {PlayerAway{2, true}, Channel::Reliable, "550200000001"},
  };
}

// Every kind has its golden; each encodes to exactly its bytes on its channel, the golden bytes
// decode to a message that encodes to them again, and no prefix of them nor any longer packet
// decodes.
template <class Message, class DecodeFn>
void ExpectGoldenBytes(const std::vector<Golden<Message>>& goldens, DecodeFn decode) {
  // Collects variant indices, where a repeated kind counts once. The size check after the loop
  // then fails if a kind is added to the variant without a golden.
  std::set<std::size_t> kinds;
  for (const Golden<Message>& g : goldens) {
    kinds.insert(g.message.index());
    SCOPED_TRACE(std::string("golden ") + g.hex);
    EXPECT_EQ(Hex(Encode(g.message)), g.hex);
    EXPECT_EQ(ChannelOf(g.message), g.channel);
    std::vector<uint8_t> bytes = FromHex(g.hex);
    std::string error;
    auto back = decode(bytes.data(), bytes.size(), wire::DecodeLimits{}, &error);
    // Has to be an ASSERT, since back is dereferenced next. It returns from this helper, so after
    // a failure the remaining goldens and the count of kinds are not checked.
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->index(), g.message.index());
    // Encoding again stands in for comparing fields, so a field that is not encoded, such as the
    // players of Joined, is not compared.
    EXPECT_EQ(Hex(Encode(*back)), g.hex);
    // The buffer keeps its full contents and only the size shrinks, so a decoder that read beyond
    // n would find plausible bytes and wrongly succeed.
    for (std::size_t n = 0; n < bytes.size(); ++n)
      EXPECT_FALSE(decode(bytes.data(), n, wire::DecodeLimits{}, &error)) << "prefix of " << n;
    // Without a check for leftovers, "02" and "0200" would both pass as JoinLobby. The error
    // string still holds the text of an earlier refusal, so the decoder must also overwrite it.
    bytes.push_back(0);
    EXPECT_FALSE(decode(bytes.data(), bytes.size(), wire::DecodeLimits{}, &error));
    EXPECT_EQ(error, "trailing bytes after the message");
  }
  EXPECT_EQ(kinds.size(), std::variant_size_v<Message>);
}

TEST(WireBytes, EveryClientMessageKeepsItsBytesAndChannel) {
  ExpectGoldenBytes(ClientGoldens(), DecodeClient);
}

// The server's decoder reuses one message of each kind: whatever was decoded before, each
// golden comes out as itself, and a refused packet leaves the next decode unharmed.
TEST(WireBytes, TheReusingDecoderGivesWhatTheDecoderGives) {
  ClientDecoder decoder;
  const auto goldens = ClientGoldens();
  // The second round runs backwards, from Rejoin to Hello, so each kind is decoded over storage it
  // already filled in the first.
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < goldens.size(); ++i) {
      // Longer messages of the same kind first, so that reused storage must shrink.
      const Golden<ClientMessage>& g = goldens[round == 0 ? i : goldens.size() - 1 - i];
      SCOPED_TRACE(g.hex);
      std::vector<uint8_t> bytes = FromHex(g.hex);
      std::string error;
      // Cutting the last byte stops the decoder partway through the very kind that is decoded
      // next. For a one-byte message the cut packet is empty.
      EXPECT_FALSE(decoder.Decode(bytes.data(), bytes.size() - 1, wire::DecodeLimits{}, &error));
      // The pointer leads to a message the decoder will reuse, so it must be read before the next
      // call to Decode.
      const ClientMessage* m = decoder.Decode(bytes.data(), bytes.size(), {}, &error);
      ASSERT_TRUE(m) << error;
      EXPECT_EQ(Hex(Encode(*m)), g.hex);
    }
}

TEST(WireBytes, EveryServerMessageKeepsItsBytesAndChannel) {
  ExpectGoldenBytes(ServerGoldens(), DecodeServer);
}

// Packets just inside and just outside the decoder's bounds, with the first fault it names
// (none: the packet decodes). Hex digits come in pairs; spaces only separate fields.
struct Refusal {
  std::string hex;
  std::string error;
};

std::string Repeat(const std::string& hex, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += hex;
  return s;
}

template <class DecodeFn>
void ExpectRefusals(const std::vector<Refusal>& cases, DecodeFn decode) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.hex);
    std::vector<uint8_t> bytes = FromHex(c.hex);
    std::string error;
    // The cast reduces whatever the decoder returns, be it the pointer from ClientDecoder or the
    // result of DecodeClient, to a yes or no.
    bool decoded =
        static_cast<bool>(decode(bytes.data(), bytes.size(), wire::DecodeLimits{}, &error));
    EXPECT_EQ(decoded, c.error.empty());
    EXPECT_EQ(decoded ? "" : error, c.error);
  }
}

// The limits show in the counts: 0x20 is 32 arguments and passes, 0x21 is refused; 0x41 is 65
// properties; 01040000 is a string of 1025 bytes; 01000100 is a block of 65537. An oversized count
// is refused for its size even though the data is missing too, so the limit must be tested before
// the remaining length.
TEST(WireBytes, TheServerRefusesWhatFallsOutsideTheBounds) {
  const std::string zero3 = "00000000 00000000 00000000";  // three zero floats
  // A sync entry but the w of its rotation: id 7, at the origin.
  const std::string entry = "07000000 " + zero3 + " " + zero3;
  // A sync entry takes 32 bytes: an id of 4, a position of 12 and a rotation of 16. Ending in
  // 0000803f, which is 1.0, the rotation is (0, 0, 0, 1) and passes; ending in zero it has no
  // length and is refused. 0000c07f is a NaN. In c328 the first byte opens a two-byte character
  // that 28 cannot continue.
  ExpectRefusals(
      {
          {"", "empty message"},
          {"00", "unknown message type 0"},
          {"11", "unknown message type 17"},
          {"40", "unknown message type 64"},  // a server's message
          {"0a 00 02", "boolean out of range"},
          {"0a 02", "boolean out of range"},
          {"0a 00", "message ends early"},
          {"0a 00 01 00", "trailing bytes after the message"},
          {"0b 01000000 00000000 01 00", ""},
          {"0b 01000000 00000000 02 00", "unknown delivery group"},
          {"0b 01000000 00000000 02", "unknown delivery group"},
          {"0b 01000000 00000000 00 20" + Repeat(" 0201", 32), ""},
          {"0b 01000000 00000000 00 21", "too many arguments"},
          {"0b 01000000 00000000 00 01 09", "unknown value type"},
          {"05 04000000 4c6f6467", ""},
          {"05 01040000", "string too long"},
          {"05 05000000 4c6f", "message ends early"},
          {"05 01000000 ff", "string is not UTF-8"},
          {"05 02000000 c328", "string is not UTF-8"},
          {"08 01 01000000 61 0201", ""},
          {"08 02 01000000 61 0201 01000000 61 0200", "duplicate property key"},
          {"08 01 00000000 0201", "invalid property key"},
          {"08 01 01000000 09 0201", "invalid property key"},
          {"08 41", "too many properties"},
          {"0e 0000 0100 " + entry + " 0000803f", ""},
          {"0e 0000 0100 " + entry + " 000080", "list longer than the message"},
          {"0e 0000 0104", "list too long"},
          {"0e 0000 0100 07000000 0000c07f 00000000 00000000 " + zero3 + " 00000000",
           "number is not finite"},
          {"0e 0000 0100 " + entry + " 00000000", "rotation is not a unit quaternion"},
          {"0f 00000100", "message ends early"},
          {"0f 01000100", "byte block too long"},
      },
      DecodeClient);
}

TEST(WireBytes, TheServersReusingDecoderRefusesAlike) {
  ClientDecoder decoder;
  // Gives the member function the shape ExpectRefusals calls. It captures by reference, so all the
  // cases run through one decoder and follow one another's leftovers.
  auto decode = [&](const uint8_t* d, std::size_t n, const wire::DecodeLimits& l, std::string* e) {
    return decoder.Decode(d, n, l, e);
  };
  ExpectRefusals({{"", "empty message"},
                  {"11", "unknown message type 17"},
                  {"20 01000000 04000000 4d6f7665 00", ""},
                  {"20 01000000 04000000 4d6f7665 01 09", "unknown value type"},
                  {"20 01000000 04000000 4d6f7665 00 00", "trailing bytes after the message"},
                  {"0f 01000100", "byte block too long"}},
                 decode);
}

// Several messages in one packet: the bundle's bytes, what a bundle of one sends (the message
// alone, as before bundles), and the bundles that are refused whole.
TEST(WireBytes, BundlesKeepTheirBytesAndRefuseWhatIsMalformed) {
  Bundle b;
  auto lobby = Encode(ClientMessage{JoinLobby{}});
  auto random = Encode(ClientMessage{JoinRandomRoom{4}});
  // A single message is stored bare. The second Add turns the packet into a bundle: a zero byte,
  // then each message after a two-byte length, so 00, 0100 02, 0200 0604. Zero can mark a bundle
  // because it is not a message type.
  b.Add(lobby.data(), lobby.size());
  EXPECT_EQ(Hex({b.data(), b.data() + b.size()}), "02");
  b.Add(random.data(), random.size());
  EXPECT_EQ(Hex({b.data(), b.data() + b.size()}),
            "00010002020006"
            "04");
  // One more message of one byte costs its two-byte length as well: 8 bytes grow to 11.
  EXPECT_EQ(b.SizeWith(1), b.size() + 3);

  struct Case {
    std::string hex;
    std::vector<std::string> messages;  // what is handed on
    std::string error;
  };
  // A packet that does not start with zero is handed on whole. In "00 0100 02 01" the first
  // message is complete, yet nothing may be handed on, so ForEachMessage has to check the whole
  // bundle before its first callback.
  for (const Case& c : std::vector<Case>{
           {"0604", {"0604"}, ""},
           {"00 0100 02 0200 0604", {"02", "0604"}, ""},
           {"00", {}, "empty bundle"},
           {"00 0100 02 01", {}, "bundle ends inside a length"},
           {"00 0300 0604", {}, "bundle ends inside a message"},
           {"00 0000", {}, "empty message in a bundle"},
           {"00 0100 02 0400 00010002", {}, "bundle inside a bundle"},
       }) {
    SCOPED_TRACE(c.hex);
    std::vector<uint8_t> bytes = FromHex(c.hex);
    std::vector<std::string> seen;
    std::string error;
    bool ok = ForEachMessage(
        bytes.data(), bytes.size(),
        [&](const uint8_t* d, std::size_t n) {
          seen.push_back(Hex({d, d + n}));
        },
        &error);
    EXPECT_EQ(ok, c.error.empty());
    // Stricter than ExpectRefusals: here the error must also stay empty on success.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(seen, c.messages);
  }
}

TEST(WireBytes, TheClientRefusesWhatFallsOutsideTheBounds) {
  const std::string zero3 = "00000000 00000000 00000000";
  // Type 86 is one past PlayerAway, and operation 3 passes while 0 and 5 do not. A room with an
  // empty name takes 9 bytes, a length of 4 and five single bytes, so one byte fewer no longer
  // holds the one room claimed.
  ExpectRefusals(
      {
          {"01", "unknown message type 1"},
          {"56", "unknown message type 86"},
          {"45 03 0500 00000000", ""},
          {"45 00 0500 00000000", "unknown operation"},
          {"45 05 0500 00000000", "unknown operation"},
          {"44 0100 00000000 00 00 00 00 00", ""},
          {"44 0100 00000000 00 00 00 00", "list longer than the message"},
          {"44 0104", "list too long"},
          {"44 0100 00000000 00 00 00 00 02", "boolean out of range"},
          {"50 02000000 0900 0100 07000000 " + zero3 + " " + zero3 + " 000080",
           "list longer than the message"},
      },
      DecodeServer);
}

}  // namespace
}  // namespace sb::test
