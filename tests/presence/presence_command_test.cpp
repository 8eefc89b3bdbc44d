// The server's presence command read from a real bit stream: which fields
// are optional and which cut the whole command.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wire/protocol.h"
#include "wire/bitstream.h"
#include "presence/presence_fakes.h"

namespace {

using namespace qv::core;
using qv::test::FakeOs;
using qv::test::FakePresencePipe;
using qv::test::SplitFrame;

// Every table row is encoded into a stream, handed to the command reader, and judged by what the
// worker's next pass writes to the fake pipe. An unset field is not written at all, so a row can
// end the stream at a field boundary, while cutBytes ends it inside a field. A row that expects
// nullopt must cause no write.
struct Fields {
  std::optional<std::string> details;  // length byte + bytes
  std::optional<std::string> state;
  std::optional<int32_t> cur, max;
  int cutBytes = 0;  // bytes taken off the end of the stream
  std::optional<uint8_t> detailsLength;  // overrides the details length byte
};

RakNet::BitStream Encode(const Fields& f) {
  RakNet::BitStream w;
  if (f.details) {
    // The length byte can lie on purpose: the row with "ab" and length 10 announces eight bytes
    // more than the stream holds.
    w.Write(f.detailsLength ? *f.detailsLength : static_cast<uint8_t>(f.details->size()));
    w.Write(f.details->data(), static_cast<uint32_t>(f.details->size()));
  }
  if (f.state) {
    w.Write(static_cast<uint8_t>(f.state->size()));
    w.Write(f.state->data(), static_cast<uint32_t>(f.state->size()));
  }
  if (f.cur) w.Write(*f.cur);
  if (f.max) w.Write(*f.max);
  // The party row that cuts one byte encodes to 8 + 8 + 4 + 4 = 24 bytes and keeps 23, so the
  // maximum has only three of its four bytes.
  const uint32_t bytes = w.GetNumberOfBytesUsed() - f.cutBytes;
  // The last argument makes the new stream copy the bytes, which it needs because w and its buffer
  // end with this function.
  return RakNet::BitStream(w.GetData(), bytes, true);
}

// The details and state texts the next activity frame carries, or nullopt
// when the command was dropped (no presence pending).
std::optional<std::pair<std::string, std::string>> SendAndCapture(const Fields& f) {
  FakePresencePipe pipe;
  FakeOs clock;
  qv::test::SetPresenceClock(clock);
  pipe.listening = {0};
  DiscordRpc rpc({&pipe, &clock, nullptr, [](std::function<void()>) {}});
  rpc.Configure(true, "1");
  rpc.RunPass();  // connect and send the empty presence
  RakNet::BitStream s = Encode(f);
  rpc.OnPresenceRpc(s);
  // Counted after the first pass, so the handshake and the empty presence are not taken for the
  // command's frame.
  const size_t before = pipe.writes.size();
  rpc.RunPass();
  if (pipe.writes.size() == before) return std::nullopt;
  const std::string p = SplitFrame(pipe.writes.back().second).second;
  // Both this marker and the one before the state text are 11 characters long. The texts are cut
  // out still JSON-escaped, which is why the table expects escaped text.
  const size_t d = p.find("\"details\":\"") + 11;
  const size_t sEnd = p.find("\",\"timestamps\"");
  const size_t dEnd = p.find("\",\"state\":\"");
  return std::make_pair(p.substr(d, dEnd - d), p.substr(dEnd + 11, sEnd - dEnd - 11));
}

TEST(PresenceCommand, FieldTable) {
  const std::string s128(128, 's'), s129(129, 's');
  struct Case {
    const char* what;
    Fields f;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // Bad party counts only lose the counts, while a bad details or state text loses the whole
  // command. The 128-byte limit applies to the text as received: with " (2/4)" added the state
  // goes out at 134 bytes.
  const Case cases[] = {
      {"all fields", {"Driving", "Route 7", 2, 4}, std::make_pair("Driving", "Route 7 (2/4)")},
      {"party max 0", {"Driving", "Route 7", 2, 0}, std::make_pair("Driving", "Route 7")},
      {"no party counts", {"Driving", "Route 7", {}, {}}, std::make_pair("Driving", "Route 7")},
      {"party max cut short", {"Driving", "Route 7", 1, 3, 1}, std::make_pair("Driving", "Route 7")},
      {"only current", {"Driving", "Route 7", 2, {}}, std::make_pair("Driving", "Route 7")},
      {"128-byte state still gets counts", {"D", s128, 2, 4}, std::make_pair("D", s128 + " (2/4)")},
      {"128-byte details", {s128, "S", {}, {}}, std::make_pair(s128, "S")},
      {"empty texts", {"", "", {}, {}}, std::make_pair("", "")},
      {"escapes", {"a\"b\\c\nd\x07", "S", {}, {}}, std::make_pair("a\\\"b\\\\c\\nd", "S")},
      {"cp1250 details repaired", {"\xE8", "S", {}, {}}, std::make_pair("\xC4\x8D", "S")},
      {"details over 128", {s129, "S", {}, {}}, std::nullopt},
      {"state over 128", {"D", s129, {}, {}}, std::nullopt},
      {"details cut short", {"Driving", {}, {}, {}, 3}, std::nullopt},
      {"details length past the end", {"ab", {}, {}, {}, 0, 10}, std::nullopt},
      {"state missing", {"Driving", {}, {}, {}}, std::nullopt},
      {"state cut short", {"D", "Route 7", {}, {}, 2}, std::nullopt},
      {"empty stream", {{}, {}, {}, {}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SendAndCapture(c.f), c.want) << c.what;
}

}  // namespace
