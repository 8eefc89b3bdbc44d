// The executable's Large Address Aware flag over the fake file seam: the state
// read from the header, each outcome text of enabling it, the two bytes
// written, and a backup made once and never replaced.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixes/patches/gta_patches.h"
#include "fixes/patches/laa_flag.h"
#include "laa/synthetic_pe.h"
#include "support/fake_os.h"
#include "support/log_capture.h"

namespace {

using qv::fixes::GtaPatches;
using qv::test::Bytes;
using qv::test::SyntheticPe;

const std::string kExe = "C:\\Games\\GTA San Andreas\\gta_sa.exe";
// The keys under which both files sit in the fake's map. The backup sits next to the executable,
// its name being the whole path plus a suffix.
const std::string kBackup = kExe + ".qv-backup";

// These texts are compared whole with LaaStatusText, so rewording one in GtaPatches fails here
// until both agree.
constexpr char kNoPath[] = "could not locate gta_sa.exe";
constexpr char kAlready[] = "already enabled";
constexpr char kLocked[] =
    "gta_sa.exe is locked while the game is running - close it and apply this with the game shut down";
constexpr char kNotWritable[] = "gta_sa.exe is not writable - run as administrator";
constexpr char kUnreadable[] = "could not read the PE header";
constexpr char kNoBackup[] = "could not write the backup next to gta_sa.exe - run as administrator";
constexpr char kNoOpen[] = "gta_sa.exe could not be opened for writing - run as administrator";
constexpr char kEnabled[] = "enabled - restart the game for it to take effect";
constexpr char kNotWritten[] = "the header could not be written";

// Each test gets its own in-memory OS holding one executable path. A test must fill Exe() itself
// before asking GtaPatches anything.
class LaaTest : public ::testing::Test {
 protected:
  LaaTest() {
    os_.files.onDisk = false;
    os_.hostFileName = kExe;
  }
  // Gives a reference to the live bytes, and creates an empty file if there is none, so keep a
  // copy to compare with later.
  Bytes& Exe() { return os_.files.files[kExe]; }
  // The flag word is little-endian at 0x96, which is SyntheticPe's default header offset 0x80 plus
  // 22. It holds only for files built with that default offset.
  uint16_t Characteristics() { return static_cast<uint16_t>(Exe()[0x96] | (Exe()[0x97] << 8)); }

  // Declared before bind_, so the fake exists before it is bound and outlives the binding on
  // teardown.
  qv::test::FakeOs os_;
  qv::platform::ScopedOsBinding bind_{os_};
  qv::test::LogCapture log_;
};

TEST_F(LaaTest, EnablingSetsTheFlagAfterAnIdenticalBackup) {
  // Starts without bit 0x20. Setting it turns 0x010F into 0x012F, so the low byte goes from 0x0F
  // to 0x2F and the high byte stays 0x01.
  Exe() = SyntheticPe(0x010F);
  const Bytes original = Exe();
  EXPECT_EQ(GtaPatches::LaaStatusText(), "") << "nothing tried yet";
  EXPECT_EQ(GtaPatches::GetLaaState(), qv::fixes::kLaaWritable);
  EXPECT_EQ(GtaPatches::LaaBackupPath(), kBackup);

  EXPECT_TRUE(GtaPatches::EnableLaa());
  EXPECT_EQ(GtaPatches::LaaStatusText(), kEnabled);
  EXPECT_EQ(Characteristics(), 0x012Fu);
  Bytes expected = original;
  expected[0x96] = 0x2F;
  EXPECT_EQ(Exe(), expected) << "only the flag's byte changes";
  EXPECT_EQ(os_.files.files[kBackup], original);
  EXPECT_EQ(log_.Count("[INF]GtaPatches: LAA flag set on gta_sa.exe - takes effect next launch"), 1u);

  EXPECT_EQ(GtaPatches::GetLaaState(), qv::fixes::kLaaEnabled);
  // Forgets the first call's operations, so that the check for an empty list below speaks of the
  // second call alone.
  os_.files.ops.clear();
  EXPECT_TRUE(GtaPatches::EnableLaa());
  EXPECT_EQ(GtaPatches::LaaStatusText(), kAlready);
  EXPECT_TRUE(os_.files.ops.empty()) << "nothing copied or written";
  EXPECT_EQ(log_.Count("LAA flag set"), 1u) << "only the success is logged";
}

TEST_F(LaaTest, AnExistingBackupIsKeptByteForByte) {
  Exe() = SyntheticPe(0x0102);
  // Five bytes that could not come from copying this executable, so a replaced backup would show.
  const Bytes older = {'o', 'l', 'd', 0, 0xFF};
  os_.files.files[kBackup] = older;
  EXPECT_TRUE(GtaPatches::EnableLaa());
  EXPECT_EQ(os_.files.files[kBackup], older);
  EXPECT_EQ(Characteristics(), 0x0122u);
  // rfind with position 0 matches only at the start, so this fails for an operation whose text
  // begins with "copy".
  for (const std::string& op : os_.files.ops) EXPECT_EQ(op.rfind("copy", 0), std::string::npos) << op;
}

// Each refusal leaves the executable as it was and says why.
TEST_F(LaaTest, EachRefusalGivesItsText) {
  // One row per outcome. Among the header rows, 0x3F0 leaves just 16 bytes of the 0x400-byte file,
  // and 0xFFFFFFF0 plus 22 would wrap to 6 in 32 bits, landing back inside the file.
  struct Case {
    const char* name;
    // A plain function pointer, so the row lambdas cannot capture and reach the file through the
    // namespace-level kExe.
    void (*arrange)(qv::test::FakeOs& os);
    // What GetLaaState must return before EnableLaa is tried: 0 when the path or header cannot be
    // read, 1 already set, 2 writable, 3 locked, 4 not writable.
    int32_t state;
    const char* text;
    bool result;
    // True only for the rows that fail after the copy, at the write open or the header write.
    bool backupMade;
  } cases[] = {
      {"path unavailable", [](qv::test::FakeOs& os) { os.hostFileName.clear(); }, 0, kNoPath, false, false},
      {"flag already set", [](qv::test::FakeOs& os) { os.files.files[kExe] = SyntheticPe(0x0122); }, 1, kAlready,
       true, false},
      {"locked by the running game",
       [](qv::test::FakeOs& os) { os.files.writeAtOpenFails[kExe] = qv::platform::kErrSharingViolation; }, 3, kLocked,
       false, false},
      {"read-only",
       [](qv::test::FakeOs& os) { os.files.writeAtOpenFails[kExe] = qv::platform::kErrAccessDenied; }, 4,
       kNotWritable, false, false},
      {"no MZ", [](qv::test::FakeOs& os) { os.files.files[kExe][0] = 'Z'; }, 0, kUnreadable, false, false},
      {"no PE signature", [](qv::test::FakeOs& os) { os.files.files[kExe][0x81] = 'X'; }, 0, kUnreadable, false,
       false},
      {"e_lfanew past the end", [](qv::test::FakeOs& os) { os.files.files[kExe] = SyntheticPe(0x0102, 0x3F0); }, 0,
       kUnreadable, false, false},
      {"huge e_lfanew", [](qv::test::FakeOs& os) { os.files.files[kExe] = SyntheticPe(0x0102, 0xFFFFFFF0u); }, 0,
       kUnreadable, false, false},
      {"shorter than a DOS header", [](qv::test::FakeOs& os) { os.files.files[kExe].resize(40); }, 0, kUnreadable,
       false, false},
      {"no such file", [](qv::test::FakeOs& os) { os.files.files.erase(kExe); }, 0, kUnreadable, false, false},
      {"backup refused", [](qv::test::FakeOs& os) { os.files.copyFails = qv::platform::kErrAccessDenied; }, 2,
       kNoBackup, false, false},
      {"write open refused after the state",
       [](qv::test::FakeOs& os) {
         // Static so that the hook can count without a capture and after this lambda returns. It
         // lets two calls through and refuses the third, so the state still reads as writable and
         // the backup is made first.
         static int opens;
         opens = 0;
         os.files.writeAtHook = [](const std::string&, size_t) { return ++opens < 3; };
       },
       2, kNoOpen, false, true},
      {"header write refused",
       [](qv::test::FakeOs& os) { os.files.writeAtWriteFails[kExe] = qv::platform::kErrAccessDenied; }, 2,
       kNotWritten, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::FakeOs os;
    os.files.onDisk = false;
    os.hostFileName = kExe;
    os.files.files[kExe] = SyntheticPe(0x0102);
    // Runs after the default file is in place, so a row can edit, shorten, replace or erase it.
    c.arrange(os);
    qv::platform::ScopedOsBinding bind{os};
    // count comes first because operator[] would create an empty file and spoil the "no such file"
    // row.
    const Bytes before = os.files.files.count(kExe) ? os.files.files[kExe] : Bytes{};
    EXPECT_EQ(GtaPatches::GetLaaState(), c.state);
    // Started after the state query, so it captures what EnableLaa logs.
    qv::test::LogCapture log;
    EXPECT_EQ(GtaPatches::EnableLaa(), c.result);
    EXPECT_EQ(GtaPatches::LaaStatusText(), c.text);
    if (os.files.files.count(kExe)) {
      EXPECT_EQ(os.files.files[kExe], before) << "the executable is unchanged";
    }
    EXPECT_EQ(os.files.files.count(kBackup), c.backupMade ? 1u : 0u);
    EXPECT_EQ(log.Count("GtaPatches:"), 0u) << "only the success is logged";
  }
}

// The header is read from the file only as far as kMaxHeaderBytes: an
// e_lfanew that puts the flag word further in is refused after the DOS header.
TEST_F(LaaTest, NoHeaderReadReachesPastTheBound) {
  // The largest e_lfanew whose needed header part still ends exactly at kMaxHeaderBytes; one more
  // goes past it.
  const uint32_t atBound = static_cast<uint32_t>(qv::fixes::laa::kMaxHeaderBytes) - qv::fixes::laa::kHeaderEndFromPe;
  // SyntheticPe leaves the signature at 0x80 whatever e_lfanew says, so both lookups fail and the
  // number of reads tells them apart: two at the bound, one beyond it.
  for (auto [lfanew, reads] : {std::pair<uint32_t, size_t>{atBound, 2}, {atBound + 1, 1}}) {
    SCOPED_TRACE(lfanew);
    Exe() = SyntheticPe(0x0102, lfanew);
    os_.files.reads.clear();
    uint32_t offset = 0;
    EXPECT_FALSE(GtaPatches::ReadPeCharacteristics(kExe, &offset));
    EXPECT_EQ(os_.files.reads.size(), reads);
  }
}

TEST_F(LaaTest, TheFlagWordIsFoundWhereThePeHeaderSays) {
  // 0x40 comes straight after the 64-byte DOS header, and 0x200 needs the second byte of e_lfanew.
  for (uint32_t lfanew : {0x40u, 0x80u, 0x200u}) {
    SCOPED_TRACE(lfanew);
    Bytes f = SyntheticPe(0x0102);
    // Move the PE header to `lfanew`.
    Bytes moved(f.size(), 0);
    std::copy(f.begin(), f.begin() + 64, moved.begin());
    // Copies 24 bytes of signature and file header plus the 0xE0-byte optional header. At 0x200
    // this ends at 0x2F8, inside the 0x400-byte file.
    std::copy(f.begin() + 0x80, f.begin() + 0x80 + 24 + 0xE0, moved.begin() + lfanew);
    // Two bytes are enough: 0x200 is stored as 0x00, 0x02, and the upper two were copied as zero.
    moved[60] = static_cast<uint8_t>(lfanew);
    moved[61] = static_cast<uint8_t>(lfanew >> 8);
    Exe() = moved;
    uint32_t offset = 0;
    uint16_t characteristics = 0;
    ASSERT_TRUE(GtaPatches::ReadPeCharacteristics(kExe, &offset, &characteristics));
    // The signature takes 4 bytes and the word lies 18 into the file header, so 0x40 gives 0x56
    // and 0x200 gives 0x216.
    EXPECT_EQ(offset, lfanew + 22);
    EXPECT_EQ(characteristics, 0x0102u);
  }
}

}  // namespace
