/*
 * Drives the patch catalogue through a table of cases, one action per case, each on a newly built
 * rig. A case first bends the simulated game, the hook answers or the entry's state, then acts,
 * and the shared test body compares the return value, status, applied flag, code writes and log
 * output. The arrange step runs after Init and its log lines and writes are excluded from the
 * comparison. Follow-up checks run last and may act on the entry again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "patches/patches_fixture.h"

namespace qv::test {
namespace {

using core::kLogErr;
using core::kLogInf;
using core::kLogWrn;
using fixes::PatchStatus;

// Longest log text the sink is expected to receive. The "looks already patched" line for
// heap_corruption is 228 characters in full, so the test compares its first 224 and the final
// "atch" is missing from the logged text.
constexpr size_t kLineCut = 224;

using StateFixture = PatchesRig;

// One row of the table. A null arrange or after is skipped, and level counts only when line is not
// empty, because a silent action has no log line to compare it with.
struct StateCase {
  const char* name;
  const char* id;                                  // the entry the case looks at
  std::function<void(StateFixture&)> arrange;      // after Init, before the action
  std::function<bool(StateFixture&)> act;
  // For SetEnabled this is the on/off state it reports, not success: a switch-off whose revert
  // fails answers true. Revert called directly also answers true when there was nothing to undo.
  bool result;
  PatchStatus status;
  // Separate from status, since a failed revert must leave this true while status reads
  // kRevertFailed; the bytes or the hook are still in place.
  bool applied;
  // Hook cases expect 0 here because the scripted install and uninstall functions only count calls
  // and touch no simulated memory.
  int codeWrites;                                  // during the action; -1: not counted
  core::LogLevel level;
  std::string line;                                // the one line the action logs (cut at 224); empty: none
  // Runs after the log has been compared, so a second action in here may log without failing the
  // one-line check.
  std::function<void(StateFixture&)> after = nullptr;  // further checks
};

// Both helpers go through SetEnabled, which also records the user's choice in the settings. Cases
// that call Apply or Revert directly exercise the entry itself.
bool On(StateFixture& f, const char* id) { return f.patches.SetEnabled(id, true); }
bool Off(StateFixture& f, const char* id) { return f.patches.SetEnabled(id, false); }

std::vector<uint8_t> Bytes(StateFixture& f, uint32_t a, size_t n) { return f.sim.Peek(a, n); }

const std::vector<StateCase>& Cases() {
  // A local static, so the table exists whenever the suite registration or a test body first asks
  // for it. Bytes that cannot be read count as a verify failure with an empty found list, and the
  // log then prints a placeholder in their position.
  static const std::vector<StateCase> kCases = {
      {"second_of_three_edits_differs", "weapon_zwrite",
       [](StateFixture& f) { f.sim.Poke(0x58EAB7, {0xFF, 0x51, 0x21}); },
       [](StateFixture& f) { return On(f, "weapon_zwrite"); }, false, PatchStatus::kVerifyFailed, false, 0, kLogWrn,
       "GtaPatches: 'weapon_zwrite' verify FAILED at 0x0058EAB7 - not applied. expect [FF 51 20 ] but found [FF 51 21 ]",
       [](StateFixture& f) {
         // The found bytes belong to the edit that failed, here the second, not to the first edit
         // of the entry. Together with the expected 0 writes this shows that all sites are
         // verified before the first one is changed; otherwise 0x58E210 would already be patched.
         EXPECT_EQ(f.patches.FoundBytes(f.Entry("weapon_zwrite")), (std::vector<uint8_t>{0xFF, 0x51, 0x21}));
       }},
      {"first_byte_differs", "mirrors_crash", [](StateFixture& f) { f.sim.Poke(0x7271CB, {0x84}); },
       [](StateFixture& f) { return On(f, "mirrors_crash"); }, false, PatchStatus::kVerifyFailed, false, 0, kLogWrn,
       "GtaPatches: 'mirrors_crash' verify FAILED at 0x007271CB - not applied. expect [83 C4 04 85 C0 74 50 ] but "
       "found [84 C4 04 85 C0 74 50 ]"},
      {"middle_byte_differs", "mirrors_crash", [](StateFixture& f) { f.sim.Poke(0x7271CE, {0x86}); },
       [](StateFixture& f) { return On(f, "mirrors_crash"); }, false, PatchStatus::kVerifyFailed, false, 0, kLogWrn,
       "GtaPatches: 'mirrors_crash' verify FAILED at 0x007271CB - not applied. expect [83 C4 04 85 C0 74 50 ] but "
       "found [83 C4 04 86 C0 74 50 ]"},
      {"third_write_fails", "weapon_zwrite", [](StateFixture& f) { f.sim.FailNthCodeWrite(3); },
       [](StateFixture& f) { return On(f, "weapon_zwrite"); }, false, PatchStatus::kWriteFailed, false, -1, kLogErr,
       "GtaPatches: 'weapon_zwrite' write failed - rolled back",
       [](StateFixture& f) {
         // Two sites were already written when the third write failed, so the rollback has to
         // restore them. All three must read FF 51 20 again and no edit may keep its applied flag,
         // or a later switch-off would act on a site that holds stock bytes.
         for (uint32_t a : {0x58E210u, 0x58EAB7u, 0x58EAE1u}) EXPECT_EQ(Bytes(f, a, 3), (std::vector<uint8_t>{0xFF, 0x51, 0x20}));
         for (const fixes::ByteEdit& e : f.Entry("weapon_zwrite").edits) EXPECT_FALSE(e.applied);
       }},
      {"site_holds_the_replacement", "heap_corruption",
       [](StateFixture& f) { f.sim.Poke(0x5C25D3, {0x0F, 0x1F, 0x44, 0x00, 0x00}); },
       [](StateFixture& f) { return On(f, "heap_corruption"); }, false, PatchStatus::kFoundPatched, false, 0, kLogInf,
       "GtaPatches: 'heap_corruption' at 0x005C25D3 looks already patched - found [0F 1F 44 00 00 ], the UNPATCHED "
       "form is [E8 F8 76 EE FF ]. Skipping. If the behaviour this fixes still happens, doubt this line before "
       "doubting the patch",
       [](StateFixture& f) {
         // An entry found already patched is not owned by the catalogue, so switching it off must
         // not write the stock bytes over it. The write count is taken again because the switch-on
         // has already been measured.
         const uint64_t writes = f.sim.CodeWriteCount();
         EXPECT_FALSE(Off(f, "heap_corruption"));
         EXPECT_EQ(f.sim.CodeWriteCount(), writes);
         EXPECT_EQ(Bytes(f, 0x5C25D3, 5), (std::vector<uint8_t>{0x0F, 0x1F, 0x44, 0x00, 0x00}));
       }},
      {"site_holds_0x90s", "bg_audio_deadlock", [](StateFixture& f) { f.sim.Poke(0x4F15E1, {0x90, 0x90, 0x90, 0x90, 0x90}); },
       [](StateFixture& f) { return On(f, "bg_audio_deadlock"); }, false, PatchStatus::kFoundPatched, false, 0, kLogInf,
       "GtaPatches: 'bg_audio_deadlock' at 0x004F15E1 looks already patched - found [90 90 90 90 90 ], the UNPATCHED "
       "form is [E8 7A 4A 25 00 ]. Skipping. If the behaviour this fixes still happens, doubt this line before "
       "doubting the patch",
       [](StateFixture& f) {
         // Five 0x90 bytes differ from this entry's own replacement, 33 C0 40 90 90, and still
         // count as already patched. Recognition therefore covers more than an exact match, and
         // such a site is left alone on switch-off too.
         const uint64_t writes = f.sim.CodeWriteCount();
         EXPECT_FALSE(Off(f, "bg_audio_deadlock"));
         EXPECT_EQ(f.sim.CodeWriteCount(), writes);
       }},
      {"unreadable_site", "bindable_num5", [](StateFixture& f) { f.sim.InjectFault(0x57DC55, 2); },
       [](StateFixture& f) { return On(f, "bindable_num5"); }, false, PatchStatus::kVerifyFailed, false, 0, kLogWrn,
       "GtaPatches: 'bindable_num5' verify FAILED at 0x0057DC55 - not applied. expect [74 5E ] but found [<unreadable>]",
       [](StateFixture& f) { EXPECT_TRUE(f.patches.FoundBytes(f.Entry("bindable_num5")).empty()); }},
      {"already_applied", "heap_corruption", [](StateFixture& f) { ASSERT_TRUE(On(f, "heap_corruption")); },
       [](StateFixture& f) { return f.patches.Apply(f.Entry("heap_corruption")); }, true, PatchStatus::kActive, true, 0,
       kLogInf, ""},
      {"second_init", "heap_corruption", nullptr,
       [](StateFixture& f) {
         // The address is kept across the second Init to prove that the table is not rebuilt; a
         // rebuild would leave dangling any entry reference a caller holds.
         fixes::PatchEntry* first = &f.Entry("heap_corruption");
         f.patches.Init(0x12340000);
         EXPECT_EQ(&f.Entry("heap_corruption"), first);
         // Init(0) settled on 0x400000, and the different base passed the second time must be
         // ignored, since the edits and hooks already rely on the first.
         EXPECT_EQ(f.patches.ModuleBase(), 0x400000u);
         return f.patches.Initialised();
       },
       true, PatchStatus::kOff, false, 0, kLogInf, ""},
      {"unknown_id", "heap_corruption", nullptr, [](StateFixture& f) { return On(f, "no_such_fix"); }, false,
       PatchStatus::kOff, false, 0, kLogInf, "",
       [](StateFixture&) { EXPECT_TRUE(Settings().writes.empty()); }},
      {"sprint_interior_on", "sprint_interior", nullptr, [](StateFixture& f) { return On(f, "sprint_interior"); }, true,
       PatchStatus::kNotImplemented, false, 0, kLogInf, "",
       [](StateFixture&) {
         // The choice is stored even though the entry has nothing to apply, and SetEnabled answers
         // true while applied stays false.
         ASSERT_EQ(Settings().writes.size(), 1u);
         EXPECT_EQ(Settings().writes[0], (std::pair<std::string, std::string>{"patch_sprint_interior", "1"}));
       }},
      {"foreign_rewrite_then_revert", "heap_corruption",
       [](StateFixture& f) {
         ASSERT_TRUE(On(f, "heap_corruption"));
         // Something else overwrites the site after the fix went in. The bytes are now neither
         // stock nor ours, so a revert has to refuse with 0 writes; putting stock bytes back would
         // destroy the newer code.
         f.sim.Poke(0x5C25D3, {0xE9, 0x11, 0x22, 0x33, 0x44});
       },
       [](StateFixture& f) { return Off(f, "heap_corruption"); }, true, PatchStatus::kRevertFailed, true, 0, kLogErr,
       "GtaPatches: could not revert 'heap_corruption' - it stays active",
       [](StateFixture& f) {
         EXPECT_EQ(Bytes(f, 0x5C25D3, 5), (std::vector<uint8_t>{0xE9, 0x11, 0x22, 0x33, 0x44}));
         // The setting stays as the user chose.
         EXPECT_EQ(Settings().writes.back(), (std::pair<std::string, std::string>{"patch_heap_corruption", "0"}));
       }},
      {"write_back_fails", "vehicle_lights",
       [](StateFixture& f) {
         ASSERT_TRUE(On(f, "vehicle_lights"));
         // Armed after the switch-on, so its three writes do not count and the first write-back is
         // the one that fails. The edit left applied is the one at index 2, which shows that
         // reverting starts from the last edit.
         f.sim.FailNthCodeWrite(1);
       },
       [](StateFixture& f) { return Off(f, "vehicle_lights"); }, true, PatchStatus::kRevertFailed, true, -1, kLogErr,
       "GtaPatches: could not revert 'vehicle_lights' - it stays active",
       [](StateFixture& f) {
         // The site whose write-back failed still holds the fix and stays ours;
         // a second switch-off finishes the job.
         EXPECT_TRUE(f.Entry("vehicle_lights").edits[2].applied);
         EXPECT_EQ(Bytes(f, 0x5D9F1F, 1), (std::vector<uint8_t>{0x08}));
         // The injected failure hits one write, so this retry can finish. It must end with all
         // three sites at 01, whatever the first attempt had already restored.
         EXPECT_FALSE(Off(f, "vehicle_lights"));
         for (uint32_t a : {0x5D9A88u, 0x5D9A91u, 0x5D9F1Fu}) EXPECT_EQ(Bytes(f, a, 1), (std::vector<uint8_t>{0x01}));
       }},
      {"uninstall_answers_false", "radar_camtarget_crash",
       [](StateFixture& f) {
         ASSERT_TRUE(On(f, "radar_camtarget_crash"));
         // The hook goes in normally and refuses to come out, so the entry must keep counting as
         // applied. One uninstall call is expected, without a retry.
         Hooks().uninstallAnswer = false;
       },
       [](StateFixture& f) { return Off(f, "radar_camtarget_crash"); }, true, PatchStatus::kRevertFailed, true, 0, kLogErr,
       "GtaPatches: could not revert 'radar_camtarget_crash' - it stays active",
       [](StateFixture&) { EXPECT_EQ(Hooks().uninstalls, 1); }},
      {"install_answers_false", "pednobody_crash", [](StateFixture&) { Hooks().installAnswer = false; },
       [](StateFixture& f) { return On(f, "pednobody_crash"); }, false, PatchStatus::kInstallFailed, false, 0, kLogErr,
       "GtaPatches: 'pednobody_crash' hook could not be installed - fix NOT active"},
      // Switching off an entry that never went in changes nothing and says nothing.
      {"revert_of_a_verify_failed_entry", "mirrors_crash",
       [](StateFixture& f) {
         f.sim.Poke(0x7271CB, {0x84});
         // The failed switch-on is part of the setup: it leaves the entry in kVerifyFailed, and
         // its warning is cleared before the action is measured.
         ASSERT_FALSE(On(f, "mirrors_crash"));
       },
       [](StateFixture& f) { return f.patches.Revert(f.Entry("mirrors_crash")); }, true, PatchStatus::kVerifyFailed,
       false, 0, kLogInf, "",
       [](StateFixture& f) {
         EXPECT_EQ(Bytes(f, 0x7271CB, 7), (std::vector<uint8_t>{0x84, 0xC4, 0x04, 0x85, 0xC0, 0x74, 0x50}));
         // Revert keeps the bytes recorded by the failed verify as well as the status, so the
         // reason for the failure can still be shown afterwards.
         EXPECT_EQ(f.patches.FoundBytes(f.Entry("mirrors_crash")),
                   (std::vector<uint8_t>{0x84, 0xC4, 0x04, 0x85, 0xC0, 0x74, 0x50}));
       }},
      {"revert_of_an_install_failed_entry", "pednobody_crash",
       [](StateFixture& f) {
         // The install is refused, so no hook exists and the Revert that follows must not call
         // uninstall at all.
         Hooks().installAnswer = false;
         ASSERT_FALSE(On(f, "pednobody_crash"));
       },
       [](StateFixture& f) { return f.patches.Revert(f.Entry("pednobody_crash")); }, true,
       PatchStatus::kInstallFailed, false, 0, kLogInf, "", [](StateFixture&) { EXPECT_EQ(Hooks().uninstalls, 0); }},
      {"hook_on_then_off", "cutscene_txd_parent", [](StateFixture& f) { ASSERT_TRUE(On(f, "cutscene_txd_parent")); },
       [](StateFixture& f) { return Off(f, "cutscene_txd_parent"); }, false, PatchStatus::kOff, false, 0, kLogInf,
       "GtaPatches: reverted 'cutscene_txd_parent' (hook)"},
  };
  return kCases;
}

// The parameter is an index into Cases(), which the body and the name generator both look up.
class PatchStateTest : public ::testing::TestWithParam<size_t> {};

TEST_P(PatchStateTest, ResultStatusWritesAndLog) {
  const StateCase& c = Cases()[GetParam()];
  StateFixture f;
  f.patches.Init(0);
  if (c.arrange) c.arrange(f);
  // An ASSERT inside arrange leaves only that lambda, so the body has to stop by itself when the
  // setup failed.
  if (::testing::Test::HasFatalFailure()) return;
  // Drops what Init and arrange logged; without this the single-line check would count the setup's
  // messages.
  f.log.lines.clear();
  const uint64_t writesBefore = f.sim.CodeWriteCount();

  EXPECT_EQ(c.act(f), c.result);

  // Looked up by the case's id, not by the id the action used: unknown_id acts on "no_such_fix"
  // and checks that heap_corruption stayed off.
  const fixes::PatchEntry& e = f.Entry(c.id);
  EXPECT_EQ(e.status.load(), c.status) << fixes::PatchStatusName(e.status.load());
  EXPECT_EQ(e.applied.load(), c.applied);
  if (c.codeWrites >= 0) {
    EXPECT_EQ(f.sim.CodeWriteCount() - writesBefore, static_cast<uint64_t>(c.codeWrites));
  }
  if (c.line.empty()) {
    // The streamed front() is evaluated only when the expectation fails, when there is at least
    // one line, so an empty list is not dereferenced.
    EXPECT_TRUE(f.log.lines.empty()) << f.log.lines.front().text;
  } else {
    ASSERT_EQ(f.log.lines.size(), 1u);
    EXPECT_EQ(f.log.lines[0].level, c.level);
    EXPECT_EQ(f.log.lines[0].text, c.line.substr(0, kLineCut));
  }
  for (const RecordedLine& l : f.log.lines) EXPECT_LE(l.text.size(), kLineCut);
  if (c.after) c.after(f);
}

// Case names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PatchStateTest, ::testing::Range<size_t>(0, Cases().size()),
                         [](const auto& info) { return std::string(Cases()[info.param].name); });

}  // namespace
}  // namespace qv::test
