/*
 * Checks the life of browser layers: opened, moved, messaged and closed by server commands or by
 * the client's own calls. Commands are built as byte streams and decoded by the manager or the
 * bound decoders, and the results are read from the fake backends' records, the sink and the
 * recorded sends. Text from a page waits in a queue until Tick sends it, and Tick also carries out
 * requested closes. Records outlive their backends, so tests can inspect a browser after its layer
 * is closed or replaced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "network/rpc/rpc_inline_handlers.h"
#include "network/rpc/rpc_manager.h"
#include "network/rpc/rpc_sender.h"
#include "nui/nui_fixture.h"
#include "support/log_capture.h"
#include "wire/protocol.h"

namespace qv::test {
namespace {

using ui::NuiManager;

// One open command for layer 2 and its expected outcome. The rectangle is compared only when opens
// is true, and windowed is false for a layer that covers the whole screen.
struct OpenCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool opens;
  float x, y, w, h;
  bool windowed;
};

std::vector<OpenCase> OpenCases() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Layer 2, no flags and a URL length of zero.
  std::vector<uint8_t> noUrl = {2, 0, 0};
  std::vector<uint8_t> threeFloats = OpenBytes(2, 0, "https://a.example/", {0.5f, 0.5f, 0.5f});
  return {
      {"LayerEight", OpenBytes(8, 0, "https://a.example/"), false, 0, 0, 1, 1, false},
      {"EmptyUrl", noUrl, false, 0, 0, 1, 1, false},
      {"UrlOf251Bytes", OpenBytes(2, 0, "https://a.example/" + std::string(233, 'a')), false, 0, 0, 1, 1,
       false},
      {"UrlOf250Bytes", OpenBytes(2, 0, "https://a.example/" + std::string(232, 'a')), true, 0, 0, 1, 1,
       false},
      {"PlainHttpRefused", OpenBytes(2, 0, "http://a.example/"), false, 0, 0, 1, 1, false},
      {"CutInTheFlags", {2}, false, 0, 0, 1, 1, false},
      {"NoRect", OpenBytes(2, 0, "https://a.example/"), true, 0, 0, 1, 1, false},
      {"ThreeFloatsOnly", threeFloats, true, 0, 0, 1, 1, false},
      {"WidthZero", OpenBytes(2, 0, "https://a.example/", {0.2f, 0.2f, 0.0f, 0.5f}), true, 0, 0, 1, 1,
       false},
      {"NanWidth", OpenBytes(2, 0, "https://a.example/", {0.2f, 0.2f, nan, 0.5f}), true, 0, 0, 1, 1,
       false},
      {"HeightZero", OpenBytes(2, 0, "https://a.example/", {0.2f, 0.2f, 0.5f, 0.0f}), true, 0, 0, 1, 1,
       false},
      {"NegativeHeight", OpenBytes(2, 0, "https://a.example/", {0.2f, 0.2f, 0.5f, -0.5f}), true, 0, 0, 1, 1,
       false},
      {"NegativeWidth", OpenBytes(2, 0, "https://a.example/", {0.2f, 0.2f, -0.5f, 0.5f}), true, 0, 0, 1, 1,
       false},
      {"ClampedInside", OpenBytes(2, 0, "https://a.example/", {0.5f, 0.5f, 0.9f, 0.9f}), true, 0.5f, 0.5f,
       0.5f, 0.5f, true},
  };
}

class UiOpenTest : public NuiFixture, public ::testing::WithParamInterface<OpenCase> {
 protected:
  LogCapture log_;
};

TEST_P(UiOpenTest, OpensWithItsRectangleOrNotAtAll) {
  const OpenCase& c = GetParam();
  Command(&NuiManager::OnUiOpen, c.bytes);
  EXPECT_EQ(mgr_.IsOpen(2), c.opens);
  // This count also catches a command for layer 8 that opened some other layer. It is an assertion
  // because Last() below needs at least one record.
  ASSERT_EQ(world_.made.size(), c.opens ? 1u : 0u);
  if (!c.opens) {
    EXPECT_EQ(sink_.lines.size(), 1u);  // only the ready line
    return;
  }
  const ui::NuiLayer& l = mgr_.Layer(2);
  EXPECT_FLOAT_EQ(l.x, c.x);
  EXPECT_FLOAT_EQ(l.y, c.y);
  EXPECT_FLOAT_EQ(l.w, c.w);
  EXPECT_FLOAT_EQ(l.h, c.h);
  // The browser starts at 1280x720; a windowed layer is sized by its first draw.
  EXPECT_EQ(world_.Last().calls.at(0), "Create 1280x720");
  // A texture size of 0 marks a layer that still waits for its first draw, while a full-screen one
  // takes the browser's starting size at once.
  EXPECT_EQ(l.texWidth, c.windowed ? 0 : 1280);
  EXPECT_EQ(l.texHeight, c.windowed ? 0 : 720);
  EXPECT_TRUE(sink_.Has(core::kLogInf, "NuiManager: layer 2 opened (flags 0x00)"));
  EXPECT_EQ(sink_.Has(core::kLogInf, "NuiManager: layer 2 windowed rect 0.500,0.500 0.500x0.500"), c.windowed);
  // The count shows that no layer 2 line with other numbers was logged for a full-screen case.
  EXPECT_EQ(sink_.Count("windowed"), c.windowed ? 1 : 0);
}

// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Commands, UiOpenTest, ::testing::ValuesIn(OpenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NuiFixture, RefusedUrlLogsTheRefusalAndMakesNoBackend) {
  LogCapture log;
  Command(&NuiManager::OnUiOpen, OpenBytes(0, 0, "ftp://a.example/"));
  EXPECT_TRUE(world_.made.empty());
  EXPECT_EQ(log.Count("NuiManager: refused a server URL - only http(s) URLs may be opened by a server"), 1u);
}

TEST_F(NuiFixture, AServersPageNavigatesUnderThePolicyAndThePlayersOwnPageFreely) {
  ui::ResetServerUrlRefusalLines();
  LogCapture log;
  Open(2);
  // Asserted first, since calling an empty std::function throws.
  ASSERT_TRUE(world_.Last().policy);
  EXPECT_TRUE(world_.Last().policy("https://a.example/next"));
  EXPECT_FALSE(world_.Last().policy("https://192.168.1.1/"));
  EXPECT_EQ(log.Count("[WRN]NuiManager: refused a server URL - host is on the player's own machine or network "
                      "(https://192.168.1.1/)"),
            1u);
  // OpenLayer is the client's own way in, without the server command. Last() now means this second
  // backend.
  ASSERT_TRUE(mgr_.OpenLayer(ui::kLoadscreenLayer, "https://player.example/", 0, nullptr));
  EXPECT_FALSE(world_.Last().policy) << "the loading screen's page is the player's";
}

TEST_F(NuiFixture, ALayerPastTheLastIsNeverOpened) {
  // kNuiLayerCount is the first index past the end, and 255 is the largest a byte holds. The cast
  // to int prints the layer as a number instead of a character.
  for (uint8_t layer : {ui::kNuiLayerCount, uint8_t{255}})
    EXPECT_FALSE(mgr_.OpenLayer(layer, "https://a.example/", 0, nullptr)) << int{layer};
  EXPECT_TRUE(world_.made.empty());
}

TEST_F(NuiFixture, FailedCreateLeavesTheLayerClosedAndDeletesTheBackend) {
  // Must be set before the open, because a fake backend copies the flag when it is constructed.
  world_.createResult = false;
  Open(4, ui::kNuiCapturesInput);
  ASSERT_EQ(world_.made.size(), 1u);
  EXPECT_TRUE(world_.Last().deleted);
  EXPECT_EQ(*world_.live, 0u);
  // A browser that failed to start is deleted without a Close call.
  EXPECT_EQ(world_.Last().calls, (std::vector<std::string>{"Create 1280x720"}));
  EXPECT_FALSE(mgr_.IsOpen(4));
  EXPECT_FALSE(mgr_.AnyCapturesInput());
  // Serial 0 means that the layer has no open page.
  EXPECT_EQ(mgr_.OpenSerial(4), 0u);
  EXPECT_TRUE(sink_.Has(core::kLogWrn, "NuiManager: backend Create failed"));
  EXPECT_EQ(sink_.Count("opened"), 0);
}

TEST_F(NuiFixture, ReopeningClosesTheOldBrowserFirstAndGivesANewSerial) {
  Open(7, ui::kNuiCapturesInput);
  // The serial names one opening of a layer, not the layer, so it can tell a page from the one
  // that replaces it.
  const uint32_t first = mgr_.OpenSerial(7);
  EXPECT_NE(first, 0u);
  EXPECT_TRUE(mgr_.AnyCapturesInput());
  Open(7, 0);
  ASSERT_EQ(world_.made.size(), 2u);
  EXPECT_EQ(world_.made[0]->calls.back(), "Close");
  EXPECT_TRUE(world_.made[0]->deleted);
  EXPECT_FALSE(world_.made[1]->deleted);
  EXPECT_EQ(*world_.live, 1u);  // the fake's count of backends not deleted
  EXPECT_NE(mgr_.OpenSerial(7), first);
  EXPECT_FALSE(mgr_.AnyCapturesInput());  // the new page does not capture
  // A serial is never reused by another layer either.
  Open(6);
  EXPECT_NE(mgr_.OpenSerial(6), mgr_.OpenSerial(7));
  EXPECT_EQ(*world_.live, 2u);
}

TEST_F(NuiFixture, NothingHappensBeforeReadyOrAfterShutdown) {
  // Built from the same deps but without Init, so anything it opened would show up in the shared
  // world.
  NuiManager idle(deps_);
  const auto bytes = OpenBytes(1, 0, "https://a.example/");
  // The last argument makes the stream copy the bytes, so the const_cast does not lead to a write
  // into them.
  RakNet::BitStream open(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), true);
  idle.OnUiOpen(&open);
  EXPECT_FALSE(idle.OpenLayer(1, "https://a.example/", 0, nullptr));
  EXPECT_TRUE(world_.made.empty());

  Open(1, ui::kNuiCapturesInput);
  Open(3);
  mgr_.Shutdown();
  EXPECT_FALSE(mgr_.Ready());
  EXPECT_FALSE(mgr_.AnyCapturesInput());
  for (const auto& r : world_.made) {
    EXPECT_EQ(r->calls.back(), "Close");
    EXPECT_TRUE(r->deleted);
  }
  Open(1);
  // Still the two from before the shutdown: the late command made no backend.
  EXPECT_EQ(world_.made.size(), 2u);
}

// The close decode as bound, landing on this instance.
NuiManager* gTarget = nullptr;
// The handlers find the manager through gTarget, so it must be set before a decode runs.
network::InlineTargets TargetsOf() {
  network::InlineTargets t{};
  t.uiCloseLayer = [](uint8_t l) { gTarget->CloseFromServer(l); };
  t.uiCloseAll = [] { gTarget->CloseAllFromServer(); };
  t.uiRecomputeInput = [] { gTarget->RecomputeCapture(); };
  t.uiRect = [](uint8_t l, float x, float y, float w, float h) { gTarget->SetRectFromServer(l, x, y, w, h); };
  return t;
}

// Runs the close and rectangle commands through the same decoders the client binds, with the
// fixture's manager as their target.
class UiCloseTest : public NuiFixture {
 protected:
  UiCloseTest() { gTarget = &mgr_; }
  // Cleared so that no pointer to a destroyed fixture is left behind.
  ~UiCloseTest() override { gTarget = nullptr; }
  void Close(std::vector<uint8_t> bytes) {
    RakNet::BitStream s(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    network::DecodeUiClose(s, TargetsOf());
  }
  void Rect(uint8_t layer, float x, float y, float w, float h) {
    RakNet::BitStream s;
    s.Write(layer);
    for (float f : {x, y, w, h}) s.Write(f);
    network::DecodeUiRect(s, TargetsOf());
  }
};

TEST_F(UiCloseTest, OneLayerAllLayersOrNoneAndTheCaptureFlagFollows) {
  Open(3, ui::kNuiCapturesInput);
  Open(5, ui::kNuiCapturesInput);
  // A number past the last layer, other than 255, closes nothing.
  Close({9});
  EXPECT_TRUE(mgr_.IsOpen(3) && mgr_.IsOpen(5));
  Close({3});
  EXPECT_FALSE(mgr_.IsOpen(3));
  EXPECT_TRUE(world_.made[0]->deleted);
  EXPECT_TRUE(mgr_.AnyCapturesInput());  // layer 5 still captures
  // 255 stands for all layers.
  Close({255});
  EXPECT_FALSE(mgr_.IsOpen(5));
  EXPECT_TRUE(world_.made[1]->deleted);
  EXPECT_FALSE(mgr_.AnyCapturesInput());
}

TEST_F(UiCloseTest, RectOnAClosedLayerChangesNothingAndNanMeansFullScreen) {
  Rect(2, 0.1f, 0.1f, 0.5f, 0.5f);
  // A closed layer keeps its full-screen default, so the early rectangle must not show in a page
  // opened later.
  EXPECT_FLOAT_EQ(mgr_.Layer(2).w, 1.0f);
  Open(2);
  Rect(2, 0.5f, 0.25f, 0.9f, 0.5f);
  // A reference, so the checks after the next command see the new values.
  const ui::NuiLayer& l = mgr_.Layer(2);
  EXPECT_FLOAT_EQ(l.x, 0.5f);
  EXPECT_FLOAT_EQ(l.y, 0.25f);
  EXPECT_FLOAT_EQ(l.w, 0.5f);
  EXPECT_FLOAT_EQ(l.h, 0.5f);
  EXPECT_EQ(l.texWidth, 0);  // the next draw sizes the layer
  // One value that is not a number discards the other three, valid as they are, and the layer
  // returns to full screen.
  Rect(2, std::numeric_limits<float>::quiet_NaN(), 0.25f, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(l.x, 0.0f);
  EXPECT_FLOAT_EQ(l.y, 0.0f);
  EXPECT_FLOAT_EQ(l.w, 1.0f);
  EXPECT_FLOAT_EQ(l.h, 1.0f);
}

// The stated length and the bytes really present are set apart, so a message can be cut short: 100
// stated with 99 present.
std::vector<uint8_t> MessageBytes(uint8_t layer, uint16_t length, size_t present) {
  RakNet::BitStream s;
  s.Write(layer);
  s.Write(length);
  const std::string body(present, 'm');
  s.Write(body.data(), static_cast<uint32_t>(body.size()));
  return {s.GetData(), s.GetData() + s.GetNumberOfBytesUsed()};
}

TEST_F(NuiFixture, ServerMessagesWithinTheirBoundsReachAnOpenPage) {
  Open(1);
  struct Case {
    uint8_t layer;
    uint16_t length;
    size_t present;
    bool delivered;
  } cases[] = {{1, 0, 0, false},       {1, 4096, 4096, true}, {1, 4097, 4097, false},
               {1, 100, 99, false},    {2, 10, 10, false},    {9, 10, 10, false},
               {1, 1, 1, true}};
  // Running total of deliveries. 4096 bytes is the longest accepted body. Empty, longer and cut
  // messages are dropped, as are those for a closed layer or one out of range. The last row shows
  // that the page still receives after the refusals, for a total of 2.
  size_t expected = 0;
  for (const Case& c : cases) {
    Command(&NuiManager::OnUiMessage, MessageBytes(c.layer, c.length, c.present));
    expected += c.delivered;
    // Checked after every row, so a wrongly delivered message fails at its own case.
    ASSERT_EQ(world_.made[0]->sent.size(), expected) << int(c.layer) << "/" << c.length << "/" << c.present;
    if (c.delivered) {
      EXPECT_EQ(world_.made[0]->sent.back(), std::string(c.length, 'm'));
    }
  }
}

TEST_F(NuiFixture, PageMessagesAreBoundedAndSentInOrderByTick) {
  Open(3);
  Open(0);
  auto& page3 = world_.made[0]->onMessage;
  page3("");                         // empty: ignored
  page3(std::string(1025, 'x'));     // too long: dropped
  page3(std::string(1024, 'y'));     // the longest kept
  // 63 texts from layer 0 join the one kept from layer 3, which fills the queue at 64. The limit
  // is shared by all layers.
  for (int i = 1; i < 64; ++i) world_.made[1]->onMessage("{\"n\":" + std::to_string(i) + "}");
  page3("the 65th");                 // the queue is full
  EXPECT_EQ(mgr_.QueuedPageMessages(), 64u);
  mgr_.Tick();
  EXPECT_EQ(mgr_.QueuedPageMessages(), 0u);
  ASSERT_EQ(sent_.size(), 64u);
  // This 3 is the client event's number. It only happens to equal the layer in the first payload
  // byte.
  EXPECT_EQ(sent_[0].event, 3);
  // A layer byte and two length bytes come before the text; 1024 is 0x0400, so the low byte is 0
  // and the next is 4.
  ASSERT_EQ(sent_[0].bytes.size(), 3u + 1024u);
  EXPECT_EQ(sent_[0].bytes[0], 3);     // layer
  EXPECT_EQ(sent_[0].bytes[1], 0x00);  // length, little-endian
  EXPECT_EQ(sent_[0].bytes[2], 0x04);
  // The first text from layer 0 follows directly, which shows the order of arrival is kept across
  // layers: 7 is the length of {"n":1}.
  EXPECT_EQ(sent_[1].bytes, (std::vector<uint8_t>{0, 7, 0, '{', '"', 'n', '"', ':', '1', '}'}));
  EXPECT_EQ(world_.made[0]->calls.back(), "Tick");  // every open layer pumped
}

TEST_F(NuiFixture, EachBatchCarriesOnlyItsOwnTexts) {
  // The queue keeps sent entries' blocks: a later, shorter text in the same
  // slot must go out alone, with its own length.
  Open(3);
  // The longest text goes first so that the shorter ones reuse its block, and bytes left from it
  // would show.
  const std::string texts[] = {std::string(1024, 'y'), "{\"second\":2}", "z", "{\"4\":4}"};
  for (const std::string& text : texts) {
    world_.made[0]->onMessage(text);
    EXPECT_EQ(mgr_.QueuedPageMessages(), 1u);
    sent_.clear();
    mgr_.Tick();
    // Expected header: layer 3, then the length with its low byte first. For the 12-byte second
    // text that is 12 and 0.
    std::vector<uint8_t> expected{3, static_cast<uint8_t>(text.size() & 0xFF), static_cast<uint8_t>(text.size() >> 8)};
    expected.insert(expected.end(), text.begin(), text.end());
    ASSERT_EQ(sent_.size(), 1u) << text.size();
    EXPECT_EQ(sent_[0].bytes, expected) << text.size();
  }
}

TEST_F(NuiFixture, ARefusedSendIsLostNotRetried) {
  Open(0);
  world_.made[0]->onMessage("{}");
  sendResult_ = false;
  mgr_.Tick();
  sendResult_ = true;
  mgr_.Tick();
  // The fixture's sender records an attempt even when it reports failure, so one entry means the
  // first Tick tried and the second had nothing left.
  EXPECT_EQ(sent_.size(), 1u);
}

// With the real sender: the bytes RPC 206 carries and the counter they land in.
class FakeSendLink : public network::RakSendLink {
 public:
  bool HasClient() override { return true; }
  // The RPC number is stored in the event field, so event reads 206 in this link's records and the
  // client event is found in the bytes.
  bool Rpc(uint8_t id, RakNet::BitStream* s, int32_t, int32_t, int8_t, bool) override {
    sent.push_back({id, {s->GetData(), s->GetData() + s->GetNumberOfBytesUsed()}});
    return true;
  }
  bool IsConnected() override { return true; }
  uint32_t StatisticsAddress() override { return 0; }
  std::vector<SentEvent> sent;
};

TEST_F(NuiFixture, PageMessageGoesOutAsClientEventThreeCountedUnderItsCommand) {
  FakeSendLink link;
  network::RpcSenderDeps sdeps{&link, [] { return 0u; }, [] { return 1u; }};
  network::RpcSender sender(sdeps);
  sender.FlushDeferredSends();  // this thread is the game thread
  // Swapped after mgr_ was built from deps_, so the test relies on the manager reading these deps
  // and not a copy of its own.
  deps_.sendChannel = [&](uint8_t e, RakNet::BitStream* p) { return sender.SendChannelRpc(e, p); };
  Open(5);
  world_.made[0]->onMessage("hi");
  // Handshake state is shared by the whole process, so the test sets it before each Tick and puts
  // it back to false at the end.
  network::HandshakeAccepted.store(false);
  mgr_.Tick();  // refused before the handshake: lost
  world_.made[0]->onMessage("ok");
  network::HandshakeAccepted.store(true);
  mgr_.Tick();
  network::HandshakeAccepted.store(false);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].event, 206);
  // The sender puts the event number 3 before the manager's payload of layer 5, length 2 and the
  // text. "hi" was dropped from the queue by its refused send.
  EXPECT_EQ(link.sent[0].bytes, (std::vector<uint8_t>{3, 5, 2, 0, 'o', 'k'}));
  uint32_t count = 0;
  // Counters are keyed by the RPC number in the high 16 bits and the event in the low 16. The
  // refused send is not counted.
  for (size_t i = 0; i < network::kSendStatEntries; ++i)
    if (sender.Stats()[i].key == ((206u << 16) | 3u)) count = sender.Stats()[i].count;
  EXPECT_EQ(count, 1u);
}

TEST_F(NuiFixture, PendingCloseIsCarriedOutByTheNextTick) {
  Open(7, ui::kNuiCapturesInput);
  // Only marks the layer. The browser goes away inside Tick, not during this call.
  mgr_.RequestClose(7);
  mgr_.RequestClose(2);  // not open: only cleared
  EXPECT_TRUE(mgr_.IsOpen(7));
  mgr_.Tick();
  EXPECT_FALSE(mgr_.IsOpen(7));
  EXPECT_FALSE(mgr_.PendingClose(7));
  EXPECT_FALSE(mgr_.PendingClose(2));
  EXPECT_FALSE(mgr_.AnyCapturesInput());
  // An open clears a request made before it.
  mgr_.RequestClose(7);
  // The open replaces the page, and the earlier request must not close the new one at the next
  // Tick.
  Open(7);
  mgr_.Tick();
  EXPECT_TRUE(mgr_.IsOpen(7));
}

TEST_F(NuiFixture, AClosedPageCannotSpeakForTheLayersNextPage) {
  Open(2);
  // A copy of the callback, as code that still holds it after the close would have.
  auto oldPage = world_.made[0]->onMessage;  // a navigation the runtime still holds
  mgr_.CloseLayer(2);
  oldPage("{\"late\":1}");
  EXPECT_EQ(mgr_.QueuedPageMessages(), 0u);
  Open(2);
  // The layer is open again here, so checking that it is open would not be enough: the callback
  // must be tied to its own opening.
  oldPage("{\"late\":2}");
  EXPECT_EQ(mgr_.QueuedPageMessages(), 0u);
  world_.made[1]->onMessage("{\"new\":1}");
  EXPECT_EQ(mgr_.QueuedPageMessages(), 1u);
}

TEST_F(NuiFixture, LoadscreenCallbackReceivesOnlyItsOwnPagesMessages) {
  std::vector<std::string> got;
  // With a callback given, the page's messages go straight to it and not into the queue for the
  // server.
  ASSERT_TRUE(mgr_.OpenLayer(ui::kLoadscreenLayer, "https://local/", 0, [&](const std::string& m) { got.push_back(m); }));
  const uint32_t mine = mgr_.OpenSerial(ui::kLoadscreenLayer);
  world_.made[0]->onMessage("a");
  Open(ui::kLoadscreenLayer);  // the server replaces the page
  EXPECT_NE(mgr_.OpenSerial(ui::kLoadscreenLayer), mine);
  // Sent by the replaced page: its callback must not run, because the layer now carries another
  // serial.
  world_.made[0]->onMessage("b");
  EXPECT_EQ(got, (std::vector<std::string>{"a"}));
  EXPECT_EQ(mgr_.QueuedPageMessages(), 0u);  // nor does it reach the server's queue
}

}  // namespace
}  // namespace qv::test
