/*
 * Drives RpcSender through a scripted link, a settable clock and a settable thread id, so rules
 * about threads and time are tested without real threads or waiting. A send made on the game
 * thread goes straight to the link; one from elsewhere is queued until FlushDeferredSends runs on
 * the game thread. That same call closes the one-second send statistics and checks the outgoing
 * backlog. The sender learns which thread is the game thread from its first flush, so most tests
 * begin with a frame. HandshakeAccepted and the current command are globals shared with the
 * sender.
 */
#include "network/rpc/rpc_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "network/rpc/rpc_manager.h"
#include "wire/bitstream.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"

namespace {

using qv::network::CurrentSendCommand;
using qv::network::SetCurrentSendCommand;
using qv::network::HandshakeAccepted;
using qv::network::kFreeStatKey;
using qv::network::RpcSender;

struct SentRpc {
  uint8_t id;
  std::vector<uint8_t> bytes;
  uint32_t bits;
  int32_t priority;
  int32_t reliability;
  int8_t channel;
  bool shift;
};

// RakNet as the sender sees it, with scripted answers.
class FakeLink : public qv::network::RakSendLink {
 public:
  // The answers are plain fields, so a test can change them between two sends.
  bool HasClient() override { return hasClient; }
  bool Rpc(uint8_t id, RakNet::BitStream* s, int32_t priority, int32_t reliability, int8_t channel,
           bool shift) override {
    // The byte count is rounded up from the bit count, so a 9-bit payload is recorded as two
    // bytes; the bit count is kept beside it to tell 9 from 16.
    const unsigned char* d = s->GetData();
    // The call is recorded before rpcResult is returned, so a send that the link reports as failed
    // still appears in sent.
    sent.push_back({id, std::vector<uint8_t>(d, d + s->GetNumberOfBytesUsed()), s->GetNumberOfBitsUsed(), priority,
                    reliability, channel, shift});
    return rpcResult;
  }
  bool IsConnected() override { return connected; }
  uint32_t StatisticsAddress() override { return statistics; }

  bool hasClient = true;
  bool rpcResult = true;
  bool connected = true;
  uint32_t statistics = 0;
  std::vector<SentRpc> sent;
};

constexpr uint32_t kGameThread = 1, kWorker = 2;

// Function-local statics let the captureless lambdas in deps read the values. They outlive a
// single test, which is why SetUp puts both back.
struct Clock {
  static uint32_t& Now() {
    static uint32_t now = 0;
    return now;
  }
  static uint32_t& Thread() {
    static uint32_t thread = kGameThread;
    return thread;
  }
};

class RpcSenderTest : public ::testing::Test {
 protected:
  // HandshakeAccepted is process-wide, so it is cleared before and after each test; a value left
  // at true would let private ids through in the next one.
  void SetUp() override {
    HandshakeAccepted.store(false);
    Clock::Now() = 0;
    Clock::Thread() = kGameThread;
  }
  void TearDown() override { HandshakeAccepted.store(false); }

  // The first frame: the game thread becomes known, the statistics clock starts.
  void FirstFrame() {
    // The clock is left alone, so later calls to this helper act as an extra flush within the same
    // second.
    Clock::Thread() = kGameThread;
    sender->FlushDeferredSends();
  }
  void FrameAt(uint32_t t) {
    Clock::Now() = t;
    Clock::Thread() = kGameThread;
    sender->FlushDeferredSends();
  }
  bool Send(int id, uint8_t byte = 0x42) {
    RakNet::BitStream s;
    s.Write(byte);
    return sender->SendRpc(id, &s);
  }
  // A key without an entry gives 0, the same as a key never sent.
  uint32_t CountOf(uint32_t key) const {
    for (size_t i = 0; i < qv::network::kSendStatEntries; ++i)
      if (sender->Stats()[i].key == key) return sender->Stats()[i].count;
    return 0;
  }

  // The sender works through a pointer to link, so link is declared first and destroyed last.
  FakeLink link;
  qv::network::RpcSenderDeps deps{&link, [] { return Clock::Now(); }, [] { return Clock::Thread(); }};
  std::unique_ptr<RpcSender> sender = std::make_unique<RpcSender>(deps);
  qv::test::LogCapture log;
};

TEST_F(RpcSenderTest, GameThreadSendUsesRakNetsArgumentsAndReportsItsResult) {
  FirstFrame();
  EXPECT_TRUE(Send(25, 0x77));
  ASSERT_EQ(link.sent.size(), 1u);
  const SentRpc& r = link.sent[0];
  EXPECT_EQ(r.id, 25);
  EXPECT_EQ(r.bytes, std::vector<uint8_t>{0x77});
  EXPECT_EQ(r.priority, 1);
  EXPECT_EQ(r.reliability, 9);
  EXPECT_EQ(r.channel, 0);
  EXPECT_FALSE(r.shift);
  link.rpcResult = false;  // a lost message is reported, so its sender can retry
  EXPECT_FALSE(Send(200));
  link.hasClient = false;
  // Without a client the link is not called at all: sent stays at 2, the first send of 25 plus the
  // 200 that was reported as lost.
  EXPECT_FALSE(Send(25));
  EXPECT_EQ(link.sent.size(), 2u);
}

TEST_F(RpcSenderTest, PrivateIdsWaitForTheHandshake) {
  FirstFrame();
  EXPECT_TRUE(Send(200));
  EXPECT_FALSE(Send(201));
  EXPECT_FALSE(sender->SendRpcNow(206, nullptr));
  Clock::Thread() = kWorker;
  // The handshake check comes before queueing, so a refused private id takes no place in the
  // queue, while 200 is accepted below.
  EXPECT_FALSE(Send(205));
  EXPECT_EQ(sender->QueuedCount(), 0u);
  EXPECT_TRUE(Send(200));
  EXPECT_EQ(sender->QueuedCount(), 1u);
  EXPECT_EQ(log.Count("sdk: RPC 200 prislo z vlakna 2, ne z herniho (1) - odkladam ho na nejblizsi snimek."), 1u);
  HandshakeAccepted.store(true);
  EXPECT_TRUE(Send(205));
  EXPECT_EQ(log.Count("prislo z vlakna"), 1u);  // once per process
  // Withdrawn before the frame: the queued private message is dropped, the hello goes.
  HandshakeAccepted.store(false);
  // The handshake is checked again when the queue is flushed. The queue holds 200 and 205, and
  // only 200 passes; with the direct send at the top of the test that makes two.
  FirstFrame();
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[1].id, 200);
}

TEST_F(RpcSenderTest, BeforeTheFirstFrameEverySendIsQueuedThenSentInOrder) {
  // No flush has run yet, so no thread counts as the game thread and both sends are queued, even
  // the one from the thread that later proves to be it.
  Clock::Thread() = kWorker;
  EXPECT_TRUE(Send(100, 1));
  Clock::Thread() = kGameThread;  // not yet known as the game thread
  EXPECT_TRUE(Send(101, 2));
  EXPECT_TRUE(link.sent.empty());
  FirstFrame();
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[0].id, 100);
  EXPECT_EQ(link.sent[1].id, 101);
  EXPECT_EQ(link.sent[1].bytes, std::vector<uint8_t>{2});
  EXPECT_EQ(link.sent[1].bits, 8u);
  EXPECT_EQ(sender->QueuedCount(), 0u);
}

TEST_F(RpcSenderTest, BeforeTheFirstFrameWithoutAClientNothingIsQueued) {
  link.hasClient = false;
  Clock::Thread() = kWorker;
  EXPECT_FALSE(Send(100, 1));
  EXPECT_EQ(sender->QueuedCount(), 0u);
}

TEST_F(RpcSenderTest, QueueHoldsFiveHundredTwelve) {
  FirstFrame();
  Clock::Thread() = kWorker;
  // All 512 places are filled; sends 513 and 514 are refused but share one warning. The flush then
  // empties the queue, so a worker can queue again.
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(Send(100)) << i;
  EXPECT_FALSE(Send(100));
  EXPECT_FALSE(Send(100));
  EXPECT_EQ(log.Count("[WRN]sdk: fronta odlozenych RPC je plna - herni vlakno ji neodebira. Dalsi zpravy z cizich vlaken "
                      "se zahazuji."),
            1u);
  FrameAt(0);
  EXPECT_EQ(link.sent.size(), 512u);
  Clock::Thread() = kWorker;
  EXPECT_TRUE(Send(100));
}

TEST_F(RpcSenderTest, QueuedPayloadKeepsItsExactBits) {
  FirstFrame();
  Clock::Thread() = kWorker;
  RakNet::BitStream s;
  s.Write(true);
  // The bits are 1 followed by 1000 0001, which pack from the top as 1100 0000 and 1, giving 0xC0
  // and 0x80 with seven unused bits.
  s.Write(uint8_t{0x81});  // straddles two bytes: 9 bits in all
  ASSERT_TRUE(sender->SendRpc(100, &s));
  FirstFrame();
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].bits, 9u);
  EXPECT_EQ(link.sent[0].bytes, (std::vector<uint8_t>{0xC0, 0x80}));
}

TEST_F(RpcSenderTest, ChannelEventFramesTheByteAndPadsThePayload) {
  HandshakeAccepted.store(true);
  FirstFrame();
  RakNet::BitStream payload;
  payload.Write(uint8_t{0xAB});
  // The four low bits of 0x0F follow 0xAB. The sent message is the command byte 3, then the 12
  // bits padded with zeros to 16, so 8 + 16 = 24 bits and a last byte of 0xF0.
  payload.WriteBits(reinterpret_cast<const unsigned char*>("\x0F"), 4, true);  // 12 bits
  EXPECT_TRUE(sender->SendChannelRpc(3, &payload));
  // The command is set only for the duration of the send; left in place, it would be charged to
  // later, unrelated messages.
  EXPECT_EQ(CurrentSendCommand(), -1);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].id, 206);
  EXPECT_EQ(link.sent[0].bits, 24u);
  EXPECT_EQ(link.sent[0].bytes, (std::vector<uint8_t>{3, 0xAB, 0xF0}));
  // A statistics key holds the RPC id in the high 16 bits and the command in the low 16, with
  // 0xFFFF standing for no command.
  EXPECT_EQ(CountOf((206u << 16) | 3u), 1u);

  // From a worker the command is not kept in the queue.
  Clock::Thread() = kWorker;
  EXPECT_TRUE(sender->SendChannelRpc(3, &payload));
  FirstFrame();
  EXPECT_EQ(CountOf((206u << 16) | 0xFFFFu), 1u);
  EXPECT_EQ(CountOf((206u << 16) | 3u), 1u);
}

TEST_F(RpcSenderTest, RateWarningFromOneHundredFiftyPerSecond) {
  FrameAt(0);
  for (int i = 0; i < 149; ++i) Send(100);
  FrameAt(1000);
  EXPECT_EQ(log.Count("ZA POSLEDNI SEKUNDU"), 0u);
  // The total starts again at 0 when the second closes, whether or not a warning was given.
  EXPECT_EQ(sender->SecondTotal(), 0u);
  for (int i = 0; i < 150; ++i) Send(100);
  // The second began at 1000, so 1999 is only 999 ms into it and nothing is reported yet.
  FrameAt(1999);
  EXPECT_EQ(log.Count("ZA POSLEDNI SEKUNDU"), 0u);
  FrameAt(2000);
  EXPECT_EQ(log.Count("[WRN]sdk: ZA POSLEDNI SEKUNDU ODESLANO 150 zprav (strop pro varovani 150). Nejcastejsi:  rpc 100 = 150"),
            1u);
}

TEST_F(RpcSenderTest, TopThreeStrictlyRankedEqualCountsByEntryOrder) {
  HandshakeAccepted.store(true);
  FrameAt(0);
  auto burst = [&](int id, int command, int n) {
    SetCurrentSendCommand(command);
    for (int i = 0; i < n; ++i) Send(id);
    SetCurrentSendCommand(-1);
  };
  burst(10, -1, 40);
  burst(206, 5, 50);
  burst(20, -1, 50);
  burst(30, -1, 30);
  burst(40, -1, 60);
  FrameAt(1000);
  // The total is 40 + 50 + 50 + 30 + 60 = 230. Ids 206 and 20 tie at 50, and 206 comes first
  // because its entry was made earlier; 40 and 30 fall outside the top three.
  EXPECT_EQ(log.Count("ODESLANO 230 zprav (strop pro varovani 150). Nejcastejsi:  rpc 40 = 60  rpc 206/cmd 5 = 50  rpc 20 = 50"),
            1u);
  for (size_t i = 0; i < qv::network::kSendStatEntries; ++i) EXPECT_EQ(sender->Stats()[i].key, kFreeStatKey);
}

TEST_F(RpcSenderTest, TwentyFifthKeyCountsOnlyInTheTotal) {
  FirstFrame();
  // The table has room for 24 keys. The 25th still raises the total but gets no entry, while a key
  // already present, such as 3, keeps counting in the full table.
  for (int id = 1; id <= 25; ++id) Send(id);
  EXPECT_EQ(sender->SecondTotal(), 25u);
  EXPECT_EQ(CountOf(24u << 16 | 0xFFFFu), 1u);
  EXPECT_EQ(CountOf(25u << 16 | 0xFFFFu), 0u);
  Send(3);
  EXPECT_EQ(CountOf(3u << 16 | 0xFFFFu), 2u);
}

class BacklogTest : public RpcSenderTest {
 protected:
  static constexpr uint32_t kStats = 0x20000000;
  void SetUp() override {
    RpcSenderTest::SetUp();
    mem.Map(kStats, 0x1000);
    link.statistics = kStats;
    SetCounters(200, 200, 200, 200, 17);
  }
  void SetCounters(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t resent) {
    // The backlog is the sum of the four counters at the start of the block; the resent count
    // reported beside it is read from offset 84.
    const uint32_t v[4] = {a, b, c, d};
    mem.Write(kStats, v, sizeof v);
    mem.Write(kStats + 84, &resent, 4);
  }
  qv::test::SimMemory mem;
  qv::test::ScopedMemBinding bind{mem};
};

TEST_F(BacklogTest, WarnsAtMostEveryThreeSecondsWhileAccepted) {
  FrameAt(0);
  FrameAt(2000);  // no handshake yet
  EXPECT_EQ(log.Count("odchozi fronte"), 0u);
  HandshakeAccepted.store(true);
  FrameAt(3000);
  EXPECT_EQ(log.Count("[WRN]sdk: v odchozi fronte RakNetu ceka 800 zprav (preposlano celkem 17). Server v tomhle stavu "
                      "hlasi messageholelimit."),
            1u);
  // 4000 and 5000 lie within three seconds of the warning at 3000; 6000 is exactly three seconds
  // after it and warns again.
  FrameAt(4000);
  FrameAt(5000);
  EXPECT_EQ(log.Count("odchozi fronte"), 1u);
  FrameAt(6000);
  EXPECT_EQ(log.Count("odchozi fronte"), 2u);
}

TEST_F(BacklogTest, QuietBelowTheLimitDisconnectedOrUnreadable) {
  HandshakeAccepted.store(true);
  FrameAt(0);
  // The sum is 799, one below the limit. From the next step on it is 800, so silence there must
  // come from the link state or the unreadable memory.
  SetCounters(200, 200, 200, 199, 0);
  FrameAt(3000);
  SetCounters(800, 0, 0, 0, 0);
  link.connected = false;
  FrameAt(6000);
  link.connected = true;
  // The fault hits the third counter, so a partly readable block must not produce a warning
  // either.
  mem.InjectFault(kStats + 8);
  FrameAt(9000);
  link.statistics = 0;
  FrameAt(12000);
  link.hasClient = false;
  mem.ClearFaults();
  link.statistics = kStats;
  FrameAt(15000);
  EXPECT_EQ(log.Count("odchozi fronte"), 0u);
}

}  // namespace
