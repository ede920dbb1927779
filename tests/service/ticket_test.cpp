// The stored form of a room slot's ticket: what a page wrote comes back whole, and text that
// anyone may have edited in the browser's storage is refused with the first fault.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "service/client/ticket_store.h"

namespace sb::client {
namespace {

RejoinTicket Sample() {
  RejoinTicket t;
  t.params = {"play.example", 5055, "app-1", "voice-1", "eu", "Bo \"the\" Bold", 2};
  t.room = "Camp\nnorth";
  t.actor = 3;
  for (int i = 0; i < int(proto::kRejoinTokenBytes); ++i) t.token.push_back(uint8_t(i * 37));
  t.playerTtlMs = 60000;
  return t;
}

TEST(Ticket, TheTextComesBackAsTheTicket) {
  const RejoinTicket t = Sample();
  EXPECT_EQ(ParseTicket(TicketText(t)), t);
}

TEST(Ticket, EditedOrBrokenTextIsRefusedWithItsFault) {
  RejoinTicket plain = Sample();
  plain.params.nickName = "Bo";  // no quotes inside, so that a field's end is the next quote
  const std::string good = TicketText(plain);
  auto with = [&](const std::string& key, const std::string& value) {
    const std::string from = "\"" + key + "\":";
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << key;
    const auto start = at + from.size();
    auto end = start;
    if (s[start] == '"')
      end = s.find('"', start + 1) + 1;
    else
      end = s.find_first_of(",}", start);
    return s.replace(start, end - start, value);
  };
  struct Case {
    std::string text, fault;
  };
  const Case cases[] = {
      {"", "not JSON"},
      {"[1]", "not an object"},
      {with("version", "2"), "a ticket of another version"},
      {with("port", "0"), "\"port\" is out of range"},
      {with("port", "65536"), "\"port\" is out of range"},
      {with("port", "\"5055\""), "\"port\" is no whole number"},
      {with("actor", "0"), "\"actor\" is out of range"},
      {with("token", "\"00ff\""), "the token is not 32 bytes"},
      {with("token", "\"" + std::string(64, 'G') + "\""), "not lower-case hexadecimal"},
      {with("room", "\"\""), "\"room\" is empty"},
      {with("host", "7"), "\"host\" is no text"},
      {with("name", "\"" + std::string(5000, 'x') + "\""), "\"name\" is too long"},
      {with("player_ttl_ms", "-5"), "\"player_ttl_ms\" is out of range"},
      {with("voice_frames_per_packet", "3"), "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    try {
      ParseTicket(c.text);
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace sb::client
