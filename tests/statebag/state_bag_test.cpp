// State bags: the three misc-channel commands, their limits, and the key
// count that bounds memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "wire/protocol.h"
#include "network/rpc/rpc_bindings.h"
#include "wire/bitstream.h"
#include "network/statebag/state_bag_manager.h"
#include "support/log_capture.h"

namespace {

using namespace qv::network;

constexpr char kLimitLine[] = "StateBagManager: state key limit reached - new remote keys dropped";

// The builders write the fields in the order a set carries them: 16-bit player, key, type byte,
// value. The type byte here is 2 for a text; Int() writes 0 with an int32 and Float() writes 1
// with a float.
RakNet::BitStream Text(uint16_t player, const std::string& key, const std::string& text) {
  RakNet::BitStream s;
  s.Write(player);
  WriteString8(&s, key);
  s.Write(uint8_t{2});
  WriteString8(&s, text);
  return s;
}
RakNet::BitStream Int(uint16_t player, const std::string& key, int32_t v) {
  RakNet::BitStream s;
  s.Write(player);
  WriteString8(&s, key);
  s.Write(uint8_t{0});
  s.Write(v);
  return s;
}
RakNet::BitStream Float(uint16_t player, const std::string& key, float v) {
  RakNet::BitStream s;
  s.Write(player);
  WriteString8(&s, key);
  s.Write(uint8_t{1});
  s.Write(v);
  return s;
}
// A remove carries no type or value. The malformed-set test also uses this as the valid front part
// of a set and appends its own broken tail.
RakNet::BitStream Remove(uint16_t player, const std::string& key) {
  RakNet::BitStream s;
  s.Write(player);
  WriteString8(&s, key);
  return s;
}
// The player field may also hold kStateClearAllPlayers, which empties every bag.
RakNet::BitStream Clear(uint16_t player) {
  RakNet::BitStream s;
  s.Write(player);
  return s;
}

// The count the bags really hold, walked independently of the manager's own.
uint32_t Walk(const StateBagManager& m) {
  // Sums the size of each player's bag, so a TotalKeys() that drifts from the contents shows up as
  // a difference.
  uint32_t n = 0;
  for (uint32_t p = 0; p < kStateBagPlayers; ++p) n += static_cast<uint32_t>(m.BagOf(p)->size());
  return n;
}

// The log capture is a member declared before the manager, and Init() runs in the constructor
// body, so the ready line of each test's own manager is caught and counts in the tests that count
// log lines.
class StateBags : public ::testing::Test {
 protected:
  StateBags() { bags_.Init(); }
  // Taking the stream by value lets a test pass a builder's temporary, while OnSet still gets a
  // named stream to read from.
  void Set(RakNet::BitStream s) { bags_.OnSet(s); }
  // Writes keys k<from> up to k<from+count-1>, each holding its own number. Fill(5, 128) therefore
  // gives k0 to k127, and k128 is the first key that is new.
  void Fill(uint16_t player, int count, int from = 0) {
    for (int i = from; i < from + count; ++i) Set(Int(player, "k" + std::to_string(i), i));
  }

  qv::test::LogCapture log_;
  StateBagManager bags_;
};

TEST_F(StateBags, NothingHappensBeforeInitAndInitAnnouncesReady) {
  StateBagManager fresh;
  // The message is well formed, so only the absent Init() can be the reason that nothing is
  // stored.
  auto s = Int(1, "a", 1);
  fresh.OnSet(s);
  EXPECT_EQ(fresh.TotalKeys(), 0u);
  EXPECT_EQ(fresh.Find(1, "a"), nullptr);
  EXPECT_FALSE(fresh.Ready());
  EXPECT_EQ(log_.Count("StateBagManager: ready"), 1u);  // the fixture's own manager
}

TEST_F(StateBags, StoresEachTypeAndAReplaceChangesTypeAndValuesButNotTheCount) {
  Set(Int(7, "score", -42));
  Set(Float(7, "speed", 2.5f));
  // 0x9A is 's with caron' in code page 1250: the text arrives repaired.
  Set(Text(7, "name", std::string("Jan \x9A", 5)));
  EXPECT_EQ(bags_.TotalKeys(), 3u);
  EXPECT_EQ(bags_.Find(7, "score")->intValue, -42);
  EXPECT_EQ(bags_.Find(7, "speed")->floatValue, 2.5f);
  EXPECT_EQ(bags_.Find(7, "name")->stringValue, "Jan \xC5\xA1");

  // The key already holds an integer, so this set goes down the replace path: the type turns from
  // 0 to 2 and the count must stay at 3.
  Set(Text(7, "score", "high"));
  const StateValue* v = bags_.Find(7, "score");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, 2);
  EXPECT_EQ(v->intValue, 0) << "the old integer does not linger";
  EXPECT_EQ(v->stringValue, "high");
  EXPECT_EQ(bags_.TotalKeys(), 3u);
  EXPECT_EQ(bags_.Find(8, "score"), nullptr) << "bags are per player";
}

// A float is only stored: a non-finite one keeps its exact bits.
TEST_F(StateBags, AFloatKeepsItsRawBits) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -0.f};
  for (const float f : values) {
    Set(Float(4, "f", f));
    const StateValue* v = bags_.Find(4, "f");
    ASSERT_NE(v, nullptr) << f;
    EXPECT_EQ(v->type, 1);
    // Comparing with == would not do: a NaN is unequal to itself, and -0.f equals 0.f although
    // their sign bits differ.
    EXPECT_EQ(std::memcmp(&v->floatValue, &f, sizeof f), 0) << f;
  }
  // All four values went to the same key, so each later one was a replace.
  EXPECT_EQ(bags_.TotalKeys(), 1u);
}

TEST_F(StateBags, MalformedSetsCreateNothingAndStaySilent) {
  // Each pair sits on both sides of a limit: 64 and 128 bytes are accepted, 65 and 129 are
  // refused. The two accepted sets also give the count of 2 that every bad case below must leave
  // alone.
  const std::string key64(64, 'k'), key65(65, 'k');
  const std::string text128(128, 't'), text129(129, 't');
  Set(Int(3, key64, 1));
  Set(Text(3, "t", text128));
  ASSERT_EQ(bags_.TotalKeys(), 2u) << "the longest key and the longest text are taken";
  EXPECT_EQ(bags_.Find(3, "t")->stringValue.size(), 128u);

  // Player and key are valid in these three, so the refusal has to come from the tail: an unknown
  // type with a full value, two bytes where an integer needs four, and nothing after the key.
  RakNet::BitStream type3 = Remove(3, "x");
  type3.Write(uint8_t{3});
  type3.Write(int32_t{1});
  RakNet::BitStream truncatedInt = Remove(3, "y");
  truncatedInt.Write(uint8_t{0});
  truncatedInt.Write(uint16_t{1});
  RakNet::BitStream noType = Remove(3, "z");
  struct Case {
    const char* what;
    RakNet::BitStream stream;
  } cases[] = {
      {"key of 65 bytes", Int(3, key65, 1)},
      {"empty key", Int(3, "", 1)},
      {"text of 129 bytes", Text(3, "long", text129)},
      {"player 1024", Int(1024, "p", 1)},
      {"player 0xFFFF", Int(0xFFFF, "p", 1)},
      {"type 3", std::move(type3)},
      {"integer cut short", std::move(truncatedInt)},
      {"no type byte", std::move(noType)},
  };
  for (Case& c : cases) {
    bags_.OnSet(c.stream);
    EXPECT_EQ(bags_.TotalKeys(), 2u) << c.what;
  }
  EXPECT_EQ(bags_.BagOf(3)->size(), 2u);
  EXPECT_EQ(log_.Count("StateBagManager:"), 1u) << "only the ready line";
}

TEST_F(StateBags, PerPlayerLimitRefusesNewKeysOnlyAndWarnsOnce) {
  // Fills k0 to k127, which is exactly the limit of one bag. The next two keys are both refused,
  // yet they share one warning.
  Fill(5, 128);
  ASSERT_EQ(bags_.TotalKeys(), 128u);
  Set(Int(5, "k128", 1));
  Set(Int(5, "k129", 1));
  EXPECT_EQ(bags_.Find(5, "k128"), nullptr);
  EXPECT_EQ(bags_.TotalKeys(), 128u);
  EXPECT_EQ(log_.Count(kLimitLine), 1u);

  // k0 is already in the full bag, so this is a replace, and the limit applies to new keys only.
  Set(Text(5, "k0", "overwritten at the limit"));
  EXPECT_EQ(bags_.Find(5, "k0")->stringValue, "overwritten at the limit");
  Set(Int(6, "other", 1));
  EXPECT_EQ(bags_.TotalKeys(), 129u) << "another player's bag still takes keys";
}

TEST_F(StateBags, TotalLimitHoldsAcrossPlayers) {
  // 32 players with 128 keys each make 4096. Player 100 has an empty bag, so its refusal can only
  // come from the total limit.
  for (uint16_t p = 0; p < 32; ++p) Fill(p, 128);
  ASSERT_EQ(bags_.TotalKeys(), 4096u);
  Set(Int(100, "one more", 1));
  EXPECT_EQ(bags_.Find(100, "one more"), nullptr);
  EXPECT_EQ(bags_.TotalKeys(), 4096u);
  EXPECT_EQ(log_.Count(kLimitLine), 1u);

  // The removal takes the count to 4095 and the next set brings it back to 4096, so player 101 is
  // refused again, this time without a second warning.
  auto r = Remove(0, "k0");
  bags_.OnStateRemove(r);
  Set(Int(100, "one more", 1));
  EXPECT_NE(bags_.Find(100, "one more"), nullptr) << "a freed key makes room again";
  EXPECT_EQ(bags_.TotalKeys(), 4096u);
  Set(Int(101, "over", 1));
  EXPECT_EQ(log_.Count(kLimitLine), 1u) << "the warning is given once";
}

TEST_F(StateBags, RemoveAndClearKeepTheCountTrue) {
  Fill(1, 3);
  Fill(2, 4);
  Fill(900, 2);
  auto missing = Remove(1, "nope");
  bags_.OnStateRemove(missing);
  EXPECT_EQ(bags_.TotalKeys(), 9u);
  // Of these three removes only the first for k0 finds a key: player 1024 is out of range and the
  // second k0 is already gone, so 9 becomes 8.
  auto outOfRange = Remove(1024, "k0");
  bags_.OnStateRemove(outOfRange);
  auto once = Remove(1, "k0");
  bags_.OnStateRemove(once);
  auto twice = Remove(1, "k0");
  bags_.OnStateRemove(twice);
  EXPECT_EQ(bags_.TotalKeys(), 8u);
  EXPECT_EQ(bags_.Find(1, "k0"), nullptr);

  // An empty bag and a player out of range must subtract nothing. Clearing player 2 takes away its
  // four keys, which leaves two of player 1 and two of player 900.
  auto clearEmpty = Clear(3);
  bags_.OnStateClear(clearEmpty);
  auto clearBad = Clear(1024);
  bags_.OnStateClear(clearBad);
  auto clearTwo = Clear(2);
  bags_.OnStateClear(clearTwo);
  EXPECT_EQ(bags_.TotalKeys(), 4u);
  EXPECT_TRUE(bags_.BagOf(2)->empty());

  auto clearAll = Clear(kStateClearAllPlayers);
  bags_.OnStateClear(clearAll);
  EXPECT_EQ(bags_.TotalKeys(), 0u);
  EXPECT_EQ(Walk(bags_), 0u);
}

TEST_F(StateBags, CountEqualsTheBagsAfterALongMixedSequence) {
  // A fixed seed gives the same sequence on every run, so a failing step number can be reproduced.
  uint32_t rng = 12345;
  auto next = [&](uint32_t n) {
    // The unsigned product wraps at 32 bits by design of such a generator. The result is taken
    // from the upper half because the low bits repeat after short periods.
    rng = rng * 1103515245u + 12345u;
    return (rng >> 16) % n;
  };
  // Few players and keys, so replaces, removes of missing keys, clears and
  // the limits all come up many times.
  for (int step = 0; step < 60000; ++step) {
    // 40 players with 200 possible keys each allow 8000 keys, more than the total of 4096, and 200
    // is more than the 128 one bag takes, so both limits are within reach.
    const auto player = static_cast<uint16_t>(next(40));
    const std::string key = "k" + std::to_string(next(200));
    const uint32_t op = next(1000);
    // Of 1000 draws 700 are sets, 297 removes and 3 clears. Sets have to outnumber removes
    // clearly, or the bags would not fill up to a limit.
    if (op < 700) {
      // Text lengths run from 0 to 139, so those of 129 and more are refused and malformed sets
      // are mixed in as well.
      auto s = next(2) ? Int(player, key, step) : Text(player, key, std::string(next(140), 'x'));
      bags_.OnSet(s);
    } else if (op < 997) {
      auto s = Remove(player, key);
      bags_.OnStateRemove(s);
    } else {
      auto s = Clear(next(40) == 0 ? kStateClearAllPlayers : player);
      bags_.OnStateClear(s);
    }
    // Checked after each step with a fatal assertion, so the message names the very step that
    // broke the count.
    ASSERT_EQ(bags_.TotalKeys(), Walk(bags_)) << "step " << step;
    ASSERT_LE(bags_.TotalKeys(), kStateKeysTotal);
    ASSERT_LE(bags_.BagOf(player)->size(), kStateKeysPerPlayer);
  }
  EXPECT_EQ(log_.Count(kLimitLine), 1u) << "the sequence reached a limit";
}

TEST(StateBagBindings, MiscCommandsReachTheProcessWideManagerAndShutdownEmptiesIt) {
  qv::test::LogCapture log;
  // This manager is shared by the whole process, so the test has to begin with Init() and end with
  // Shutdown() to leave no keys behind.
  StateBagManager& bags = StateBagManager::Instance();
  bags.Init();
  // Looks the handler up in the binding table by RPC 203 and the command byte. A missing row gives
  // null, which the assertion below stops on before anything is called.
  auto handler = [](uint8_t command) -> BoundHandler {
    for (const BindingRow& row : BindingTable())
      if (row.rpcId == 203 && row.command == command) return row.fn;
    return nullptr;
  };
  const BoundHandler set = handler(WireByte(MiscCmd::StateSet));
  const BoundHandler remove = handler(WireByte(MiscCmd::StateRemove));
  const BoundHandler clear = handler(WireByte(MiscCmd::StateClear));
  ASSERT_TRUE(set && remove && clear);

  // Two keys for player 4 and one for player 9: removing "a" leaves 2, and clearing player 9
  // leaves only "b".
  auto a = Int(4, "a", 1), b = Int(4, "b", 2), c = Int(9, "c", 3);
  set(a);
  set(b);
  set(c);
  auto r = Remove(4, "a");
  remove(r);
  EXPECT_EQ(bags.TotalKeys(), 2u);
  auto cl = Clear(9);
  clear(cl);
  EXPECT_EQ(bags.TotalKeys(), 1u);

  // "b" is still stored here, so Shutdown() really has something to empty.
  bags.Shutdown();
  EXPECT_FALSE(bags.Ready());
  EXPECT_EQ(bags.TotalKeys(), 0u);
  EXPECT_EQ(Walk(bags), 0u);
  set(a);
  EXPECT_EQ(bags.TotalKeys(), 0u) << "ignored once shut down";
}

}  // namespace
