// Installing a staged build: the start-up pass, the rename swap with its aside
// names, the copy fallback, the roll-back, and the digest re-check.
#include <gtest/gtest.h>

#include "updater/update_rig.h"

namespace {

using namespace qv::core;
using qv::test::Bytes;
using qv::test::HexOf;
using qv::test::MakePeImage;
using qv::test::UpdateRig;


// The earlier ".old" has to go first: its name is needed for the module that this pass moves
// aside. Afterwards ".old" holds the build that was current at the start, not the text "previous".
TEST(UpdateStage, StartInstallsPendingAndCleansLeftovers) {
  UpdateRig r;
  const Bytes build = MakePeImage(70000);
  r.files.Put(r.m + ".old", "previous");
  r.files.Put(r.m + ".download", "partial");
  r.StagePending(build, "1.2.0");
  r.uc.ApplyPendingAtStart();
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: removed the previous build (.old) - update completed"));
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: discarded an unverified partial download"));
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: version 1.2.0 installed - it takes effect the next time the game starts"))
      << r.log.All();
  EXPECT_FALSE(r.files.Has(r.m + ".download"));
  EXPECT_EQ(r.files.files[r.m], build);
  EXPECT_EQ(r.files.files[r.m + ".old"], r.current);
  EXPECT_FALSE(r.files.Has(r.m + ".pending"));
  EXPECT_FALSE(r.files.Has(r.m + ".pending.ver"));
  EXPECT_FALSE(r.files.Has(r.record));
  EXPECT_TRUE(r.uc.InstalledAtStart());
  EXPECT_EQ(r.uc.GetStagedVersion(), "1.2.0");
  EXPECT_EQ(r.uc.StateMirror(), kUpdateStaged);
  EXPECT_EQ(r.uc.GetStatus().state, kUpdateStaged);
}

// A missing version file does not block the install, since the digest record is what proves the
// build. The question mark is for the log; the staged version itself stays empty.
TEST(UpdateStage, PendingWithoutVersionInstallsAsQuestionMark) {
  UpdateRig r;
  r.StagePending(MakePeImage(70000), "");
  r.uc.ApplyPendingAtStart();
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: version ? installed - it takes effect the next time the game starts"));
  EXPECT_EQ(r.uc.GetStagedVersion(), "");
  EXPECT_TRUE(r.uc.InstalledAtStart());
}

// A normal start with nothing staged must leave no log line and no state change.
TEST(UpdateStage, NothingPendingChangesNothing) {
  UpdateRig r;
  r.uc.ApplyPendingAtStart();
  EXPECT_TRUE(r.log.lines.empty());
  EXPECT_EQ(r.uc.StateMirror(), kUpdateIdle);
  // The rig's path callback reads `module` on each call, so clearing it here makes the checker's
  // next lookup return an empty path, while `m` keeps the original.
  r.module.clear();
  r.uc.ApplyPendingAtStart();
  EXPECT_TRUE(r.log.Has(kLogWrn, "UpdateChecker: cannot resolve own module path - update install skipped"));
}

// A staged file is only installed when it still has the digest proven at
// download time; anything else is discarded without touching the module.
TEST(UpdateStage, TamperedOrUnrecordedPendingIsRefusedAtStart) {
  struct Case {
    const char* what;
    std::function<void(UpdateRig&)> setup;
    const char* line;
  };
  const Case cases[] = {
      {"byte changed after staging",
       [](UpdateRig& r) {
         Bytes b = MakePeImage(70000);
         r.StagePending(b, "1.2.0");
         // StagePending has already recorded the digest of the unchanged image, so flipping one
         // bit here and storing the result leaves file and record in disagreement.
         b[60000] ^= 1;
         r.files.files[r.m + ".pending"] = b;
       },
       "UpdateChecker: the staged build does not match the digest recorded at its download (recorded "},
      {"swapped for another valid DLL",
       [](UpdateRig& r) {
         r.StagePending(MakePeImage(70000), "1.2.0");
         // The replacement has valid DLL headers, so a check of the file format would let it
         // through; the recorded digest is what stops it.
         r.files.files[r.m + ".pending"] = MakePeImage(90000);
       },
       "- discarding it, your current build is untouched"},
      {"no digest recorded",
       [](UpdateRig& r) { r.StagePending(MakePeImage(70000), "1.2.0", false); },
       "UpdateChecker: the staged build has no digest recorded from its download - discarding it, your current build "
       "is untouched"},
  };
  // Refusal removes the build, its version file and its digest record together, so the next start
  // does not meet the same rejected files again.
  for (const Case& c : cases) {
    UpdateRig r;
    c.setup(r);
    r.uc.ApplyPendingAtStart();
    EXPECT_TRUE(r.log.Contains(c.line)) << c.what << "\n" << r.log.All();
    EXPECT_EQ(r.files.files[r.m], r.current) << c.what;
    EXPECT_FALSE(r.files.Has(r.m + ".pending")) << c.what;
    EXPECT_FALSE(r.files.Has(r.m + ".pending.ver")) << c.what;
    EXPECT_FALSE(r.files.Has(r.record)) << c.what;
    EXPECT_FALSE(r.uc.InstalledAtStart()) << c.what;
    EXPECT_EQ(r.uc.StateMirror(), kUpdateIdle) << c.what;
  }
}

// The recorded digest is correct for each of these files, so it is the check of size and headers
// that refuses them. A matching digest alone is not enough to install.
TEST(UpdateStage, UnusableStagedFileIsDiscarded) {
  struct Case {
    const char* what;
    Bytes pending;
    const char* why;
  };
  const Case cases[] = {
      {"too small", MakePeImage(65535), "unreadable / wrong size"},
      {"not a DLL", MakePeImage(70000, 0x14C, 0x0102), "not a DLL"},
      {"not PE", Bytes(70000, 'x'), "no MZ header (not a Windows binary)"},
  };
  for (const Case& c : cases) {
    UpdateRig r;
    r.StagePending(c.pending, "1.2.0");
    r.uc.ApplyPendingAtStart();
    EXPECT_TRUE(r.log.Has(kLogErr, std::string("UpdateChecker: the staged build is not a usable 32-bit plugin (") + c.why +
                                    ") - discarding it, your current build is untouched"))
        << c.what << "\n" << r.log.All();
    EXPECT_FALSE(r.files.Has(r.m + ".pending")) << c.what;
    EXPECT_FALSE(r.files.Has(r.record)) << c.what;
    EXPECT_EQ(r.files.files[r.m], r.current) << c.what;
  }
}

// Error 32 is a sharing violation: another program holds the file, which says nothing about its
// content. Build and record are therefore kept, so that a later start can verify and install them.
TEST(UpdateStage, UnopenablePendingStaysForNextStart) {
  UpdateRig r;
  r.StagePending(MakePeImage(70000), "1.2.0");
  r.files.openFails[r.m + ".pending"] = 32;
  r.uc.ApplyPendingAtStart();
  EXPECT_TRUE(r.log.Has(kLogWrn, "UpdateChecker: opening the staged build failed (Win32 32)"));
  EXPECT_TRUE(r.files.Has(r.m + ".pending"));
  EXPECT_TRUE(r.files.Has(r.record));
}

// Neither removing nor replacing ".old" works here, so the current module moves to ".old.1" and
// the locked file keeps its content.
TEST(UpdateStage, LockedOldMovesSwapToNextAsideName) {
  UpdateRig r;
  const Bytes build = MakePeImage(70000);
  r.files.Put(r.m + ".old", "locked");
  r.files.removeFails[r.m + ".old"] = 32;
  r.files.replaceToFails[r.m + ".old"] = 32;
  r.StagePending(build, "1.2.0");
  ASSERT_TRUE(r.uc.InstallStaged("1.2.0", HexOf(build)));
  EXPECT_EQ(r.files.files[r.m + ".old.1"], r.current);
  EXPECT_EQ(r.files.files[r.m], build);
  EXPECT_EQ(r.files.Text(r.m + ".old"), "locked");
}

// With ".old" blocked and the names 1 and 2 taken, the module goes to ".old.3". The operation list
// shows that no rename onto ".old.1" was even tried, so an existing aside file is not overwritten.
TEST(UpdateStage, ExistingAsideNamesAreSkipped) {
  UpdateRig r;
  const Bytes build = MakePeImage(70000);
  r.files.replaceToFails[r.m + ".old"] = 32;
  r.files.Put(r.m + ".old.1", "older");
  r.files.Put(r.m + ".old.2", "older");
  r.StagePending(build, "1.2.0");
  ASSERT_TRUE(r.uc.InstallStaged("1.2.0", HexOf(build)));
  EXPECT_EQ(r.files.files[r.m + ".old.3"], r.current);
  for (const std::string& op : r.files.ops) EXPECT_EQ(op.find("-> " + r.m + ".old.1"), std::string::npos) << op;
}

// Error 5 is access denied, given here for each rename away from the module path. Once the aside
// names are used up, the new build is copied over the module instead, and the staged files are
// cleaned up as after a normal swap.
TEST(UpdateStage, AllAsideNamesDeniedFallsBackToCopy) {
  UpdateRig r;
  const Bytes build = MakePeImage(70000);
  r.files.replaceFromFails[r.m] = 5;
  r.StagePending(build, "1.2.0");
  ASSERT_TRUE(r.uc.InstallStaged("1.2.0", HexOf(build)));
  EXPECT_TRUE(r.log.Contains("UpdateChecker: version 1.2.0 installed through Windows' virtual store (the game folder "
                             "is not writable without elevation)"));
  EXPECT_EQ(r.files.files[r.m], build);
  EXPECT_FALSE(r.files.Has(r.m + ".pending"));
  EXPECT_FALSE(r.files.Has(r.m + ".pending.ver"));
  EXPECT_FALSE(r.files.Has(r.record));
  int renames = 0;
  // Adds 1 for each operation that starts with a rename of the module. The eight attempts show
  // that the search for an aside name is bounded.
  for (const std::string& op : r.files.ops) renames += op.rfind("rename " + r.m + " ->", 0) == 0;
  EXPECT_EQ(renames, 8);
}

// When the copy is denied too, the install gives up without losing anything. The digest record
// must stay along with the build, because the start-up pass discards a staged build that has none.
TEST(UpdateStage, DeniedAndCopyFailsStaysStaged) {
  UpdateRig r;
  const Bytes build = MakePeImage(70000);
  r.files.replaceFromFails[r.m] = 5;
  r.files.copyFails = 5;
  r.StagePending(build, "1.2.0");
  EXPECT_FALSE(r.uc.InstallStaged("1.2.0", HexOf(build)));
  const std::string error =
      "moving the current build aside failed (Win32 5) - the game folder is not writable and the virtual-store "
      "fallback did not take either; installing through the MSI (which runs elevated) or keeping the game outside "
      "Program Files avoids this entirely";
  EXPECT_TRUE(r.log.Has(kLogWrn, "UpdateChecker: " + error + " - the update stays staged for the next start"))
      << r.log.All();
  EXPECT_EQ(r.uc.GetStatus().lastError, error);
  EXPECT_TRUE(r.files.Has(r.m + ".pending"));
  EXPECT_TRUE(r.files.Has(r.record));
  EXPECT_EQ(r.files.files[r.m], r.current);
}

// Error 87 is an invalid parameter, not a denied access, so the copy fallback does not apply and
// the plain rename error is reported.
TEST(UpdateStage, OtherAsideErrorNoCopy) {
  UpdateRig r;
  const Bytes build = MakePeImage(70000);
  r.files.replaceFromFails[r.m] = 87;
  r.StagePending(build, "1.2.0");
  EXPECT_FALSE(r.uc.InstallStaged("1.2.0", HexOf(build)));
  EXPECT_EQ(r.uc.GetStatus().lastError, "moving the current build aside failed (Win32 87)");
  for (const std::string& op : r.files.ops) EXPECT_NE(op.rfind("copy", 0), 0u) << op;
}

// The module is moved aside before the new build is renamed into place, so a failure at the second
// step leaves no file at the module path. Renaming ".old" back closes that gap, and ".pending"
// remains for another try.
TEST(UpdateStage, FailedInstallRenameRollsBack) {
  UpdateRig r;
  const Bytes build = MakePeImage(70000);
  r.files.replaceFromFails[r.m + ".pending"] = 32;
  r.StagePending(build, "1.2.0");
  EXPECT_FALSE(r.uc.InstallStaged("1.2.0", HexOf(build)));
  EXPECT_TRUE(r.log.Has(kLogErr, "UpdateChecker: installing the new build failed (Win32 32) - rolled back, your current "
                              "build is intact"));
  EXPECT_EQ(r.files.files[r.m], r.current);
  EXPECT_FALSE(r.files.Has(r.m + ".old"));
  EXPECT_TRUE(r.files.Has(r.m + ".pending"));
  EXPECT_EQ(r.uc.GetStatus().lastError, "installing the new build failed (Win32 32)");
}

// After one swap, ".old" holds the build that is still running. A second download in the same
// session is therefore verified and staged with its version and digest, but not swapped in.
TEST(UpdateStage, SecondSwapInOneSessionWaitsForNextStart) {
  UpdateRig r;
  r.Offer(MakePeImage(70000), "1.1.0");
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  ASSERT_EQ(r.uc.StateMirror(), kUpdateStaged);

  const Bytes newer = MakePeImage(75000);
  r.Offer(newer, "1.2.0");
  std::string error;
  // An expected size of 0 skips the length comparison, leaving the digest to prove the file.
  ASSERT_TRUE(r.uc.DownloadAndStage(UpdateRig::kFileUrl, HexOf(newer), 0, "1.2.0", error));
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: a build is already staged for this session - the newer one installs on "
                              "the next start"));
  EXPECT_EQ(r.files.files[r.m + ".pending"], newer);
  EXPECT_EQ(r.files.Text(r.record), HexOf(newer));
  EXPECT_EQ(r.files.Text(r.m + ".pending.ver"), "1.2.0");
  EXPECT_EQ(r.uc.GetStagedVersion(), "1.2.0");

  // The next start verifies and installs it.
  UpdateRig next;
  // Copying the file map carries the disk over to a new checker. Both rigs use the same paths, so
  // the staged files are found under the names they were saved with.
  next.files.files = r.files.files;
  next.uc.ApplyPendingAtStart();
  EXPECT_EQ(next.files.files[next.m], newer) << next.log.All();
  EXPECT_EQ(next.uc.GetStagedVersion(), "1.2.0");
}

// Without its digest record a staged build would be discarded at the next start, so a failed
// record write fails the whole download and removes the file already fetched.
TEST(UpdateStage, DigestRecordWriteFailureRefusesStaging) {
  UpdateRig r;
  const Bytes build = MakePeImage(70000);
  r.Offer(build);
  r.files.writeFails[r.record] = 5;
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  EXPECT_EQ(r.uc.StateMirror(), kUpdateFailed);
  EXPECT_FALSE(r.files.Has(r.m + ".download"));
  EXPECT_FALSE(r.files.Has(r.m + ".pending"));
  EXPECT_EQ(r.files.files[r.m], r.current);
}

// The version file serves for display and not for proof, so failing to write it, here with the
// disk-full error 112, leaves the update staged and the last error empty.
TEST(UpdateStage, VersionFileFailureIsOnlyAWarning) {
  UpdateRig r;
  r.Offer(MakePeImage(70000));
  r.files.writeFails[r.m + ".pending.ver"] = 112;
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  EXPECT_TRUE(r.log.Has(kLogWrn, "UpdateChecker: could not record the staged version - WriteFile failed (Win32 112)"));
  EXPECT_EQ(r.uc.StateMirror(), kUpdateStaged);
  EXPECT_EQ(r.uc.GetStatus().lastError, "");
}

}  // namespace
