// The ped hit-sphere repair over a simulated world: table checks, sampling,
// measuring on live peds, rebuilding misplaced spheres, and the hook's refusal
// of unusable sphere arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hitspheres/hitspheres_fixture.h"

namespace qv::test {
namespace {

using qv::gta::Fnv1a32;
using qv::gta::GameVector;
using qv::gta::HitColModelEntry;
using qv::gta::PedHitCol;

constexpr int32_t kSkin = 290;

TEST(PedHitColHash, Fnv1aVectors) {
  EXPECT_EQ(Fnv1a32(""), 0x811C9DC5u);
  EXPECT_EQ(Fnv1a32(nullptr), 0x811C9DC5u);
  EXPECT_EQ(Fnv1a32("a"), 0xE40C292Cu);
  EXPECT_EQ(Fnv1a32("foobar"), 0xBF9CF968u);
}

class PedHitColTest : public ::testing::Test, public HitWorld {
 protected:
  // A skin whose head sphere sits level with the chest.
  static Pose LowHead(float dx = 0.f) {
    Pose p = UprightPose(dx);
    // The chest of the stock pose is at 1.3, so this head is only 0.05 m above it instead of the
    // 0.30 m that the repair restores.
    p[hit_sim::kHead].z = 1.35f;
    return p;
  }
  // Registers kSkin: stock reference from the stock pose, then replaced.
  uint32_t ReplacedSkin(const Pose& skin) {
    // The order matters: the capture samples whatever pose the world holds at that moment, so the
    // skin's pose goes in only after the stock one has been recorded. Swapped earlier, the
    // misplaced head would become the reference and no sphere would look wrong.
    const uint32_t info = AddPedModel(kSkin, 0, UprightPose());
    hc_.CaptureStockReference(kSkin);
    hc_.NoteModelReplaced(kSkin, "models\\skin.dff");
    poses_[info] = skin;
    return info;
  }
  HitColModelEntry& Entry() { return *hc_.Entry(0); }

  PedHitCol hc_{deps_};
};

TEST_F(PedHitColTest, TheColumnTableIsCheckedBeforeAnyHook) {
  // Each case spoils one row: bones 55, 300 and -1, then 33 and -1 for the second number, then
  // radii 0.01 and 1.0. Bone 300 sits just below the accepted 301..303, so a plain upper limit
  // would not catch it.
  struct Spoil {
    int row;
    hit_sim::Row value;
  } cases[] = {{0, {55, 1, 0.2f}}, {4, {300, 1, 0.2f}}, {3, {-1, 1, 0.2f}}, {5, {22, 33, 0.1f}},
               {6, {22, -1, 0.1f}}, {7, {41, 1, 0.01f}}, {8, {41, 1, 1.0f}}};
  for (const Spoil& s : cases) {
    hit_sim::Row rows[12];
    std::copy(std::begin(hit_sim::kRows), std::end(hit_sim::kRows), rows);
    rows[s.row] = s.value;
    WriteTable(rows);
    // A rejected table leaves the object disabled, so every case gets a new one; a shared object
    // would keep failing because of the first case.
    PedHitCol hc{deps_};
    EXPECT_FALSE(hc.Init()) << s.row;
    EXPECT_TRUE(hc.Disabled());
  }
  EXPECT_EQ(hooks_, 0);
  EXPECT_EQ(log_.Count("PedHitCol: CPedModelInfo::m_pColNodeInfos does not look like the 1.0 US table"),
            std::size(cases));
  // Bones 201 and 301..303 are allowed.
  hit_sim::Row rows[12];
  std::copy(std::begin(hit_sim::kRows), std::end(hit_sim::kRows), rows);
  rows[3].bone = 201;
  rows[4].bone = 303;
  WriteTable(rows);
  EXPECT_TRUE(hc_.Init());
  EXPECT_TRUE(hc_.Init());
  EXPECT_EQ(hooks_, 1) << "installed once";
  // NodeIndex maps a bone id to its row in the table. The same number indexes the spheres, the
  // anchors and the bits of fixMask, so the head is row 2 and its mask is 1 << 2 = 4.
  EXPECT_EQ(hc_.NodeIndex(qv::gta::kBoneHead), 2);
  EXPECT_EQ(hc_.NodeIndex(qv::gta::kBoneRightFoot), 11);
  EXPECT_EQ(log_.Count("PedHitCol: CPedModelInfo::AnimatePedColModelSkinned hook installed"), 1u);
}

TEST_F(PedHitColTest, SwitchedOffOrUnhookableItStaysOut) {
  enabled_ = false;
  EXPECT_FALSE(hc_.Init());
  EXPECT_FALSE(hc_.Init());
  EXPECT_EQ(hooks_, 0);
  EXPECT_EQ(log_.Count("PedHitCol: skin_hitbox_fix = 0 - ped hitboxes untouched"), 1u);

  enabled_ = true;
  hookWorks_ = false;
  PedHitCol other{deps_};
  EXPECT_FALSE(other.Init());
  EXPECT_TRUE(other.Disabled());
  EXPECT_FALSE(other.Init());
  // hooks_ counts attempts, including failed ones. The first Init of other made the only one; its
  // second returned without trying again.
  EXPECT_EQ(hooks_, 1);
  EXPECT_EQ(log_.Count("PedHitCol: AnimatePedColModelSkinned hook failed"), 1u);
}

TEST_F(PedHitColTest, ResolvingAcceptsPedModelsOnly) {
  AddPedModel(kSkin, 0, UprightPose());
  // 420 gets a complete model of its own, so its refusal can come only from the id. 100 is the
  // reverse: it fails because nothing was registered for it.
  AddPedModel(420, 1, UprightPose());
  uint32_t info = 0, clump = 0;
  EXPECT_TRUE(hc_.ResolvePedModel(kSkin, &info, &clump));
  EXPECT_EQ(info, InfoOf(0));
  EXPECT_EQ(clump, InfoOf(0) + 0x800);
  EXPECT_FALSE(hc_.ResolvePedModel(420, &info, &clump)) << "a vehicle id by range";
  EXPECT_FALSE(hc_.ResolvePedModel(20000, &info, &clump));
  EXPECT_FALSE(hc_.ResolvePedModel(-1, &info, &clump));
  EXPECT_FALSE(hc_.ResolvePedModel(100, &info, &clump)) << "no model info";
}

TEST_F(PedHitColTest, ALowHeadIsRebuiltOnTheChestAndFollowsIt) {
  const uint32_t info = ReplacedSkin(LowHead());
  ASSERT_EQ(hc_.EntryCount(), 1);
  EXPECT_EQ(Entry().referenceSource, qv::gta::kRefStock);
  EXPECT_EQ(log_.Count("PedHitCol: custom ped model 290 installed - skeleton will be measured"), 1u);

  // The hook measures on the first animation and applies the fix at once.
  const uint32_t col = hc_.OnAnimate(info, 0x1234);
  EXPECT_EQ(col, ColOf(info));
  EXPECT_EQ(lastClump_, 0x1234u);
  EXPECT_EQ(Entry().measured, 1);
  EXPECT_EQ(Entry().fixMask, 1u << hit_sim::kHead) << "only the head";
  EXPECT_EQ(Entry().anchor[hit_sim::kHead], hit_sim::kSpine1);
  GameVector head = Centre(info, hit_sim::kHead);
  // The game put this sphere at 1.35. The fix ignores that and adds the stock offset to the
  // anchor: 1.3 + 0.30 = 1.6.
  EXPECT_FLOAT_EQ(head.z, 1.6f);
  EXPECT_EQ(log_.Count("1 of 12 hit spheres are NOT where they belong (HEAD); head rides SPINE1 at +0.30 m up"), 1u);

  // The next frame the body stands elsewhere: the head goes with the chest.
  poses_[info] = LowHead(5.f);
  hc_.OnAnimate(info, 0x1234);
  head = Centre(info, hit_sim::kHead);
  EXPECT_FLOAT_EQ(head.x, 5.f);
  EXPECT_FLOAT_EQ(head.z, 1.6f);
  EXPECT_FLOAT_EQ(Centre(info, 0).z, 1.0f) << "spheres outside the mask are the game's";

  // An anchor that is not finite this frame: the reference position.
  Pose broken = LowHead(5.f);
  broken[hit_sim::kSpine1].x = std::nanf("");
  poses_[info] = broken;
  hc_.OnAnimate(info, 0x1234);
  head = Centre(info, hit_sim::kHead);
  // x is 0, where the stock pose stood, and not 5 like the rest of the body. NaN plus an offset is
  // still NaN, so the live chest cannot be used and the captured centre stands in for this frame.
  EXPECT_FLOAT_EQ(head.x, 0.f);
  EXPECT_FLOAT_EQ(head.z, 1.6f);
}

TEST_F(PedHitColTest, WhenOnlyTheHeadResolvesTheBodyHangsOnIt) {
  // Everything but the head coincides: nothing to hang it on.
  Pose p;
  p.fill({0.f, 0.f, 0.5f});
  p[hit_sim::kHead] = {0.f, 0.f, 0.7f};
  const uint32_t info = ReplacedSkin(p);
  hc_.OnAnimate(info, 1);
  EXPECT_EQ(Entry().fixMask, 0xFFFu & ~(1u << hit_sim::kHead));
  EXPECT_EQ(Entry().anchor[0], hit_sim::kHead) << "the body hangs on the head";
  EXPECT_EQ(log_.Count("11 of 12 hit spheres are NOT where they belong (SPINE, SPINE1, R_UPPER_ARM, "), 1u);
}

TEST_F(PedHitColTest, AllCoincidentIsRetriedEvery250MsThenGivenUp) {
  Pose p;
  p.fill({1.f, 1.f, 1.f});
  const uint32_t info = ReplacedSkin(p);
  GameVector c[12];
  uint16_t mask = 0;
  EXPECT_EQ(hc_.SampleColSpheres(info, 1, c, &mask), qv::gta::kSampleAllCoincide);
  EXPECT_EQ(mask, 0xFFF);
  for (int i = 0; i < 200; ++i) {
    hc_.OnAnimate(info, 1);
    hc_.OnAnimate(info, 1);  // within the same 250 ms: no new attempt
    now_ += 250;
  }
  // The counter ends one past the 60 in the message: the 61st try gives up and sets measured,
  // which stops the rest of the 200 rounds from trying again. With fixReady at 0 there is no fix
  // to apply.
  EXPECT_EQ(Entry().attempts, 61u);
  EXPECT_EQ(Entry().measured, 1);
  EXPECT_EQ(Entry().fixReady, 0);
  EXPECT_EQ(log_.Count("PedHitCol: gave up measuring ped model 290 on a live ped after 60 attempts"), 1u);
}

TEST_F(PedHitColTest, TheSameDffKeepsItsMeasurementANewOneStartsOver) {
  const uint32_t info = ReplacedSkin(UprightPose());
  hc_.OnAnimate(info, 1);
  ASSERT_EQ(Entry().measured, 1);
  EXPECT_EQ(log_.Count("custom ped model 290 - skeleton complete"), 1u);
  hc_.NoteModelReplaced(kSkin, "models\\skin.dff");
  EXPECT_EQ(Entry().measured, 1);
  hc_.NoteModelReplaced(kSkin, "models\\skin2.dff");
  // Forgetting the result makes the next animation measure the new skeleton; if kept, it would
  // place spheres by the previous skin's mask.
  EXPECT_EQ(Entry().measured, 0);
  EXPECT_EQ(Entry().dffHash, Fnv1a32("models\\skin2.dff"));
  EXPECT_EQ(log_.Count("custom ped model 290 installed"), 2u);
}

TEST_F(PedHitColTest, TheTrackingTableHolds32Models) {
  for (int i = 0; i < 33; ++i) {
    AddPedModel(10 + i, i, UprightPose());
    hc_.CaptureStockReference(10 + i);
  }
  // The loop offers 33 models. The last, id 42, is turned away and the 32 before it keep their
  // slots.
  EXPECT_EQ(hc_.EntryCount(), 32);
  EXPECT_EQ(log_.Count("PedHitCol: tracking table full - this skin keeps the stock hitbox behaviour"), 1u);
}

TEST_F(PedHitColTest, ThreeLayoutFailuresDisableTheRepair) {
  const uint32_t info = AddPedModel(kSkin, 0, UprightPose());
  ASSERT_TRUE(hc_.Init());
  radius_[4] = 0.5f;  // not the table's radius
  GameVector c[12];
  uint16_t mask = 0;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(hc_.SampleColSpheres(info, 1, c, &mask), qv::gta::kSampleFailed);
  EXPECT_FALSE(hc_.Disabled());
  EXPECT_EQ(hc_.SampleColSpheres(info, 1, c, &mask), qv::gta::kSampleFailed);
  EXPECT_TRUE(hc_.Disabled());
  EXPECT_FALSE(hc_.Init());
  EXPECT_EQ(log_.Count("PedHitCol: the ped hit col model does not match the 1.0 US layout"), 1u);
  // Once the layout matched, failures no longer count.
  PedHitCol confirmed{deps_};
  ASSERT_TRUE(confirmed.Init());
  radius_[4] = hit_sim::kRows[4].radius;
  ASSERT_EQ(confirmed.SampleColSpheres(info, 1, c, &mask), qv::gta::kSampleUsable);
  poses_.erase(info);  // the game returns nothing
  // Five failures are more than the three that disabled hc_, but one usable sample came first, so
  // an empty answer now speaks against this ped and not against the layout.
  for (int i = 0; i < 5; ++i) confirmed.SampleColSpheres(info, 1, c, &mask);
  EXPECT_FALSE(confirmed.Disabled());
}

TEST_F(PedHitColTest, AnUnusableSphereArrayIsRefusedWithoutAGameCall) {
  const uint32_t info = AddPedModel(kSkin, 0, UprightPose());
  world_.Memory().PokeValue<uint32_t>(DataOf(info) + 8, 0x8000);  // below 0x10000
  // The steps trace a 3000 ms limit on repeating the line. Refusals at 0, 2999, 3000, 3100 and
  // 6100 ms log at 0, 3000 and 6100, because time counts from the last line written and not from
  // the last refusal.
  const struct {
    uint32_t advance;
    size_t lines;
  } steps[] = {{0, 1}, {2999, 1}, {1, 2}, {100, 2}, {3000, 3}};
  for (const auto& s : steps) {
    now_ += s.advance;
    EXPECT_EQ(hc_.OnAnimate(info, 1), 0u);
    EXPECT_EQ(log_.Count("PedHitCol: refused to animate the hit col of model info"), s.lines) << now_;
  }
  // The routine writes its results through the sphere pointer, so a bad one has to be caught
  // before the call.
  EXPECT_EQ(animate_.CallCount(), 0u);
  // No hit col model at all is fine; an unreadable last byte is not.
  world_.Memory().PokeValue<uint32_t>(info + 0x34, 0);
  EXPECT_EQ(hc_.OnAnimate(info, 1), ColOf(info));
  EXPECT_EQ(animate_.CallCount(), 1u);
  world_.Memory().PokeValue<uint32_t>(info + 0x34, ColOf(info));
  // Twelve spheres of 20 bytes take 0xF0 bytes, so the last byte is at 0x0B00000F. The first
  // eleven fit below 0x0B000000, so checking only the start of the array would let it through.
  world_.Memory().PokeValue<uint32_t>(DataOf(info) + 8, 0x0AFFFF20);  // the array runs off the mapping
  hc_.OnAnimate(info, 1);
  EXPECT_EQ(animate_.CallCount(), 1u);
}

TEST_F(PedHitColTest, TheTickMeasuresOnLivePedsAtItsCadence) {
  const uint32_t info = ReplacedSkin(LowHead());
  const uint32_t ped = world_.AddPed(3, 0, 0, 0, 0.f, static_cast<uint16_t>(kSkin)).address;
  // A clump value used nowhere else in this test: finding it in lastClump_ at the end shows that
  // the tick measured on this ped.
  world_.Memory().PokeValue<uint32_t>(ped + 0x18, 0x4444);
  // Nobody wears the skin yet: passes at 2000 ms three times, then every 8000 ms.
  std::vector<uint32_t> passes;
  const uint32_t start = now_;
  for (uint32_t t = 0; t <= 30000; t += 100) {
    now_ = start + t;
    // Tick looks up the player only when it does a pass, so a rise in this count marks the time of
    // one.
    const size_t before = findPlayer_.CallCount();
    hc_.Tick();
    if (findPlayer_.CallCount() != before) passes.push_back(t);
  }
  const std::vector<uint32_t> expected = {0, 2000, 4000, 6000, 14000, 22000, 30000};
  EXPECT_EQ(passes, expected);
  // A remote player wears it: the next pass measures, the one after comes 500 ms later.
  remote_[7] = ped;
  passes.clear();
  for (uint32_t t = 30100; t <= 40000; t += 100) {
    now_ = start + t;
    const size_t before = findPlayer_.CallCount();
    hc_.Tick();
    if (findPlayer_.CallCount() != before) passes.push_back(t);
  }
  ASSERT_GE(passes.size(), 1u);
  // The last pass was at 30000 and the wait is still 8000, so a wearer appearing after it is
  // noticed at 38000 and no sooner.
  EXPECT_EQ(passes[0], 38000u);
  EXPECT_EQ(Entry().measured, 1);
  EXPECT_EQ(lastClump_, 0x4444u);
  EXPECT_EQ(Entry().fixReady, 1);
  (void)info;
}

}  // namespace
}  // namespace qv::test
