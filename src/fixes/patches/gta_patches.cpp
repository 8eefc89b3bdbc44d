/*
 * Builds the patch catalogue from the table rows and switches its entries on and off. Init
 * publishes the entries once; after that Apply, Revert and SetEnabled take lock_ and reach
 * ApplyLocked or RevertLocked, which run either a hook's functions or the entry's CodePatch.
 * ReportEdit turns a mismatch into a status and a log line. The applied flag and the status are
 * atomics, so they can be read without the lock, while foundBytes needs it. The static helpers at
 * the end check and write game memory without touching the catalogue.
 */
#include "fixes/patches/gta_patches.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fixes/ped_body/clothes_fixes.h"
#include "platform/frozen_write.h"
#include "platform/game_memory.h"

namespace qv::fixes {
namespace {

// Verify reports show at most this many bytes, and their lines at most this
// many characters (a long edit must not flood the log).
constexpr size_t kReportBytes = 16;
constexpr size_t kReportLineChars = 224;

// The lowest 64 KiB is never mapped; a probe there is refused up front.
constexpr uint32_t kLowestProbeAddress = 0x10000;

// The image base printed when the game module handle is unknown.
constexpr uint32_t kDefaultGameBase = 0x400000;

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// Null when no slot carries the id, which FillEntry treats as a hook that is not built.
const HookSlot* FindSlot(std::span<const HookSlot> slots, const char* id) {
  for (const HookSlot& s : slots) {
    if (std::strcmp(s.id, id) == 0) return &s;
  }
  return nullptr;
}

// Fills a freshly sized entry from its row (entries hold atomics, so they are
// built in place, never moved).
void FillEntry(PatchEntry& e, const PatchRow& row, std::span<const HookSlot> slots) {
  // Only the pointers are taken, so the row's texts must outlive the entry.
  e.id = row.id;
  e.nameCz = row.nameCz;
  e.nameEn = row.nameEn;
  e.descCz = row.descCz;
  e.descEn = row.descEn;
  e.category = row.category;
  e.defaultEnabled = row.defaultEnabled;
  e.implemented = row.implemented;
  e.status.store(row.implemented ? PatchStatus::kOff : PatchStatus::kNotImplemented, std::memory_order_relaxed);
  if (row.kind == PatchKind::kHook) {
    const HookSlot* slot = FindSlot(slots, row.id);
    // HookNotBuilt keeps the pointer set. ApplyLocked tells a hook from a byte edit by a non-null
    // install, so a null here would send a hook down the byte-edit path.
    e.install = slot != nullptr ? slot->install : &HookNotBuilt;
    e.uninstall = slot != nullptr ? slot->uninstall : &HookNotBuilt;
    return;
  }
  platform::CodePatch patch;
  // Each edit goes into the patch and into e.edits in the same order, so a site number reported by
  // the patch also indexes e.edits.
  for (const EditRow& r : row.edits) {
    ByteEdit edit;
    edit.address = r.address;
    edit.expected = Bytes(r.expected, r.length);
    edit.patched = r.nops ? GtaPatches::MakeNops(r.length) : Bytes(r.patched, r.length);
    patch.Add(edit.address, edit.expected, edit.patched);
    e.edits.push_back(std::move(edit));
  }
  e.patch = std::move(patch);
}

}  // namespace

const char* PatchStatusName(PatchStatus s) {
  switch (s) {
    case PatchStatus::kNotImplemented: return "not implemented";
    case PatchStatus::kOff: return "off";
    case PatchStatus::kActive: return "active";
    case PatchStatus::kFoundPatched: return "found patched";
    case PatchStatus::kVerifyFailed: return "verify failed";
    case PatchStatus::kInstallFailed: return "install failed";
    case PatchStatus::kWriteFailed: return "write failed";
    case PatchStatus::kRevertFailed: return "revert failed";
  }
  // Reached only by a value outside the enum.
  return "?";
}

void GtaPatches::Line(core::LogLevel level, const char* fmt, ...) {
  if (deps_.log == nullptr) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the full text needed, not what it stored. A 1500-character
  // message is logged as the 1023 characters that fit.
  deps_.log->Line(level, std::string_view(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1));
}

void GtaPatches::Init(uintptr_t gameModule) {
  std::lock_guard<std::mutex> hold(lock_);
  if (initialised_.load(std::memory_order_relaxed)) return;
  moduleBase_ = gameModule != 0 ? static_cast<uint32_t>(gameModule) : kDefaultGameBase;

  // Built aside and published with one release store: a reader that sees
  // `initialised` sees every entry complete.
  const std::span<const PatchRow> rows = PatchRows();
  // Sized once and filled in place, because an entry with atomics cannot be moved by a growing
  // vector.
  std::vector<PatchEntry> built(rows.size());
  int implemented = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    FillEntry(built[i], rows[i], deps_.hooks);
    implemented += rows[i].implemented ? 1 : 0;
  }
  // Swapping exchanges the storage without moving an entry.
  entries_.swap(built);
  initialised_.store(true, std::memory_order_release);
  Line(core::kLogInf, "GtaPatches: table ready (%zu fixes, %d implemented, base 0x%08X)", entries_.size(),
       implemented, moduleBase_);
}

// The acquire load in Initialised pairs with the release store in Init. The storage is not
// replaced afterwards, so spans and entry pointers stay valid as long as the catalogue.
std::span<PatchEntry> GtaPatches::Entries() {
  if (!Initialised()) return {};
  return entries_;
}

std::vector<uint8_t> GtaPatches::FoundBytes(const PatchEntry& entry) {
  // ReportEdit may replace the vector during a live switch, so the copy is made under the lock.
  std::lock_guard<std::mutex> hold(lock_);
  return entry.foundBytes;
}

void GtaPatches::OnFrame() { pedbody::ClothesRetryFrame(); }

std::string GtaPatches::ConfigKey(const char* id) { return std::string("patch_") + (id != nullptr ? id : ""); }

// Results are ignored so that one failed fix does not stop the rest. The lock is taken per entry
// inside Apply, leaving gaps in which a live switch can run.
void GtaPatches::ApplyWanted() {
  for (PatchEntry& e : Entries()) {
    if (!e.implemented) continue;
    const bool wanted = deps_.readSetting != nullptr ? deps_.readSetting(ConfigKey(e.id), e.defaultEnabled)
                                                     : e.defaultEnabled;
    if (wanted) Apply(e);
  }
}

bool GtaPatches::Apply(PatchEntry& entry) {
  std::lock_guard<std::mutex> hold(lock_);
  return ApplyLocked(entry);
}

bool GtaPatches::Revert(PatchEntry& entry) {
  std::lock_guard<std::mutex> hold(lock_);
  return RevertLocked(entry);
}

// Takes no lock itself: SetEnabled calls it while holding lock_, and a std::mutex cannot be locked
// twice by one thread.
PatchEntry* GtaPatches::Find(const char* id) {
  if (id == nullptr) return nullptr;
  for (PatchEntry& e : Entries()) {
    if (std::strcmp(e.id, id) == 0) return &e;
  }
  return nullptr;
}

bool GtaPatches::SetEnabled(const char* id, bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  PatchEntry* entry = Find(id);
  if (entry == nullptr) return false;
  // The wish is stored before the attempt, so it is kept even when applying or reverting fails.
  if (deps_.writeSetting != nullptr) deps_.writeSetting(ConfigKey(entry->id), on ? "1" : "0");
  // Nothing can be applied, so the wanted state is echoed back.
  if (!entry->implemented) return on;
  if (on) {
    ApplyLocked(*entry);
  } else if (entry->applied.load(std::memory_order_relaxed)) {
    RevertLocked(*entry);
  }
  // The real state: false after a failed apply, and still true after a failed revert.
  return entry->applied.load(std::memory_order_relaxed);
}

// The caller must hold lock_. An entry that is already active returns true without touching
// memory, which protects its saved bytes.
bool GtaPatches::ApplyLocked(PatchEntry& e) {
  if (e.applied.load(std::memory_order_relaxed)) return true;
  if (!e.implemented) {
    Line(core::kLogWrn, "GtaPatches: '%s' is listed but NOT IMPLEMENTED yet - nothing to apply", e.id);
    return false;
  }
  if (e.install != nullptr) {
    // Runs with lock_ held, so an install must not call Apply, Revert, SetEnabled or FoundBytes on
    // this catalogue.
    if (e.install()) {
      e.applied.store(true, std::memory_order_release);
      e.status.store(PatchStatus::kActive);
      Line(core::kLogInf, "GtaPatches: applied '%s' (hook)", e.id);
      return true;
    }
    e.status.store(PatchStatus::kInstallFailed);
    Line(core::kLogErr, "GtaPatches: '%s' hook could not be installed - fix NOT active", e.id);
    return false;
  }
  if (e.edits.empty()) {
    Line(core::kLogWrn, "GtaPatches: '%s' is marked implemented but has no byte edits - this is a bug in the patch table",
         e.id);
    return false;
  }
  // Differing lengths are rejected before the patch runs, so no site has been written at this
  // point.
  for (const ByteEdit& edit : e.edits) {
    if (edit.expected.size() != edit.patched.size()) {
      ReportEdit(e, edit);
      return false;
    }
  }
  // The patch compares every site before it writes any; a site that differs
  // or cannot be read is reported as the table's edit.
  const platform::PatchResult r = e.patch.Apply();
  if (!r.ok()) {
    using platform::PatchError;
    // The bound protects the index into e.edits; a site number outside it is handled as a write
    // failure.
    if ((r.error == PatchError::kBytesDiffer || r.error == PatchError::kUnreadable) && r.site < e.edits.size()) {
      ReportEdit(e, e.edits[r.site]);
    } else if (r.error == PatchError::kRollbackFailed) {
      e.status.store(PatchStatus::kWriteFailed);
      // Bytes of a partly written patch may remain here, so the address is logged, unlike in the
      // rolled-back case.
      Line(core::kLogErr, "GtaPatches: '%s' write failed and could not be rolled back at 0x%08X", e.id, r.address);
    } else {
      e.status.store(PatchStatus::kWriteFailed);
      Line(core::kLogErr, "GtaPatches: '%s' write failed - rolled back", e.id);
    }
    return false;
  }
  const auto& saved = e.patch.SavedBytes();
  for (size_t i = 0; i < e.edits.size(); ++i) {
    // Falls back to an empty vector if the patch reports fewer saved sites than there are edits.
    e.edits[i].saved = i < saved.size() ? saved[i] : std::vector<uint8_t>();
    e.edits[i].applied = true;
  }
  e.applied.store(true, std::memory_order_release);
  e.status.store(PatchStatus::kActive);
  Line(core::kLogInf, "GtaPatches: applied '%s'", e.id);
  return true;
}

// The caller must hold lock_. An entry that is not applied counts as success and keeps its status,
// so an earlier verify failure stays visible.
bool GtaPatches::RevertLocked(PatchEntry& e) {
  if (!e.applied.load(std::memory_order_relaxed)) return true;
  bool reverted = false;
  if (e.uninstall != nullptr) {
    reverted = e.uninstall();
  } else {
    // CodePatch refuses to write over a site someone changed since, and keeps
    // a site whose write-back failed marked as ours.
    reverted = e.patch.Revert().ok();
    // Copied even when the revert failed, so each edit shows whether its own site still holds our
    // bytes.
    const auto& written = e.patch.SitesWritten();
    for (size_t i = 0; i < e.edits.size(); ++i) e.edits[i].applied = i < written.size() && written[i];
  }
  // applied is left true here, so a later Revert tries again.
  if (!reverted) {
    e.status.store(PatchStatus::kRevertFailed);
    Line(core::kLogErr, "GtaPatches: could not revert '%s' - it stays active", e.id);
    return false;
  }
  e.applied.store(false, std::memory_order_release);
  e.status.store(PatchStatus::kOff);
  Line(core::kLogInf, e.uninstall != nullptr ? "GtaPatches: reverted '%s' (hook)" : "GtaPatches: reverted '%s'", e.id);
  return true;
}

// Changes only the status, foundBytes and the log. The patched form is looked for at this one site
// alone, not at the entry's others.
void GtaPatches::ReportEdit(PatchEntry& e, const ByteEdit& edit) {
  const size_t n = edit.expected.size() < kReportBytes ? edit.expected.size() : kReportBytes;
  const std::string expectText = platform::HexBytes(edit.expected.data(), n);
  std::vector<uint8_t> found(n);
  const bool readable = platform::Mem().Read(edit.address, found.data(), n);
  const std::string foundText = readable ? platform::HexBytes(found.data(), n) : std::string("<unreadable>");

  bool alreadyPatched = !edit.patched.empty() && VerifyBytes(edit.address, edit.patched.data(), edit.patched.size());
  // A site filled with NOPs also counts as patched, whatever replacement the table holds: if it
  // lists a five-byte call and 90 90 90 90 90 is found, the status is kFoundPatched. Only
  // replacements of up to 16 bytes are tested this way.
  if (!alreadyPatched && !edit.patched.empty() && edit.patched.size() <= kReportBytes) {
    std::vector<uint8_t> now(edit.patched.size());
    // A failed read makes the flag false, and the loop can then only keep it false.
    alreadyPatched = platform::Mem().Read(edit.address, now.data(), now.size());
    for (uint8_t b : now) alreadyPatched = alreadyPatched && b == 0x90;
  }

  // Holds at most kReportBytes bytes, and is emptied when the site cannot be read so that an older
  // report does not linger.
  e.foundBytes = readable ? found : std::vector<uint8_t>();
  e.status.store(alreadyPatched ? PatchStatus::kFoundPatched : PatchStatus::kVerifyFailed);
  char line[1024];
  if (alreadyPatched) {
    std::snprintf(line, sizeof line,
                  "GtaPatches: '%s' at 0x%08X looks already patched - found [%s], the UNPATCHED form is [%s]. "
                  "Skipping. If the behaviour this fixes still happens, doubt this line before doubting the patch",
                  e.id, edit.address, foundText.c_str(), expectText.c_str());
  } else {
    std::snprintf(line, sizeof line, "GtaPatches: '%s' verify FAILED at 0x%08X - not applied. expect [%s] but found [%s]",
                  e.id, edit.address, expectText.c_str(), foundText.c_str());
  }
  std::string_view text(line);
  if (text.size() > kReportLineChars) text = text.substr(0, kReportLineChars);
  if (deps_.log != nullptr) deps_.log->Line(alreadyPatched ? core::kLogInf : core::kLogWrn, text);
}

// False means either different bytes or unreadable memory. A length of 0 is true without any read.
bool GtaPatches::VerifyBytes(uint32_t address, const uint8_t* bytes, size_t length) {
  if (length == 0) return true;
  std::vector<uint8_t> now(length);
  return platform::Mem().Read(address, now.data(), length) && std::memcmp(now.data(), bytes, length) == 0;
}

bool GtaPatches::WriteProtected(uint32_t address, const uint8_t* bytes, uint8_t* backup, size_t length) {
  // The backup is taken before the write, and a failed read stops the write, so a caller that
  // asked for the old bytes is not left without them. Nothing is compared; callers verify first.
  if (backup != nullptr && !platform::Mem().Read(address, backup, length)) return false;
  return platform::WriteCodeFrozen(address, bytes, length);
}

bool GtaPatches::ProbeReadable(uint32_t address, size_t length) {
  if (address < kLowestProbeAddress || length == 0) return false;
  // Keeps the last byte within 32 bits. At address 0xFFFFFFF0 a length of 16 passes, as 15 is not
  // above 15, and 17 is refused. Subtracting on both sides avoids a sum that could wrap.
  if (length - 1 > static_cast<size_t>(UINT32_MAX - address)) return false;
  return platform::Mem().IsReadable(address, length);
}

std::vector<uint8_t> GtaPatches::MakeNops(int n) { return platform::MakeNops(n); }

}  // namespace qv::fixes
