// The manifest check, the automatic and manual downloads and their refusals.
#include <gtest/gtest.h>

#include "updater/update_rig.h"

namespace {

using namespace qv::core;
using qv::test::Bytes;
using qv::test::HexOf;
using qv::test::MakePeImage;
using qv::test::UpdateRig;


// A manifest version equal to the running 1.0.0 is not newer, so the state stays idle although a
// file URL is offered and the rig leaves automatic download on.
TEST(UpdateCheck, UpToDateKeepsStateAndRefusesDownload) {
  UpdateRig r;
  r.fetcher.Reply(UpdateRig::kManifestUrl, UpdateRig::Manifest("1.0.0", UpdateRig::kFileUrl, nullptr, nullptr));
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: up to date")) << r.log.All();
  const UpdateStatus s = r.uc.GetStatus();
  EXPECT_TRUE(s.checkDone);
  EXPECT_FALSE(s.updateAvailable);
  EXPECT_EQ(s.state, kUpdateIdle);
  EXPECT_EQ(s.latestVersion, "1.0.0");
  std::string reason;
  EXPECT_FALSE(r.uc.RequestDownload(reason));
  EXPECT_EQ(reason, "up-to-date");
}

// Version "1.1" counts as newer than 1.0.0 despite having fewer parts. With no file URL in the
// manifest or the settings, the state stops at available.
TEST(UpdateCheck, NewerWithoutFileUrlWaitsForOne) {
  UpdateRig r;
  r.fetcher.Reply(UpdateRig::kManifestUrl, UpdateRig::Manifest("1.1", nullptr, nullptr, nullptr));
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: newer version available: 1.1 (current 1.0.0)"));
  EXPECT_EQ(r.uc.GetStatus().state, kUpdateAvailable);
  EXPECT_TRUE(r.uc.AvailableMirror());
  std::string reason;
  EXPECT_FALSE(r.uc.RequestDownload(reason));
  EXPECT_EQ(reason, "no-file-url");
  // The one request is the manifest itself: neither automatic download nor the refused manual
  // request went to the network.
  EXPECT_EQ(r.fetcher.requested.size(), 1u);
}

// The manifest names no file, so the URL from the settings fills the gap. With automatic download
// off the check ends at available, leaving the next step to RequestDownload.
TEST(UpdateCheck, SettingSuppliesFileUrlAndAutoDownloadOffWaits) {
  UpdateRig r;
  r.settings.fileUrl = UpdateRig::kFileUrl;
  r.settings.autoDownload = false;
  r.fetcher.Reply(UpdateRig::kManifestUrl, UpdateRig::Manifest("1.1", nullptr, nullptr, nullptr));
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  EXPECT_EQ(r.uc.GetStatus().fileUrl, UpdateRig::kFileUrl);
  EXPECT_EQ(r.uc.StateMirror(), kUpdateAvailable);
}

// No reply is scripted for the manifest URL, so the fake returns its request error. A failed check
// must still finish, and must not overwrite the state left by earlier work.
TEST(UpdateCheck, FetchFailureIsAWarningOnly) {
  UpdateRig r;
  r.uc.SetState(kUpdateFailed);
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  EXPECT_TRUE(r.log.Has(kLogWrn, "UpdateChecker: manifest fetch failed (request failed (host unreachable / TLS / "
                              "timeout)) - skipped"))
      << r.log.All();
  EXPECT_EQ(r.uc.GetStatus().state, kUpdateFailed);
  EXPECT_TRUE(r.uc.GetStatus().checkDone);

  // A successful reply with an empty body is also treated as a failed fetch. It carries no error
  // text, so the log falls back to the general offline wording.
  UpdateRig empty;
  empty.fetcher.Reply(UpdateRig::kManifestUrl, std::string());
  empty.uc.CheckManifest(UpdateRig::kManifestUrl);
  EXPECT_TRUE(empty.log.Contains("manifest fetch failed (offline / unreachable) - skipped")) << empty.log.All();
}

// A refused URL must not use up the single check a session gets, so a later https URL can still
// start it.
TEST(UpdateCheck, StartCheckRefusesPlainHttpAndRunsOnce) {
  UpdateRig r;
  r.uc.StartCheck("http://updates.example/version.json");
  EXPECT_TRUE(r.log.Contains("UpdateChecker: refusing to use the update manifest at "
                             "'http://updates.example/version.json' - update_url must be https."));
  EXPECT_TRUE(r.spawned.empty());
  std::string reason;
  // The refused start never marked a check as done, so a manual request still gets the same reason
  // as one made while a check runs.
  EXPECT_FALSE(r.uc.RequestDownload(reason));
  EXPECT_EQ(reason, "check-running");

  // Of these three calls only the first https one spawns a task. The empty URL starts nothing, and
  // the repeated https call is ignored because a check was already started.
  r.uc.StartCheck("");
  r.uc.StartCheck(UpdateRig::kManifestUrl);
  r.uc.StartCheck(UpdateRig::kManifestUrl);
  ASSERT_EQ(r.spawned.size(), 1u);
  r.fetcher.Reply(UpdateRig::kManifestUrl, UpdateRig::Manifest("1.0.0", nullptr, nullptr, nullptr));
  // The rig stores spawned tasks instead of running them, so the check runs here, on the test's
  // own thread, after its reply has been scripted.
  r.spawned[0]();
  EXPECT_TRUE(r.uc.GetStatus().checkDone);
}

// CheckManifest carries the whole chain in one call: fetch the manifest, fetch the file, verify
// it, stage it, then swap it in. The old module ends up under ".old", and the working files
// ".download", ".pending" and the digest record are gone.
TEST(UpdateCheck, AutomaticDownloadStagesAndSwaps) {
  UpdateRig r;
  const Bytes build = MakePeImage(80000);
  r.Offer(build);
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  EXPECT_EQ(r.uc.GetStatus().state, kUpdateStaged) << r.log.All();
  EXPECT_EQ(r.uc.GetStagedVersion(), "1.1.0");
  EXPECT_EQ(r.files.files[r.m], build);
  EXPECT_EQ(r.files.files[r.m + ".old"], r.current);
  EXPECT_FALSE(r.files.Has(r.m + ".pending"));
  EXPECT_FALSE(r.files.Has(r.m + ".download"));
  EXPECT_FALSE(r.files.Has(r.record));
  EXPECT_EQ(r.files.Text(r.m + ".pending.ver"), "1.1.0") << "a swap in the process leaves it";
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: downloading version 1.1.0 ..."));
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: version 1.1.0 downloaded and verified (80000 bytes)"));
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: version 1.1.0 installed - it takes effect the next time the game starts"));

  std::string reason;
  EXPECT_FALSE(r.uc.RequestDownload(reason));
  EXPECT_EQ(reason, "already-staged");
}

// One way a download can be refused. `lastError` is compared whole, while `line` is searched for
// as a fragment of the log; a null `line` skips the log check.
struct Refusal {
  const char* what;
  std::function<void(UpdateRig&)> setup;
  const char* lastError;
  const char* line;  // an error line that must appear
};

TEST(UpdateCheck, DownloadRefusals) {
  // 65536 bytes is the smallest build that passes the size floor, so the rows using it fail for
  // the reason they name and not for being small.
  const Bytes good = MakePeImage(65536);
  const std::string sha = HexOf(good);
  auto serve = [good](UpdateRig& r, const std::string& manifest, const Bytes& body) {
    r.fetcher.Reply(UpdateRig::kManifestUrl, manifest);
    r.fetcher.Reply(UpdateRig::kFileUrl, body);
  };
  const Refusal cases[] = {
      {"no sha256",
       [&](UpdateRig& r) { serve(r, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, nullptr, nullptr), good); },
       "the update manifest carries no sha256 - refusing to install unverified code",
       "UpdateChecker: the update manifest carries no sha256 - refusing to install unverified code. This is a "
       "SERVER-SIDE problem: whoever publishes version.json must fill in \"sha256\" (and \"size\"). Your current "
       "build is untouched; download the update manually if you need it now."},
      {"digest with a leading space",
       [&](UpdateRig& r) {
         // The digest is compared as written, without trimming. The expected fragment therefore
         // ends in two spaces, one from the message and one from the digest.
         const std::string spaced = " " + sha;
         serve(r, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, &spaced, nullptr), good);
       },
       "SHA-256 mismatch", "UpdateChecker: SHA-256 mismatch (manifest  "},
      {"digest with a trailing space",
       [&](UpdateRig& r) {
         const std::string spaced = sha + " ";
         serve(r, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, &spaced, nullptr), good);
       },
       "SHA-256 mismatch", ", downloaded "},
      {"wrong size",
       [&](UpdateRig& r) { serve(r, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, &sha, "70000"), good); },
       "size mismatch (expected 70000, got 65536)",
       "UpdateChecker: size mismatch (expected 70000, got 65536) - keeping your current build"},
      {"65535 bytes",
       [&](UpdateRig& r) {
         // One byte under the floor. The digest matches this smaller image, so the size alone
         // causes the refusal.
         const Bytes small = MakePeImage(65535);
         const std::string s = HexOf(small);
         serve(r, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, &s, nullptr), small);
       },
       "the downloaded file is far too small to be a plugin build",
       "UpdateChecker: the downloaded file is far too small to be a plugin build (65535 bytes) - keeping your current "
       "build"},
      {"64-bit DLL",
       [&](UpdateRig& r) {
         // 0x8664 is the x64 machine type, and 0x2022 still includes the DLL flag 0x2000, so the
         // machine type is what gets this image refused.
         const Bytes b = MakePeImage(65536, 0x8664, 0x2022);
         const std::string s = HexOf(b);
         serve(r, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, &s, nullptr), b);
       },
       "the download is not a 32-bit plugin DLL (not a 32-bit binary)", nullptr},
      {"32-bit EXE",
       [&](UpdateRig& r) {
         // The machine is i386, but 0x0102 lacks the DLL flag 0x2000, so the image is a 32-bit
         // program and not a plugin.
         const Bytes b = MakePeImage(65536, 0x14C, 0x0102);
         const std::string s = HexOf(b);
         serve(r, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, &s, nullptr), b);
       },
       "the download is not a 32-bit plugin DLL (not a DLL)",
       "UpdateChecker: the download is not a 32-bit plugin DLL (not a DLL) - keeping your current build"},
      {"plain http file",
       [&](UpdateRig& r) {
         // Nothing is served at the http address. Had the checker tried to fetch it, the error
         // would be the fake's request failure instead of the https refusal.
         r.fetcher.Reply(UpdateRig::kManifestUrl,
                         UpdateRig::Manifest("1.1", "http://updates.example/x.asi", &sha, nullptr));
       },
       "the download URL is not https", "UpdateChecker: refusing to download the update - the download URL is not https"},
      {"download fails",
       [&](UpdateRig& r) { r.fetcher.Reply(UpdateRig::kManifestUrl, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, &sha, nullptr)); },
       "request failed (host unreachable / TLS / timeout)",
       "UpdateChecker: update download failed - request failed (host unreachable / TLS / timeout)"},
      {"staging file cannot be written",
       [&](UpdateRig& r) {
         serve(r, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, &sha, nullptr), good);
         r.files.writeFails[r.m + ".download"] = 112;
       },
       "WriteFile failed (Win32 112)", "UpdateChecker: could not write the staging file - WriteFile failed (Win32 112)"},
      {"staging rename refused",
       [&](UpdateRig& r) {
         // The download is written and verified first, and only its rename to ".pending" fails.
         // The shared checks below then expect the ".download" file to be cleaned up as well.
         serve(r, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, &sha, nullptr), good);
         r.files.replaceToFails[r.m + ".pending"] = 5;
       },
       "staging the new build failed (Win32 5)", "UpdateChecker: staging the new build failed (Win32 5)"},
  };
  for (const Refusal& c : cases) {
    // A fresh rig for each row keeps scripted replies, injected failures and log lines from
    // leaking into the next one.
    UpdateRig r;
    c.setup(r);
    r.uc.CheckManifest(UpdateRig::kManifestUrl);
    const UpdateStatus s = r.uc.GetStatus();
    EXPECT_EQ(s.state, kUpdateFailed) << c.what;
    EXPECT_EQ(s.lastError, c.lastError) << c.what;
    if (c.line) {
      EXPECT_TRUE(r.log.Contains(c.line)) << c.what << "\n" << r.log.All();
    }
    // Whichever step fails, the installed module stays as it was and no working file is left for
    // the next start to find.
    EXPECT_EQ(r.files.files[r.m], r.current) << c.what;
    EXPECT_FALSE(r.files.Has(r.m + ".pending")) << c.what;
    EXPECT_FALSE(r.files.Has(r.m + ".download")) << c.what;
    EXPECT_FALSE(r.files.Has(r.record)) << c.what;
    std::string reason;
    // The request is accepted, but its task is merely stored by the rig, so no second download
    // runs here.
    EXPECT_TRUE(r.uc.RequestDownload(reason)) << c.what << ": state 4 allows a manual retry";
  }
}

// Hex digits match regardless of case, and a size of 0 means the same as no size at all: the
// length is not compared.
TEST(UpdateCheck, UpperCaseDigestAndZeroSizeAccepted) {
  const Bytes good = MakePeImage(65536);
  std::string upper = HexOf(good);
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  // The cast gives both list elements the same type; a bare nullptr next to a string literal would
  // stop the loop's list type from being deduced.
  for (const char* size : {"0", static_cast<const char*>(nullptr)}) {
    UpdateRig r;
    r.fetcher.Reply(UpdateRig::kManifestUrl, UpdateRig::Manifest("1.1", UpdateRig::kFileUrl, &upper, size));
    r.fetcher.Reply(UpdateRig::kFileUrl, good);
    r.uc.CheckManifest(UpdateRig::kManifestUrl);
    EXPECT_EQ(r.uc.GetStatus().state, kUpdateStaged) << r.log.All();
    EXPECT_EQ(r.files.files[r.m], good);
  }
}

// Walks through the refusal reasons by setting the state directly, then accepts one request and
// runs its task. Before any check has finished the reason is "check-running", even when none was
// started.
TEST(UpdateCheck, RequestDownloadReasons) {
  UpdateRig r;
  std::string reason;
  EXPECT_FALSE(r.uc.RequestDownload(reason));
  EXPECT_EQ(reason, "check-running");

  r.settings.autoDownload = false;
  r.Offer(MakePeImage(70000));
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  ASSERT_EQ(r.uc.StateMirror(), kUpdateAvailable);

  r.uc.SetState(kUpdateDownloading);
  EXPECT_FALSE(r.uc.RequestDownload(reason));
  EXPECT_EQ(reason, "in-progress");
  r.uc.SetState(kUpdateStaged);
  EXPECT_FALSE(r.uc.RequestDownload(reason));
  EXPECT_EQ(reason, "already-staged");
  r.uc.SetState(kUpdateAvailable);

  // Success clears the reason left by the previous refusal, and the state moves to downloading
  // before the stored task has run, so a caller sees the change at once.
  EXPECT_TRUE(r.uc.RequestDownload(reason));
  EXPECT_EQ(reason, "");
  EXPECT_EQ(r.uc.StateMirror(), kUpdateDownloading);
  r.uc.SetState(kUpdateFailed);  // as if the UI saw a failure while the thread still runs
  EXPECT_FALSE(r.uc.RequestDownload(reason));
  EXPECT_EQ(reason, "in-progress") << "one download at a time";
  ASSERT_EQ(r.spawned.size(), 1u);
  r.spawned[0]();
  EXPECT_EQ(r.uc.StateMirror(), kUpdateStaged) << r.log.All();
  // The manual path reads the manifest again because it needs the digest, which accounts for the
  // second of the three requests.
  EXPECT_EQ(r.fetcher.requested.size(), 3u) << "manifest, manifest re-read, file";
}

// The manual path takes the manifest address from the settings and not from the earlier check.
// Changing it to http after the check blocks the re-read, which leaves no digest, so the download
// ends as if the manifest had none.
TEST(UpdateCheck, ManualDownloadNeedsHttpsManifestForTheDigest) {
  UpdateRig r;
  r.settings.autoDownload = false;
  r.Offer(MakePeImage(70000));
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  r.settings.manifestUrl = "http://updates.example/version.json";
  std::string reason;
  ASSERT_TRUE(r.uc.RequestDownload(reason));
  r.spawned.at(0)();
  EXPECT_TRUE(r.log.Has(kLogErr, "UpdateChecker: update_url is not https - refusing to re-read the manifest for the "
                              "digest, so this download cannot be verified"));
  EXPECT_EQ(r.uc.GetStatus().state, kUpdateFailed);
  EXPECT_EQ(r.uc.GetStatus().lastError, "the update manifest carries no sha256 - refusing to install unverified code");
  EXPECT_EQ(r.files.files[r.m], r.current);
}

// The start-up pass installs 1.1.0, and Offer then announces the same version by default. The
// check compares it with the staged version and stops after the manifest, since the running code
// still reports 1.0.0.
TEST(UpdateCheck, VersionAlreadyStagedIsNotFetchedAgain) {
  UpdateRig r;
  const Bytes build = MakePeImage(70000);
  r.StagePending(build, "1.1.0");
  r.uc.ApplyPendingAtStart();
  ASSERT_EQ(r.uc.StateMirror(), kUpdateStaged);
  r.Offer(build);
  r.uc.CheckManifest(UpdateRig::kManifestUrl);
  EXPECT_TRUE(r.log.Has(kLogInf, "UpdateChecker: that version is already installed - restart the game to use it"));
  EXPECT_EQ(r.uc.StateMirror(), kUpdateStaged);
  EXPECT_EQ(r.fetcher.requested.size(), 1u);
}

}  // namespace
