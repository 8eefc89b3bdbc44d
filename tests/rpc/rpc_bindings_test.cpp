/*
 * Holds the table of RPC bindings to a hand-written copy, then tries the bindings out at two
 * levels. BoundManager binds every group of rows into an RpcManager over the fake access layer and
 * sends raw bytes through DispatchIncoming, so routing, swallowing and logging are seen together.
 * The InlineDecode cases skip the manager and call each decoder directly with kRecording, whose
 * targets write down the calls they get as text. A new, moved or removed binding therefore needs
 * the same edit in ExpectedRows, in the same position.
 */
#include "network/rpc/rpc_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "network/rpc/rpc_inline_handlers.h"
#include "network/rpc/rpc_manager.h"
#include "wire/bitstream.h"
#include "rpc/rpc_fakes.h"
#include "support/log_capture.h"

namespace {

using namespace qv::network;

// The expected side of one BindingRow. Whether a handler is filled in is left out here and checked
// on its own by OwnersThatExistAreBound.
struct Row {
  Binder binder;
  int id;
  int command;  // -1: an RPC slot
  bool swallow;
  const char* owner;
};

constexpr Binder kA = Binder::Actor, kS = Binder::Asset, kP = Binder::Peer, kH = Binder::Hud, kL = Binder::LagComp,
                 kM = Binder::Misc, kC = Binder::Channels;

// Builds the 78 rows in table order: 31 actor, 10 asset, 2 peer, 3 HUD, 2 lag compensation, 26
// misc and 4 dispatcher rows. Order counts because the test compares index by index; the loops are
// split wherever a row with another id or owner interrupts a run, such as 204/1 between commands
// 10 and 11 of id 202.
std::vector<Row> ExpectedRows() {
  std::vector<Row> rows;
  for (int id : {171, 172, 175, 176, 178, 173, 174, 159, 160}) rows.push_back({kA, id, -1, false, "ActorManager"});
  for (int c = 0; c <= 10; ++c) rows.push_back({kA, 202, c, true, "ActorManager"});
  rows.push_back({kA, 204, 1, true, "ActorManager"});
  for (int c = 11; c <= 20; ++c) rows.push_back({kA, 202, c, true, "ActorManager"});

  for (int c : {0, 1, 2}) rows.push_back({kS, 205, c, true, "AssetManager"});
  // Command 5 has a different owner from its neighbours on id 205, so it cannot join the loops
  // around it.
  rows.push_back({kS, 205, 5, true, "TransferManager"});
  for (int c : {6, 8}) rows.push_back({kS, 205, c, true, "AssetManager"});
  for (int id : {164, 153, 44, 32}) rows.push_back({kS, id, -1, false, "AssetManager"});

  rows.push_back({kP, 204, 3, true, "PeerSyncManager"});
  rows.push_back({kP, 204, 4, true, "PeerSyncManager"});
  for (int c : {0, 1, 2}) rows.push_back({kH, 203, c, true, "HudManager"});
  rows.push_back({kL, 139, -1, false, "LagCompClient"});
  rows.push_back({kL, 203, 11, true, "LagCompClient"});

  // The misc rows come in two lists because the slot rows for 201 and 207 stand between them in
  // the table.
  const std::vector<std::pair<int, const char*>> misc = {
      {3, "StateBagManager"}, {4, "StateBagManager"}, {5, "StateBagManager"}, {6, "CombatFeed"}, {7, "DiscordRpc"}};
  for (auto [c, owner] : misc) rows.push_back({kM, 203, c, true, owner});
  rows.push_back({kM, 201, -1, true, "HelloHandler"});
  rows.push_back({kM, 207, -1, true, "HelloHandler"});
  const std::vector<std::pair<int, const char*>> misc2 = {
      {9, "ObjectStreamer"},       {10, "ObjectStreamer"},     {12, "WorldTextureManager"},
      {13, "WorldTextureManager"}, {22, "WorldScreenManager"}, {23, "HandlingManager"},
      {24, "CutsceneManager"},     {26, "ClothesManager"},     {27, "SampDialogPlacement"},
      {14, "NotificationManager"}, {15, "RadioManager"},       {19, "HitSound"},
      {16, "NuiManager"},          {17, "NuiManager"},         {18, "NuiManager"},
      {20, "NuiManager"},          {21, "CaptureManager"},     {8, "PostFX"},
      {25, "ModelPreview"}};
  for (auto [c, owner] : misc2) rows.push_back({kM, 203, c, true, owner});
  // The channel ids also get a slot row each: the slot takes the whole RPC, and the command rows
  // above are looked up behind it by the first payload byte.
  for (int id : {202, 203, 204, 205}) rows.push_back({kC, id, -1, true, "RpcManager"});
  return rows;
}

TEST(RpcBindings, TableMatchesTheRowsInOrder) {
  const auto expected = ExpectedRows();
  const auto table = BindingTable();
  // Fatal on purpose: the loop indexes both lists with the same i, so unequal lengths would read
  // past the shorter one.
  ASSERT_EQ(table.size(), expected.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].binder, expected[i].binder);
    EXPECT_EQ(table[i].rpcId, expected[i].id);
    EXPECT_EQ(table[i].command, expected[i].command);
    EXPECT_EQ(table[i].swallow, expected[i].swallow);
    EXPECT_STREQ(table[i].owner, expected[i].owner);
  }
}

TEST(RpcBindings, NothingBoundTwice) {
  // The key is id plus command, so 202 may appear once as a slot row and once for each of its
  // commands, but 202/5 only once.
  std::set<std::pair<int, int>> seen;
  for (const BindingRow& row : BindingTable())
    EXPECT_TRUE(seen.insert({row.rpcId, row.command}).second) << int(row.rpcId) << "/" << row.command;
}

TEST(RpcBindings, OwnersThatExistAreBound) {
  // The owners built so far must not sit behind no-op rows.
  std::set<std::pair<int, int>> bound = {{203, 0},  {203, 1},  {203, 2},  {203, 6},  {203, 7},  {203, 9},
                                               {203, 10}, {203, 17}, {203, 20}, {203, 21}, {203, 23}, {203, 24},
                                               {203, 25}, {203, 26}, {203, 27}, {205, 0},  {205, 1},  {205, 2},
                                               {205, 5},  {205, 6},  {205, 8},  {164, kSlotRow}, {153, kSlotRow},  {204, 3},  {204, 4},  {203, 11},
                                               {139, kSlotRow}, {32, kSlotRow}, {44, kSlotRow},
                                               {201, kSlotRow}, {207, kSlotRow},
                                               {203, 3},  {203, 4},  {203, 5},  {203, 8},
                                               {203, 14}, {203, 15}, {203, 19}, {203, 12}, {203, 13}, {203, 22},
                                               {203, 16}, {203, 18}};
  // The actor manager's nine observers and all its commands.
  std::set<std::pair<int, int>> actor = {{204, 1}};
  for (int id : {171, 172, 173, 174, 175, 176, 178, 159, 160}) actor.insert({id, kSlotRow});
  for (int c = 0; c <= 20; ++c) actor.insert({202, c});
  bound.insert(actor.begin(), actor.end());
  // The check runs both ways: a listed pair must have a non-null fn, and a pair that is not listed
  // must have a null one.
  for (const BindingRow& row : BindingTable()) {
    // The dispatcher rows are not in the list above, so comparing them would fail without saying
    // anything about the owners.
    if (row.binder == Binder::Channels) continue;
    EXPECT_EQ(row.fn != nullptr, bound.count({row.rpcId, row.command}) == 1) << int(row.rpcId) << "/" << row.command;
  }
}

// A manager with all seven groups bound and the handshake already accepted, so channel messages
// get past the gate and reach their command handlers.
class BoundManager : public ::testing::Test {
 protected:
  void SetUp() override {
    HandshakeAccepted.store(true);
    mgr->BindActorRpcs();
    mgr->BindAssetRpcs();
    mgr->BindPeerRpcs();
    mgr->BindHudRpcs();
    mgr->BindLagCompRpcs();
    mgr->BindMiscRpcs();
    mgr->BindChannelDispatchers();
  }
  // The flag is shared by the whole process; left set, it would open the gate for tests that run
  // later.
  void TearDown() override { HandshakeAccepted.store(false); }
  // Sends one RPC as if it had just arrived. True means it goes on to samp.dll, false means it is
  // withheld.
  bool Dispatch(uint8_t id, std::vector<uint8_t> bytes) {
    RakNet::BitStream s(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    return mgr->DispatchIncoming({id, &s, nullptr});
  }

  // Must stay above mgr: the manager's dependencies reach the fake through
  // FakeRpcAccess::Current(), so the fake has to be built before the manager and destroyed after
  // it.
  qv::test::FakeRpcAccess access;
  qv::test::LogCapture log;
  std::unique_ptr<RpcManager> mgr = std::make_unique<RpcManager>(qv::test::FakeRpcAccess::Deps());
};

TEST_F(BoundManager, EveryUnlistedCommandIsUnknown) {
  // Slot rows are left out, as they have no command byte. That leaves 58 pairs: 21 on channel 0,
  // 28 on channel 1, 3 on channel 2 and 6 on channel 3.
  std::set<std::pair<int, int>> listed;
  for (const BindingRow& row : BindingTable())
    if (row.command != kSlotRow) listed.insert({row.rpcId, row.command});
  for (uint32_t ch = 0; ch < 4; ++ch) {
    for (int cmd = 0; cmd < 256; ++cmd) {
      const bool isListed = listed.count({202 + static_cast<int>(ch), cmd}) == 1;
      EXPECT_EQ(static_cast<bool>(mgr->Command(ch, static_cast<uint8_t>(cmd))), isListed) << ch << "/" << cmd;
      // Only unlisted commands are sent, so no real owner runs on a message that has no payload
      // after the command byte.
      if (!isListed) Dispatch(static_cast<uint8_t>(202 + ch), {static_cast<uint8_t>(cmd)});
    }
  }
  // Four channels of 256 possible bytes make 1024 pairs; less the 58 listed ones, 966 warnings are
  // due, one for each pair.
  EXPECT_EQ(log.Count("unknown command"), 4u * 256u - listed.size());
  EXPECT_EQ(log.Count("unknown command 21 on channel #0"), 1u);
  EXPECT_EQ(log.Count("unknown command 5 on channel #2"), 1u);
  EXPECT_EQ(log.Count("unknown command 7 on channel #3"), 1u);
}

// The result follows the row's swallow flag even when the payload is too short to use: an empty
// 139 is still passed on, while a short 201 is still withheld. Neither may log, so a short message
// from the server cannot fill the log.
TEST_F(BoundManager, NoOpRowsAreQuiet) {
  EXPECT_FALSE(Dispatch(202, {0, 1, 2, 3}));  // actor spawn: known, dropped
  EXPECT_FALSE(Dispatch(203, {3}));           // state set
  EXPECT_FALSE(Dispatch(205, {6}));           // apply
  EXPECT_TRUE(Dispatch(171, {1, 2}));         // observer: samp.dll still gets it
  EXPECT_TRUE(Dispatch(139, {}));  // InitGame observer: a short payload is passed on quietly
  EXPECT_FALSE(Dispatch(201, {1, 1, 0, 0, 0}));  // swallowing: a short ack is dropped quietly
  EXPECT_FALSE(Dispatch(207, {0, 0, 0, 0}));     // and so is a zero challenge
  EXPECT_TRUE(Dispatch(200, {}));  // no slot
  EXPECT_EQ(log.Messages().size(), 0u);
  EXPECT_EQ(mgr->Slot(201).swallow, true);
  EXPECT_EQ(mgr->Slot(171).swallow, false);
}

// ---- the inline decodes

struct Recorded {
  std::vector<std::string> calls;
};
// The targets are lambdas without captures, so they find the current test's recorder through this
// pointer. Note does not check it for null; it must be set before a decoder runs.
Recorded* g_rec = nullptr;
void Note(std::string s) { g_rec->calls.push_back(std::move(s)); }
// Cuts the six-decimal text to four characters, so 0.25 gives "0.25" and 0.1f gives "0.10"
// whatever its rounding error further down.
std::string F(float v) { return std::to_string(v).substr(0, 4); }

// Each target notes its name and arguments as one string, so a single vector comparison covers
// which calls were made, with what values and in what order. The preview target notes the unread
// bits instead, which shows that the decoder hands the stream over untouched: 3 bytes give 24.
const InlineTargets kRecording{
    .hudRemove = [](uint16_t id) { Note("hudRemove " + std::to_string(id)); },
    .hudClear = [] { Note("hudClear"); },
    .hitEvent = [](uint8_t k, uint16_t p, uint32_t a) {
      Note("hit " + std::to_string(k) + " " + std::to_string(p) + " " + std::to_string(a));
    },
    .uiCloseLayer = [](uint8_t l) { Note("close " + std::to_string(l)); },
    .uiCloseAll = [] { Note("closeAll"); },
    .uiRecomputeInput = [] { Note("recompute"); },
    .uiRect = [](uint8_t l, float x, float y, float w, float h) {
      Note("rect " + std::to_string(l) + " " + F(x) + " " + F(y) + " " + F(w) + " " + F(h));
    },
    .capture = [](CaptureOp op) { Note("capture " + std::to_string(static_cast<int>(op))); },
    .previewOpen = [](RakNet::BitStream& s) { Note("preview " + std::to_string(s.GetNumberOfUnreadBits())); },
    .dialogPlacementOff = [] { Note("dialogOff"); },
    .dialogPlacementSet = [](uint8_t a, int32_t x, int32_t y) {
      Note("dialog " + std::to_string(a) + " " + std::to_string(x) + " " + std::to_string(y));
    },
    .transferCancel = [](uint32_t id) { Note("cancel " + std::to_string(id)); },
};

using Decode = void (*)(RakNet::BitStream&, const InlineTargets&);

// Raw payload in, expected notes out; an empty calls list means the decoder must drop the message.
// Many cases sit on a limit: HUD id 255 (FF 00) is forwarded but 256 (00 01) is not, and capture 3
// is forwarded but 4 is not. Others show a value being replaced: hit kind 7 arrives as 0, and a
// rect with zero height becomes 0 0 1 1.
struct DecodeCase {
  const char* name;
  Decode decode;
  std::vector<uint8_t> bytes;
  std::vector<std::string> calls;
};

// The float's bits in little-endian order, as the decoders read them: 0.5f is 0x3F000000 and
// becomes 00 00 00 3F.
std::vector<uint8_t> F32(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
// A complete rect payload of 17 bytes: the layer, then four floats.
std::vector<uint8_t> Rect(uint8_t layer, float x, float y, float w, float h) {
  std::vector<uint8_t> b{layer};
  for (float v : {x, y, w, h}) {
    auto f = F32(v);
    b.insert(b.end(), f.begin(), f.end());
  }
  return b;
}
// NaN compares false with everything, so a range check that only rejects values below or above a
// limit would let it through; infinity passes a check that only asks for a positive size.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// clang-format off
const DecodeCase kDecodeCases[] = {
  {"HudRemoveLast",        &DecodeHudRemove,      {0xFF, 0x00},                 {"hudRemove 255"}},
  {"HudRemovePastEnd",     &DecodeHudRemove,      {0x00, 0x01},                 {}},
  {"HudRemoveShort",       &DecodeHudRemove,      {0x05},                       {}},
  {"HudClear",             &DecodeHudClear,       {},                           {"hudClear"}},
  {"HitEventKindSeven",    &DecodeHitEvent,       {7, 0x34, 0x12, 10, 0, 0, 0, 9}, {"hit 0 4660 10"}},
  {"HitEventNoLastByte",   &DecodeHitEvent,       {2, 0xFF, 0xFF, 1, 0, 0, 0},  {"hit 2 65535 1"}},
  {"HitEventShortAmount",  &DecodeHitEvent,       {1, 0, 0, 1, 0, 0},           {}},
  {"UiCloseLayer",         &DecodeUiClose,        {7},                          {"close 7", "recompute"}},
  {"UiCloseAll",           &DecodeUiClose,        {255},                        {"closeAll", "recompute"}},
  {"UiCloseLayerCount",    &DecodeUiClose,        {8},                          {"recompute"}},
  {"UiCloseNine",          &DecodeUiClose,        {9},                          {"recompute"}},
  {"UiCloseShort",         &DecodeUiClose,        {},                           {}},
  {"UiRectKept",           &DecodeUiRect,         Rect(2, 0.1f, 0.2f, 0.5f, 0.25f), {"rect 2 0.10 0.20 0.50 0.25"}},
  {"UiRectZeroHeight",     &DecodeUiRect,         Rect(3, 0.1f, 0.2f, 0.5f, 0.0f),  {"rect 3 0.00 0.00 1.00 1.00"}},
  {"UiRectNegativeWidth",  &DecodeUiRect,         Rect(0, 0.1f, 0.2f, -1.f, 0.5f),  {"rect 0 0.00 0.00 1.00 1.00"}},
  {"UiRectNaN",            &DecodeUiRect,         Rect(1, kNaN, 0.2f, 0.5f, 0.5f),  {"rect 1 0.00 0.00 1.00 1.00"}},
  {"UiRectInfinite",       &DecodeUiRect,         Rect(1, 0.1f, 0.2f, kInf, 0.5f),  {"rect 1 0.00 0.00 1.00 1.00"}},
  {"UiRectLayerEight",     &DecodeUiRect,         Rect(8, 0.1f, 0.2f, 0.5f, 0.5f),  {}},
  {"UiRectShort",          &DecodeUiRect,         {1, 0, 0, 0},                 {}},
  {"CaptureToggle",        &DecodeCapture,        {3},                          {"capture 3"}},
  {"CaptureFour",          &DecodeCapture,        {4},                          {}},
  {"PreviewWholeStream",   &DecodePreviewOpen,    {1, 2, 3},                    {"preview 24"}},
  {"DialogOff",            &DecodeDialogPosition, {1},                          {"dialogOff"}},
  {"DialogNegativeOffset", &DecodeDialogPosition, {0, 2, 0xF6, 0xFF, 0x05, 0x00}, {"dialog 2 -10 5"}},
  {"DialogAnchorNine",     &DecodeDialogPosition, {0, 9, 0, 0, 0, 0},           {}},
  {"DialogShort",          &DecodeDialogPosition, {2, 8, 0, 0, 0},              {}},
  {"CancelTransfer",       &DecodeTransferCancel, {0x78, 0x56, 0x34, 0x12},     {"cancel 305419896"}},
  {"CancelShort",          &DecodeTransferCancel, {1, 2, 3},                    {}},
};
// clang-format on
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class InlineDecode : public ::testing::TestWithParam<DecodeCase> {};

// The whole list is compared, so an extra call, a missing one or a changed order fails too:
// closing layer 7 must give "close 7" before "recompute".
TEST_P(InlineDecode, ForwardsOnlyCheckedValues) {
  const DecodeCase& c = GetParam();
  Recorded rec;
  g_rec = &rec;
  std::vector<uint8_t> bytes = c.bytes;
  RakNet::BitStream s(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
  c.decode(s, kRecording);
  // rec dies with this test, so the pointer must not outlive it.
  g_rec = nullptr;
  EXPECT_EQ(rec.calls, c.calls);
}

// The case name becomes part of the test name, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rpc, InlineDecode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
