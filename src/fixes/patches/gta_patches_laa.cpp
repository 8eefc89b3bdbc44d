// The Large Address Aware flag of the game executable on disk: read, and set
// on request after a backup copy. Takes effect at the game's next start.
#include <string>
#include <vector>

#include "core/log/log.h"
#include "fixes/patches/gta_patches.h"
#include "fixes/patches/laa_flag.h"
#include "platform/file_system.h"
#include "platform/os_env.h"

namespace qv::fixes {

namespace {

constexpr uint32_t kExePathChars = 260;

namespace text {
constexpr char kNoPath[] = "could not locate gta_sa.exe";
constexpr char kAlready[] = "already enabled";
constexpr char kLocked[] =
    "gta_sa.exe is locked while the game is running - close it and apply this with the game shut down";
constexpr char kNotWritable[] = "gta_sa.exe is not writable - run as administrator";
constexpr char kUnreadable[] = "could not read the PE header";
constexpr char kNoBackup[] = "could not write the backup next to gta_sa.exe - run as administrator";
constexpr char kNoOpen[] = "gta_sa.exe could not be opened for writing - run as administrator";
constexpr char kEnabled[] = "enabled - restart the game for it to take effect";
constexpr char kHeaderNotWritten[] = "the header could not be written";
}  // namespace text

// One string for the whole process, empty until EnableLaa first runs. Only Finish writes it, so
// LaaStatusText reports the last enable attempt, while GetLaaState leaves it unchanged.
std::string& StatusText() {
  static std::string s;
  return s;
}

// The executable's full path; empty when unavailable or cut short (a cut
// path names another file).
std::string ExePath() {
  char buf[kExePathChars];
  const uint32_t n = platform::Os().HostModuleFileName(buf, kExePathChars);
  // At most 259 characters are accepted; a returned length of 260 counts as cut short.
  if (n == 0 || n >= kExePathChars) return {};
  return std::string(buf, n);
}

bool Finish(const char* outcome, bool result) {
  StatusText() = outcome;
  return result;
}

}  // namespace

// Reads twice: the 64-byte DOS header tells how far the second read must reach. With e_lfanew at
// 128, that read covers 152 bytes and the word sits at offset 150. The outputs are set only on
// success, and `characteristics` may be null.
bool GtaPatches::ReadPeCharacteristics(const std::string& path, uint32_t* offset, uint16_t* characteristics) {
  platform::FileSystem& files = platform::Os().Files();
  uint8_t dos[laa::kDosHeaderBytes] = {};
  size_t got = 0;
  if (!files.ReadAt(path, 0, dos, sizeof dos, &got) || got < sizeof dos) return false;
  const uint64_t need = laa::HeaderBytesNeeded(dos);
  // Checked before the vector is sized, so a damaged e_lfanew cannot ask for a huge allocation.
  if (need > laa::kMaxHeaderBytes) return false;
  std::vector<uint8_t> header(static_cast<size_t>(need));
  if (!files.ReadAt(path, 0, header.data(), header.size(), &got) || got < header.size()) return false;
  laa::FlagWord word;
  if (!laa::LocateFlagWord(header.data(), header.size(), &word)) return false;
  *offset = word.offset;
  if (characteristics != nullptr) *characteristics = word.characteristics;
  return true;
}

// The flag is tested before write access, so an executable that already has it reports enabled
// even while it is locked.
LaaState GtaPatches::GetLaaState() {
  const std::string path = ExePath();
  if (path.empty()) return kLaaUnreadable;
  uint32_t offset = 0;
  uint16_t characteristics = 0;
  if (!ReadPeCharacteristics(path, &offset, &characteristics)) return kLaaUnreadable;
  if (characteristics & laa::kLargeAddressAware) return kLaaEnabled;
  platform::FileSystem& files = platform::Os().Files();
  // A zero-length write puts no bytes in the file; it only probes whether the file can be written.
  if (files.WriteAt(path, 0, nullptr, 0)) return kLaaWritable;
  // The failure code belongs to the probe just above, so no other file call may come between them.
  return files.LastFailure().code == platform::kErrSharingViolation ? kLaaLocked : kLaaNotWritable;
}

std::string GtaPatches::LaaBackupPath() {
  const std::string path = ExePath();
  return path.empty() ? std::string() : path + laa::kBackupSuffix;
}

std::string GtaPatches::LaaStatusText() { return StatusText(); }

bool GtaPatches::EnableLaa() {
  const std::string path = ExePath();
  if (path.empty()) return Finish(text::kNoPath, false);
  switch (GetLaaState()) {
    case kLaaEnabled: return Finish(text::kAlready, true);
    case kLaaLocked: return Finish(text::kLocked, false);
    case kLaaNotWritable: return Finish(text::kNotWritable, false);
    case kLaaUnreadable: return Finish(text::kUnreadable, false);
    case kLaaWritable: break;
  }
  platform::FileSystem& files = platform::Os().Files();
  const std::string backup = path + laa::kBackupSuffix;
  // An existing backup is kept, so a later run cannot replace the first copy with a newer state of
  // the executable. Without a backup, nothing is written.
  if (!files.Exists(backup) && !files.Copy(path, backup, false)) return Finish(text::kNoBackup, false);
  if (!files.WriteAt(path, 0, nullptr, 0)) return Finish(text::kNoOpen, false);
  uint32_t offset = 0;
  uint16_t characteristics = 0;
  // GetLaaState does not hand out the offset, so the word is located again just before it is
  // changed.
  if (!ReadPeCharacteristics(path, &offset, &characteristics)) return Finish(text::kHeaderNotWritten, false);
  // The other flags survive: 0x010F becomes 0x012F, written as 0x2F, 0x01.
  const std::array<uint8_t, 2> word = laa::FlagSetBytes(characteristics);
  if (!files.WriteAt(path, offset, word.data(), word.size())) return Finish(text::kHeaderNotWritten, false);
  core::LogF(core::kLogInf, "GtaPatches: LAA flag set on gta_sa.exe - takes effect next launch");
  return Finish(text::kEnabled, true);
}

}  // namespace qv::fixes
