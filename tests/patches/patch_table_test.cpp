/*
 * Holds the production catalogue against the typed copy, first as data and then in operation.
 * After Init the tests compare fields, texts and totals, switch each byte-edit entry on and off
 * over simulated memory, and match the hook slots with the hook rows. The startup tests then run
 * ApplyWanted with default settings and with all keys on. Comparisons go by index, so the two
 * tables must agree in order as well as content.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixes/patches/hook_slots.h"
#include "patches/patches_fixture.h"

namespace qv::test {
namespace {

using fixes::PatchStatus;

class PatchTableTest : public PatchesFixture {};

TEST_F(PatchTableTest, EveryFieldAndTextEqualsTheTypedCopy) {
  patches.Init(0);
  ASSERT_TRUE(patches.Initialised());
  EXPECT_TRUE(log.Has(core::kLogInf, "GtaPatches: table ready (29 fixes, 27 implemented, base 0x00400000)"));

  const auto entries = patches.Entries();
  const auto& fixes = TypedCatalogue();
  const auto& texts = TypedCatalogueTexts();
  // Fatal on purpose: the loop below indexes all three tables with one counter, and a missing row
  // would read past the end.
  ASSERT_EQ(entries.size(), fixes.size());
  ASSERT_EQ(entries.size(), texts.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const fixes::PatchEntry& e = entries[i];
    const TypedFix& f = fixes[i];
    SCOPED_TRACE(f.id);
    EXPECT_STREQ(e.id, f.id);
    EXPECT_EQ(e.category, f.category);
    EXPECT_EQ(e.defaultEnabled, f.defaultOn);
    EXPECT_EQ(e.implemented, f.implemented);
    EXPECT_FALSE(e.applied.load());
    // Implemented entries start as kOff. The others start as kNotImplemented, so their status
    // differs from a fix that is merely switched off.
    EXPECT_EQ(e.status.load(), f.implemented ? PatchStatus::kOff : PatchStatus::kNotImplemented);
    // Install and uninstall must be present together or absent together; a hook with just one of
    // them could not be undone or could not go in.
    EXPECT_EQ(e.install != nullptr, f.hook);
    EXPECT_EQ(e.uninstall != nullptr, f.hook);
    ASSERT_EQ(e.edits.size(), f.edits.size());
    for (size_t k = 0; k < e.edits.size(); ++k) {
      EXPECT_EQ(e.edits[k].address, f.edits[k].address) << k;
      EXPECT_EQ(e.edits[k].expected, f.edits[k].stock) << k;
      EXPECT_EQ(e.edits[k].patched, f.edits[k].fixed) << k;
      EXPECT_FALSE(e.edits[k].applied);
    }
    EXPECT_STREQ(texts[i].id, f.id);
    EXPECT_EQ(e.nameEn, texts[i].texts[0]);
    EXPECT_EQ(e.descEn, texts[i].texts[1]);
    EXPECT_EQ(e.nameCz, texts[i].texts[2]);
    EXPECT_EQ(e.descCz, texts[i].texts[3]);
  }
}

TEST_F(PatchTableTest, CountsAndCategories) {
  patches.Init(0);
  int implemented = 0, defaultOn = 0, byteEdits = 0, hooks = 0, cat[3] = {};
  for (const fixes::PatchEntry& e : patches.Entries()) {
    // Adds the flag as 0 or 1. The totals cross-check each other: 10 byte-edit entries and 17
    // hooks make the 27 implemented ones, and 19 + 4 + 6 categories make 29.
    implemented += e.implemented;
    defaultOn += e.defaultEnabled;
    byteEdits += !e.edits.empty();
    hooks += e.install != nullptr;
    // Must abort before the increment below, because category indexes the three-element array.
    ASSERT_GE(e.category, 0);
    ASSERT_LE(e.category, 2);
    ++cat[e.category];
    // A fix named "Crash..." is grouped with the crash fixes.
    if (std::string(e.nameEn).rfind("Crash", 0) == 0) {
      EXPECT_EQ(e.category, fixes::kPatchCrash) << e.id;
    }
  }
  EXPECT_EQ(patches.Entries().size(), 29u);
  EXPECT_EQ(implemented, 27);
  EXPECT_EQ(defaultOn, 19);
  EXPECT_EQ(byteEdits, 10);
  EXPECT_EQ(hooks, 17);
  EXPECT_EQ(cat[0], 19);
  EXPECT_EQ(cat[1], 4);
  EXPECT_EQ(cat[2], 6);
}

TEST_F(PatchTableTest, EachByteEditEntryWritesTheTypedBytesAndRevertsToStock) {
  patches.Init(0);
  for (const TypedFix& f : TypedCatalogue()) {
    if (f.edits.empty()) continue;
    SCOPED_TRACE(f.id);
    EXPECT_TRUE(patches.SetEnabled(f.id, true));
    for (const TypedEdit& e : f.edits) EXPECT_EQ(At(e), e.fixed);
    EXPECT_EQ(Entry(f.id).status.load(), PatchStatus::kActive);
    // Read while the fix is active: the bytes saved for the revert must equal the stock bytes that
    // were verified.
    for (const fixes::ByteEdit& edit : Entry(f.id).edits) EXPECT_EQ(edit.saved, edit.expected);
    // SetEnabled answers with the resulting state, so false here means the switch-off worked.
    EXPECT_FALSE(patches.SetEnabled(f.id, false));
    for (const TypedEdit& e : f.edits) EXPECT_EQ(At(e), e.stock);
    EXPECT_EQ(Entry(f.id).status.load(), PatchStatus::kOff);
    EXPECT_TRUE(log.Has(core::kLogInf, "GtaPatches: applied '" + std::string(f.id) + "'"));
    EXPECT_TRUE(log.Has(core::kLogInf, "GtaPatches: reverted '" + std::string(f.id) + "'"));
  }
}

TEST_F(PatchTableTest, HookSlotsFollowTheHookEntriesAndEveryOneIsBuilt) {
  std::vector<std::string> hookIds;
  for (const TypedFix& f : TypedCatalogue()) {
    if (f.hook) hookIds.emplace_back(f.id);
  }
  std::vector<std::string> slotIds;
  for (const fixes::HookSlot& s : fixes::HookSlots()) slotIds.emplace_back(s.id);
  // Compares whole lists, so a slot that is missing, surplus, renamed or out of order fails.
  EXPECT_EQ(slotIds, hookIds);

  // Every hook entry's owner has landed: no production slot answers "not built".
  fixes::GtaPatches production(fixes::GtaPatchesDeps{&log, nullptr, nullptr, fixes::HookSlots()});
  // Init alone is enough to fill in the function pointers. They are compared and not called, so no
  // real hook is installed, and the null settings functions are not needed for applying anything.
  production.Init(0);
  for (const fixes::PatchEntry& e : production.Entries()) {
    if (e.install == nullptr) continue;  // byte edits and the unimplemented entries
    SCOPED_TRACE(e.id);
    EXPECT_NE(e.install, &fixes::HookNotBuilt);
    EXPECT_NE(e.uninstall, &fixes::HookNotBuilt);
  }
  EXPECT_FALSE(fixes::HookNotBuilt()) << "a slot whose owner is missing reports the fix as not installed";
}

struct StartupCase {
  const char* name;
  bool everyKeyOn;
};

class PatchStartupTest : public PatchesFixture, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(PatchStartupTest, AppliesExactlyTheWantedEntries) {
  const bool all = GetParam().everyKeyOn;
  if (all) {
    // Sets keys for unimplemented entries too, to show that a stored "on" cannot make them apply.
    // The rig's constructor has already cleared the settings, so these values last until
    // ApplyWanted reads them.
    for (const TypedFix& f : TypedCatalogue()) Settings().values[std::string("patch_") + f.id] = true;
  }
  patches.Init(0);
  patches.ApplyWanted();
  for (const TypedFix& f : TypedCatalogue()) {
    SCOPED_TRACE(f.id);
    // With defaults, weapon_zwrite is wanted and no_framedelay is not; with all keys on both are,
    // while sprint_interior stays out in either run because it is not implemented.
    const bool wanted = f.implemented && (all || f.defaultOn);
    EXPECT_EQ(Entry(f.id).applied.load(), wanted);
    for (const TypedEdit& e : f.edits) EXPECT_EQ(At(e), wanted ? e.fixed : e.stock);
  }
  // Unimplemented entries are never offered to Apply, so they log nothing.
  EXPECT_EQ(log.Count("NOT IMPLEMENTED"), 0);
  // Applying at startup reads settings but must not store them, or defaults would turn into saved
  // user choices.
  EXPECT_TRUE(Settings().writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, PatchStartupTest,
                         ::testing::Values(StartupCase{"defaults", false}, StartupCase{"every_key_on", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PatchConfigKey, IsPatchFollowedByTheId) {
  EXPECT_EQ(fixes::GtaPatches::ConfigKey("heap_corruption"), "patch_heap_corruption");
}

}  // namespace
}  // namespace qv::test
