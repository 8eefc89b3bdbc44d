// Dynamic rasters, texture dictionaries and the texture-name dumps over the
// simulated game, with RenderWare's routines as recording fakes.
#include <gtest/gtest.h>

#include "assets/rw/dynamic_raster.h"
#include "assets/rw/rw_routines.h"
#include "assets/rw/texture_access.h"
#include "worldtex/raster_rig.h"

namespace qv::test::rwsim {
namespace {

namespace rw = assets::rw;
namespace R = assets::rw::routines;

// gtest builds a new fixture object for each test, so these fakes and their call records are
// constructed afresh every time.
class RasterTest : public RasterRig {
 protected:
  FakeGameRoutine<decltype(R::kRwRasterCreate)> create_{R::kRwRasterCreate};
  FakeGameRoutine<decltype(R::kRwRasterDestroy)> destroy_{R::kRwRasterDestroy};
  FakeGameRoutine<decltype(R::kRwRasterLock)> lock_{R::kRwRasterLock};
  FakeGameRoutine<decltype(R::kRwRasterUnlock)> unlock_{R::kRwRasterUnlock};
};

TEST_F(RasterTest, SizesOutsideTheBoundsAreRefusedWithoutACallOrALine) {
  // Each pair breaks one bound and keeps the other side legal: zero or negative, and 4097, one
  // past the 4096 that the next test accepts.
  for (auto [w, h] : {std::pair{0, 100}, {4097, 1}, {1, 0}, {100, 4097}, {-5, 10}}) {
    EXPECT_EQ(rw::CreateDynamicRaster(w, h), 0u) << w << "x" << h;
  }
  EXPECT_EQ(create_.CallCount(), 0u);
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(RasterTest, LargestSizeIsAttemptedAs888First) {
  // The fake raster has the asked size and the rig's default depth of 32, because the code
  // compares the returned raster with the request before handing it out.
  const uint32_t r = Raster(4096, 4096);
  create_.Returns(r);
  EXPECT_EQ(rw::CreateDynamicRaster(4096, 4096), r);
  ASSERT_EQ(create_.CallCount(), 1u);
  // The arguments are width, height, depth and format flags; 0x604 is the first attempt, and 0x504
  // in the next test is the second.
  EXPECT_EQ(create_.Calls()[0], std::make_tuple(4096, 4096, 32, 0x604));
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(RasterTest, Refused888FallsBackTo8888WithAWarning) {
  const uint32_t r = Raster(256, 128);
  // The first call answers null and the second a raster that matches the request, so exactly two
  // calls are expected and only the flags need checking on the second.
  create_.ReturnsInOrder({0u, r});
  EXPECT_EQ(rw::CreateDynamicRaster(256, 128), r);
  ASSERT_EQ(create_.CallCount(), 2u);
  EXPECT_EQ(std::get<3>(create_.Calls()[1]), 0x504);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: raster 888 refused - fell back to 8888 (page alpha will blend)"), 1u);
}

TEST_F(RasterTest, BothFormatsRefusedGivesNullAndTheVideoMemoryLine) {
  create_.Returns(0u);
  EXPECT_EQ(rw::CreateDynamicRaster(64, 64), 0u);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: RwRasterCreate 64x64 FAILED (out of video memory?)"), 1u);
}

TEST_F(RasterTest, LayoutMismatchDestroysTheRaster) {
  // Width and height match and only the depth differs, 24 against 32, so the depth check alone
  // must reject it. The caller receives 0 and so has no handle to free, which is why the raster
  // has to be destroyed inside the call.
  const uint32_t r = Raster(256, 128, 24);
  create_.Returns(r);
  EXPECT_EQ(rw::CreateDynamicRaster(256, 128), 0u);
  ASSERT_EQ(destroy_.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(destroy_.Calls()[0]), r);
  EXPECT_EQ(log_.Count("RwRasterCreate returned 256x128x24, asked 256x128x32 - RwRaster layout mismatch"), 1u);
}

TEST_F(RasterTest, UnreadableRasterIsAFault) {
  // The value is not null, so it passes for a successful create; the fault comes from reading the
  // raster's fields at an unreadable address, and it must end as a 0 result and a log line.
  create_.Returns(0x0BAD0000u);
  EXPECT_EQ(rw::CreateDynamicRaster(64, 64), 0u);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: CreateDynamicRaster faulted"), 1u);
}

TEST_F(RasterTest, LockedStrideMustFitTheWidth) {
  const int32_t w = 256;
  struct Case {
    int32_t stride;
    bool ok;
  };
  // At width 256 a row needs 256 * 4 = 1024 bytes, and up to 4096 bytes of padding are accepted.
  // So 1024 and 5120 pass, while 5121, 1023 and 0 are refused.
  for (const Case c : {Case{w * 4, true}, Case{w * 4 + 4096, true}, Case{w * 4 + 4097, false}, Case{w * 4 - 1, false},
                       Case{0, false}}) {
    const uint32_t r = Raster(w, 64);
    mem_.PokeValue<int32_t>(r + kRasStride, c.stride);
    lock_.Returns(0x0C000000u);
    // The fake counts calls over the whole loop, so each case compares against the count taken
    // just before it.
    const size_t unlocksBefore = unlock_.CallCount();
    // The -1 marks the output as untouched: a refused lock must not write the bad stride to the
    // caller.
    int32_t stride = -1;
    const uint32_t pixels = rw::LockRaster(r, &stride);
    EXPECT_EQ(pixels != 0, c.ok) << c.stride;
    EXPECT_EQ(stride, c.ok ? c.stride : -1);
    EXPECT_EQ(unlock_.CallCount() - unlocksBefore, c.ok ? 0u : 1u) << "a refused lock is undone";
  }
  EXPECT_EQ(log_.Count("implausible for width 256 - aborting upload"), 3u);
  EXPECT_EQ(std::get<2>(lock_.Calls()[0]), 1) << "locked for writing";
}

TEST_F(RasterTest, LockFailuresAndNullArguments) {
  int32_t stride = 0;
  EXPECT_EQ(rw::LockRaster(0, &stride), 0u);
  EXPECT_EQ(rw::LockRaster(Raster(8, 8), nullptr), 0u);
  EXPECT_EQ(lock_.CallCount(), 0u);
  // From here the arguments are good and the routine itself fails, unlike the two calls above,
  // which return before reaching it.
  lock_.Returns(0u);
  EXPECT_EQ(rw::LockRaster(Raster(8, 8), &stride), 0u);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: RwRasterLock returned null"), 1u);
  rw::UnlockRaster(0);
  rw::DestroyRaster(0);
  // The zero also covers the failed lock above: a lock that returned null has nothing to undo, so
  // no unlock may follow it.
  EXPECT_EQ(unlock_.CallCount() + destroy_.CallCount(), 0u);
}

// The two queries stand in for the D3D level description and ignore the texture handle. The fourth
// field is the pool, where 1 is logged as MANAGED and 0 as DEFAULT.
bool ManagedTexture(uint32_t, rw::RasterTextureDesc* d) {
  *d = {512, 256, 21, 1, 1};
  return true;
}
bool DefaultTexture(uint32_t, rw::RasterTextureDesc* d) {
  *d = {512, 256, 22, 0, 1};
  return true;
}

TEST_F(RasterTest, DescriptionLineNamesThePool) {
  const uint32_t r = Raster(512, 256);
  mem_.PokeValue<int32_t>(r + kRasStride, 2048);
  mem_.PokeValue<uint8_t>(r + kRasFormat, 0x05);
  rw::LogRasterD3DInfo(r);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: raster has no D3D texture at +0x34 (extension offset wrong?)"), 1u);
  // Any non-zero value will do as the texture. No query is bound yet, so the description fails and
  // gives the second warning.
  mem_.PokeValue<uint32_t>(r + kRasTexture, 0x12345678);
  rw::LogRasterD3DInfo(r);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: GetLevelDesc failed on raster texture"), 1u);
  rw::BindRasterTextureQuery(&ManagedTexture);
  rw::LogRasterD3DInfo(r);
  rw::BindRasterTextureQuery(&DefaultTexture);
  rw::LogRasterD3DInfo(r);
  // The binding is made through a free function and not held by the fixture, so it is cleared here
  // to keep it from reaching later tests.
  rw::BindRasterTextureQuery(nullptr);
  EXPECT_EQ(log_.Count("[INF]RenderWare: world-screen raster 512x256 stride=2048 rwFormat=0x05 -> D3D 512x256 fmt=21 "
                       "pool=MANAGED levels=1"),
            1u);
  EXPECT_EQ(log_.Count("fmt=22 pool=DEFAULT (device-loss sensitive!) levels=1"), 1u);
  rw::LogRasterD3DInfo(0x0BAD0000);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: LogRasterD3DInfo faulted"), 1u);
}

class TextureTest : public RasterRig {};

TEST_F(TextureTest, ModelDictionaryAndNamedTextures) {
  const uint32_t a = Texture("Screen_A", 0x111), b = Texture("screen_b"),
                 longName = Texture(std::string(32, 'x'));  // fills the field, no terminator
  const uint32_t dict = Dict({a, b, longName});
  ModelWithTxd(1234, dict);
  EXPECT_EQ(rw::GetModelTxd(1234), dict);
  EXPECT_EQ(rw::GetModelTxd(20000), 0u);
  EXPECT_EQ(rw::GetModelTxd(1235), 0u) << "no model info";
  EXPECT_EQ(rw::FindTexture(dict, "SCREEN_B"), b) << "names compare without case";
  EXPECT_EQ(rw::FindTexture(dict, std::string(32, 'x') + "tail"), longName) << "on 32 characters";
  // A prefix of both screen names must not match; the whole name is compared, up to the 32
  // characters.
  EXPECT_EQ(rw::FindTexture(dict, "screen"), 0u);
  EXPECT_EQ(rw::FindTexture(0, "screen_a"), 0u);
  EXPECT_EQ(rw::FindTexture(dict, ""), 0u);
  EXPECT_EQ(rw::FirstTexture(dict), a);
  EXPECT_EQ(rw::FirstTexture(Dict({})), 0u);
  EXPECT_EQ(rw::GetTextureRaster(a), 0x111u);
  EXPECT_TRUE(rw::SetTextureRaster(a, 0x222));
  EXPECT_EQ(rw::GetTextureRaster(a), 0x222u);
  EXPECT_FALSE(rw::SetTextureRaster(0, 0x222));
  EXPECT_FALSE(rw::SetTextureRaster(a, 0));
  EXPECT_FALSE(rw::SetTextureRaster(0x0BAD0000, 0x222)) << "a fault";
}

TEST_F(TextureTest, ACorruptListIsNotFollowedOutOfBounds) {
  const uint32_t t = Texture("a");
  const uint32_t dict = Dict({t});
  // The texture itself stays readable, so the search compares "a" first and faults only when it
  // steps on to the next link. The dump likewise returns 0, even though it could read the first
  // entry.
  mem_.PokeValue<uint32_t>(t + kTexLink, 0x0BAD0000);  // next link unreadable
  EXPECT_EQ(rw::FindTexture(dict, "zzz"), 0u);
  EXPECT_EQ(rw::DumpTxdDict(dict, "X"), 0);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: DumpTxdDict faulted"), 1u);
}

TEST_F(TextureTest, DumpsAreCapped) {
  std::vector<uint32_t> many;
  // 515 textures take indices 0 to 514; the cap of 512 makes 511 the last one logged.
  for (int i = 0; i < 515; ++i) many.push_back(Texture("t" + std::to_string(i)));
  const uint32_t dict = Dict(many);
  EXPECT_EQ(rw::DumpTxdDict(dict, "BIG"), 512);
  EXPECT_EQ(log_.Count("[INF]RenderWare: BIG tex[511] = 't511'"), 1u);
  EXPECT_EQ(log_.Count("BIG tex[512]"), 0u);
  EXPECT_EQ(rw::DumpTxdDict(0, "BIG"), 0);

  ModelWithTxd(700, Dict({Texture("wall")}));
  EXPECT_EQ(rw::DumpModelTxd(700), 1);
  EXPECT_EQ(log_.Count("[INF]RenderWare: TXD[700] tex[0] = 'wall'"), 1u);
  EXPECT_EQ(log_.Count("[INF]RenderWare: model 700 TXD has 1 texture(s)"), 1u);
  EXPECT_EQ(rw::DumpModelTxd(701), 0);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: DumpModelTxd - model TXD not loaded"), 1u);
}

// The dump reads the model table a page at a time; holes in the table must
// leave out exactly the models whose own entry cannot be read.
TEST_F(TextureTest, WorldObjectDumpSkipsOnlyUnreadableTableEntries) {
  constexpr uint32_t kTable = 0xA9B0C8;
  const uint32_t dict = Dict({Texture("w")});
  for (uint32_t id : {900u, 1500u, 2500u, 3000u, 3001u, 3002u}) ModelWithTxd(id, dict);
  // Entries are 4 bytes, so that of 1500 lies at 0xA9B0C8 + 0x1770 = 0xA9C838, on page 0xA9C000.
  // That page holds entries 974 to 1997, so 900 and 2500 stay readable on either side.
  const uint32_t holePage = (kTable + 4 * 1500) & ~0xFFFu;
  mem_.Unmap(holePage, 0x1000);        // a whole page of the table gone: 1500 with it
  // Entries 2500 and 3000 to 3002 share the next page. Losing 3001 there shows that a failed page
  // read must fall back to single entries and not drop its neighbours.
  mem_.Unmap(kTable + 4 * 3001, 4);    // one entry gone on an otherwise readable page
  EXPECT_EQ(rw::DumpStreamedWorldObjectTextures(), 4);
  for (uint32_t id : {900u, 2500u, 3000u, 3002u})
    EXPECT_EQ(log_.Count("RenderWare: obj[" + std::to_string(id) + "] tex[0] = 'w'"), 1u) << id;
  for (uint32_t id : {1500u, 3001u}) EXPECT_EQ(log_.Count("obj[" + std::to_string(id) + "]"), 0u) << id;
}

TEST_F(TextureTest, WorldObjectDumpListsUpToEightNamesPerModelAnd120Models) {
  std::vector<uint32_t> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Texture("n" + std::to_string(i)));
  const uint32_t shared = Dict(ten);
  // Ids 615 to 739 make 125 models, so the cap of 120 ends at 734 and 735 is the first left out.
  // They share one dictionary, yet its textures count again for each model: 120 * 8 = 960.
  for (uint32_t id = 615; id < 615 + 125; ++id) ModelWithTxd(id, shared);
  EXPECT_EQ(rw::DumpStreamedWorldObjectTextures(), 120);
  EXPECT_EQ(log_.Count("RenderWare: obj[615] tex[7] = 'n7'"), 1u);
  EXPECT_EQ(log_.Count("RenderWare: obj[615] tex[8]"), 0u);
  EXPECT_EQ(log_.Count("RenderWare: obj[735]"), 0u);
  EXPECT_EQ(log_.Count("[INF]RenderWare: dumped 120 world-object model(s), 960 texture(s) (capped) - retex with "
                       "/retex <model> <tex>"),
            1u);
}

}  // namespace
}  // namespace qv::test::rwsim
