#pragma once
// The catalogue of game fixes: 29 entries in a fixed order, each switched on
// and off while the game runs and each reporting what happened to it. A
// byte-edit entry is one CodePatch (every site checked before any write, the
// unit written under a thread freeze and rolled back on failure); a hook
// entry calls the install and uninstall of the fix that owns it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/line_sink.h"
#include "fixes/patches/hook_slots.h"
#include "fixes/patches/patch_table.h"
#include "platform/code_patch.h"

namespace qv::fixes {

// What happened to an entry last, for the patches page and the log.
enum class PatchStatus : uint8_t {
  kNotImplemented,
  kOff,
  kActive,
  kFoundPatched,   // the site already held the replacement (or NOPs): left alone
  kVerifyFailed,   // a site held other bytes or could not be read: nothing written
  kInstallFailed,  // a hook entry's install answered false
  kWriteFailed,    // a write failed (rolled back) or threads kept running in the bytes
  kRevertFailed,   // switching off failed: the fix stays active
};

const char* PatchStatusName(PatchStatus s);

struct ByteEdit {
  uint32_t address = 0;
  std::vector<uint8_t> expected;
  std::vector<uint8_t> patched;
  std::vector<uint8_t> saved;  // the bytes found when the replacement was written
  bool applied = false;
};

struct PatchEntry {
  const char* id = "";
  const char* nameCz = "";
  const char* nameEn = "";
  const char* descCz = "";
  const char* descEn = "";
  int32_t category = kPatchCrash;
  bool defaultEnabled = false;
  bool implemented = false;
  std::vector<ByteEdit> edits;
  std::atomic<bool> applied{false};  // read by the overlay without the catalogue's lock
  bool (*install)() = nullptr;
  bool (*uninstall)() = nullptr;

  std::atomic<PatchStatus> status{PatchStatus::kNotImplemented};
  std::vector<uint8_t> foundBytes;  // after a verify failure: what the failing site held (under the lock)
  platform::CodePatch patch;        // the byte edits as one unit
};

// The game executable's Large Address Aware flag, as the patches page shows it.
enum LaaState : int32_t {
  kLaaUnreadable = 0,   // the executable or its header cannot be read
  kLaaEnabled = 1,      // the flag is already set
  kLaaWritable = 2,     // not set, and the file opens for writing
  kLaaLocked = 3,       // a sharing violation: the game runs from it
  kLaaNotWritable = 4,  // cannot be opened for writing for another reason
};

struct GtaPatchesDeps {
  core::LineSink* log = nullptr;
  bool (*writeSetting)(std::string_view key, std::string_view value) = nullptr;
  bool (*readSetting)(std::string_view key, bool def) = nullptr;
  std::span<const HookSlot> hooks;  // a hook entry without a slot here is not built yet
};

class GtaPatches {
 public:
  static GtaPatches& Instance();

  // Public so tests can run private catalogues; the plug-in uses Instance().
  explicit GtaPatches(GtaPatchesDeps deps) : deps_(deps) {}
  GtaPatches(const GtaPatches&) = delete;
  GtaPatches& operator=(const GtaPatches&) = delete;

  // Builds the table once; a second call does nothing.
  void Init(uintptr_t gameModule);
  // Start-up: applies each implemented entry whose patch_<id> is on, in table order.
  void ApplyWanted();
  // True when the entry is active after the call.
  bool Apply(PatchEntry& entry);
  // Switches an active entry off; true when it is off afterwards.
  bool Revert(PatchEntry& entry);
  // Writes patch_<id> and applies or reverts; returns the entry's real state
  // (an unimplemented entry: the wanted state). Unknown id: false, nothing written.
  bool SetEnabled(const char* id, bool on);
  // The per-frame stage: the clothes fix's CJ rebuild after a given-up piece.
  void OnFrame();

  bool Initialised() const { return initialised_.load(std::memory_order_acquire); }
  // The entries in table order; empty until Init has published them.
  std::span<PatchEntry> Entries();
  uint32_t ModuleBase() const { return moduleBase_; }
  // The bytes a failed verify found at the failing site (a copy, taken under the lock).
  std::vector<uint8_t> FoundBytes(const PatchEntry& entry);

  static std::string ConfigKey(const char* id);

  // Shared by every game fix.
  static bool VerifyBytes(uint32_t address, const uint8_t* bytes, size_t length);
  static bool WriteProtected(uint32_t address, const uint8_t* bytes, uint8_t* backup, size_t length);
  static bool ProbeReadable(uint32_t address, size_t length);
  static std::vector<uint8_t> MakeNops(int n);

  // The executable's Large Address Aware flag (the game's main thread; files
  // through the one file seam, the path from the host module). Setting it
  // copies the executable to LaaBackupPath first, unless a backup is there
  // already: an existing backup is never replaced.
  static LaaState GetLaaState();
  static bool EnableLaa();
  // The outcome text of the last EnableLaa; empty before the first.
  static std::string LaaStatusText();
  // The executable's path with ".qv-backup"; empty when the path is unavailable.
  static std::string LaaBackupPath();
  // The file offset of the file header's Characteristics word, and the word.
  static bool ReadPeCharacteristics(const std::string& path, uint32_t* offset, uint16_t* characteristics = nullptr);

 private:
  bool ApplyLocked(PatchEntry& entry);
  bool RevertLocked(PatchEntry& entry);
  void ReportEdit(PatchEntry& entry, const ByteEdit& edit);
  PatchEntry* Find(const char* id);
  void Line(core::LogLevel level, const char* fmt, ...) QV_PRINTF_LIKE(3, 4);

  GtaPatchesDeps deps_;
  uint32_t moduleBase_ = 0;
  std::atomic<bool> initialised_{false};
  std::vector<PatchEntry> entries_;
  // Apply, Revert and SetEnabled: the start-up application and a live switch can meet.
  std::mutex lock_;
};

// The start-up row: Init with the game module, then the wanted entries.
void InitGtaPatches(uintptr_t gameModule);
// The frame stage.
void GtaPatchesFrameStep();

}  // namespace qv::fixes
