/*
 * Gathers cutscene facts from the game's files and from its running memory. The file half walks
 * IMG directories and scans main.scm, filling the manager's name lists and its table of interiors
 * by scene. Names are stored upper-cased because NameInList compares exactly. The memory half
 * searches the archive table and the texture-dictionary pool, and a failed read or guarded call
 * there ends in a fallback value. IndexCutsImg comes first and starts IndexCutsceneImg itself once
 * its own archive has been read.
 */
#include "world/cutscene/game_data.h"

#include <algorithm>
#include <cstring>

#include "core/log/log.h"
#include "world/cutscene/cutscene_layout.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/cutscene/cutscene_routines.h"
#include "world/cutscene/cutscene_slots.h"
#include "game/game_access.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::gta {

namespace C = cutscene_layout;
using qv::core::LogF;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;
using qv::platform::Os;
using qv::platform::RunGuarded;

// A failed read counts as 0 bytes, so a missing file comes back as kNoHeader and a failure further
// on as kShortEntry, after the visitor has seen the earlier entries.
ImgDirStatus ReadImgFile(const std::string& path, uint32_t maxCount, const ImgVisitor& visit) {
  const std::string native = platform::NativePath(path);
  platform::FileSystem& files = Os().Files();
  return ReadImgDirectory(
      [&](uint64_t offset, void* buf, size_t n) -> size_t {
        size_t got = 0;
        return files.ReadAt(native, offset, buf, n, &got) ? got : 0;
      },
      maxCount, visit);
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool SplitEntryName(const std::string& name, std::string* base, std::string* ext) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  *base = UpperAscii(name.substr(0, dot));
  *ext = UpperAscii(name.substr(dot));
  return true;
}

bool NameInList(const std::string& name, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// In BB 04 04 03 E4 02 09 "INTRO" the load is found at i = 4. The walk back stops at k = 1, type
// byte 4 says the value is one byte, and the visitor gets INTRO with 3.
void ForEachMainScmInterior(const uint8_t* d, size_t size, const MainScmVisitor& found) {
  // The 13 keeps the opcode bytes and the 8-byte name inside the buffer for any i that memchr can
  // return, and keeps memchr's length above zero.
  for (size_t i = 0; i + 13 < size; ++i) {
    // Straight to the next opcode's first byte: the script is megabytes, its loads few.
    const void* next = std::memchr(d + i, 0xE4, size - 13 - i);
    if (next == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(next) - d);
    if (d[i + 1] != 0x02 || d[i + 2] != 0x09) continue;
    const char* raw = reinterpret_cast<const char*>(d + i + 3);
    const std::string name = UpperAscii(std::string(raw, strnlen(raw, kSceneNameBytes)));
    if (name.empty()) continue;
    const size_t low = i > 24 ? i - 24 : 0;
    // The nearest BB 04 before the load decides: the break below ends the walk even when its value
    // is unusable. With i = 0 the start i - 1 wraps round, which the i >= 1 test catches before a
    // byte is read.
    for (size_t k = i - 1; i >= 1 && k >= low + 1; --k) {
      if (d[k - 1] != 0xBB || d[k] != 0x04) continue;
      // The value's bytes lie before the load, inside the buffer.
      int64_t value = -1;
      switch (d[k + 1]) {
        case 4: value = d[k + 2]; break;
        case 5: {
          int16_t v;
          std::memcpy(&v, d + k + 2, 2);
          value = v;
          break;
        }
        // Read as unsigned into 64 bits, a value with the top bit set stays large and fails the
        // kMaxInterior test. The 16-bit case is signed, so there it turns negative and fails the
        // other test.
        case 6: {
          uint32_t v;
          std::memcpy(&v, d + k + 2, 4);
          value = v;
          break;
        }
        default: break;
      }
      if (value >= 0 && value <= kMaxInterior) found(name, static_cast<int32_t>(value));
      break;
    }
  }
}

void ScanMainScm(const uint8_t* d, size_t size, std::unordered_map<std::string, int32_t>* interiors) {
  // try_emplace: a name seen before costs no node.
  ForEachMainScmInterior(d, size,
                         [&](const std::string& name, int32_t interior) { interiors->try_emplace(name, interior); });
}

// A directory cut short (kShortEntry) is still used with the names read up to that point. The
// other failures return early, and then cutscene.img is not indexed either.
void CutsceneManager::IndexCutsImg() {
  // Set before the read, so a failed attempt counts as tried too.
  cutsImgTried_ = true;
  cutNames_.clear();
  ifpNames_.clear();
  datNames_.clear();
  const std::string path = GameFolder() + "\\anim\\cuts.img";
  const ImgDirStatus st = ReadImgFile(path, kCutsImgMaxEntries, [&](const ImgEntry& e) {
    std::string base, ext;
    if (!SplitEntryName(e.name, &base, &ext)) return true;
    if (ext == ".CUT") cutNames_.push_back(base);
    else if (ext == ".IFP") ifpNames_.push_back(base);
    else if (ext == ".DAT") datNames_.push_back(base);
    return true;
  });
  if (st == ImgDirStatus::kNoHeader) {
    if (!Os().Files().Exists(platform::NativePath(path)))
      LogF(kLogWrn, "CutsceneManager: anim\\cuts.img not readable - name checks disabled");
    return;
  }
  if (st == ImgDirStatus::kNotVer2) {
    LogF(kLogWrn, "CutsceneManager: anim\\cuts.img is not a VER2 archive - name checks disabled");
    return;
  }
  if (st == ImgDirStatus::kBadCount) return;
  // An archive without a single .CUT entry does not count as indexed, since a lookup in an empty
  // list would reject any name.
  cutsImgIndexed_ = !cutNames_.empty();
  LogF(kLogInf, "CutsceneManager: indexed anim\\cuts.img - %u .CUT, %u .IFP, %u .DAT",
       static_cast<unsigned>(cutNames_.size()), static_cast<unsigned>(ifpNames_.size()),
       static_cast<unsigned>(datNames_.size()));
  IndexCutsceneImg();
}

void CutsceneManager::IndexCutsceneImg() {
  castModelNames_.clear();
  const std::string path = GameFolder() + "\\models\\cutscene.img";
  const ImgDirStatus st = ReadImgFile(path, kCutsImgMaxEntries, [&](const ImgEntry& e) {
    const size_t dot = e.name.rfind('.');
    // The extension plays no part here, and a name without a dot is taken whole.
    const std::string base = dot == std::string::npos ? e.name : e.name.substr(0, dot);
    if (!base.empty()) castModelNames_.push_back(UpperAscii(base));
    return true;
  });
  if (st == ImgDirStatus::kNoHeader) {
    if (!Os().Files().Exists(platform::NativePath(path)))
      LogF(kLogWrn, "CutsceneManager: models\\cutscene.img not readable - this is where the game looks up every "
                    "cutscene CAST model, so a cutscene cannot load without it");
    return;
  }
  if (st == ImgDirStatus::kNotVer2) {
    LogF(kLogWrn, "CutsceneManager: models\\cutscene.img is not a VER2 archive");
    return;
  }
  if (st == ImgDirStatus::kBadCount) return;
  LogF(kLogInf, "CutsceneManager: indexed %u cast model(s) in models\\cutscene.img",
       static_cast<unsigned>(castModelNames_.size()));
}

// False also when the index is empty, so a no does not prove that the model is missing.
bool CutsceneManager::HasCastModelFile(const char* name) const {
  if (!name || !*name || castModelNames_.empty()) return false;
  return NameInList(UpperAscii(name), castModelNames_);
}

void CutsceneManager::ReadMainScm() {
  mainScmTried_ = true;
  const std::string path = platform::NativePath(GameFolder() + "\\data\\script\\main.scm");
  std::vector<uint8_t> bytes;
  const platform::BoundedRead r = Os().Files().ReadAll(path, 1, kMainScmMaxSize, bytes);
  if (r == platform::BoundedRead::OpenFailed) {
    LogF(kLogInf, "CutsceneManager: data\\script\\main.scm not readable - cutscenes will play in whatever interior "
                  "the player is already in");
    return;
  }
  // Other failures leave without a log line, and the interior table stays as it was.
  if (r != platform::BoundedRead::Ok) return;
  // Straight into the table, no map in between.
  ScanMainScm(bytes.data(), bytes.size(), &sceneInteriors_);
  LogF(kLogInf, "CutsceneManager: read main.scm - %zu cutscene(s) carry an interior the mission switches to",
       sceneInteriors_.size());
}

// The walk stops at the first match. The directory status is dropped because kDone covers both an
// early stop and a full walk, so `found` has to tell them apart. A match whose two sizes are both
// 0 still returns false.
bool FindCsplayInGta3Img(ImgLocation* out) {
  bool found = false;
  const ImgDirStatus st =
      ReadImgFile(GameFolder() + "\\models\\gta3.img", kGta3ImgMaxEntries, [&](const ImgEntry& e) {
        if (UpperAscii(e.name) != "CSPLAY.DFF") return true;
        out->offset = e.offset;
        out->size = e.streamSize ? e.streamSize : e.archiveSize;
        found = true;
        return false;
      });
  (void)st;
  return found && out->size != 0;
}

// Gives the index of the first slot whose path contains GTA3.IMG, in any letter case and under any
// folder. Empty slots are skipped, not taken as the end of the table.
int FindGta3ImgArchive() {
  int result = -1;
  const bool ok = RunGuarded([&] {
    for (int i = 0; i < C::kImgArchiveCount; ++i) {
      // One byte longer than the read, so a path that fills all 40 bytes still ends in a NUL.
      char path[41] = {};
      const uint32_t at = C::kImgArchives + C::kImgArchiveSize * static_cast<uint32_t>(i);
      // An unreadable table answers "not found" without an exception: a throw
      // costs far more than the walk.
      if (!Mem().Read(at, path, 40)) return;
      if (path[0] == 0) continue;
      if (UpperAscii(std::string(path, strnlen(path, 40))).find("GTA3.IMG") != std::string::npos) {
        result = i;
        return;
      }
    }
  });
  return ok ? result : -1;
}

uint32_t GameNameKey(const char* name) {
  uint32_t key = 0;
  return routines::kNameKey.CallGuarded(&key, name) ? key : 0;
}

// Follows the pool variable to its record, whose first three words are the object array, the flag
// array and the slot count, then looks for the slot whose stored key equals the key of "player".
int FindPlayerTxdSlot() {
  const uint32_t record = Mem().ReadOr<uint32_t>(C::kTxdPoolVar, 0);
  if (!record) return -1;
  const uint32_t objects = Mem().ReadOr<uint32_t>(record, 0);
  const uint32_t flags = Mem().ReadOr<uint32_t>(record + 4, 0);
  const int32_t size = Mem().ReadOr<int32_t>(record + 8, 0);
  // The upper limit bounds the walk should the record hold garbage.
  if (!objects || !flags || size < 1 || size > 40000) return -1;
  uint32_t key = 0;
  // Called directly, not through GameNameKey, whose 0 would not tell a fault from a key.
  if (!routines::kNameKey.CallGuarded(&key, "player")) return -1;
  for (int32_t i = 0; i < size; ++i) {
    // Slots with a negative flag are passed over, and an unreadable flag falls back to -1 and is
    // treated the same.
    const int8_t flag = Mem().ReadOr<int8_t>(flags + static_cast<uint32_t>(i), -1);
    if (flag < 0) continue;
    if (Mem().ReadOr<uint32_t>(objects + C::kTxdSlotSize * static_cast<uint32_t>(i) + C::kTxdSlotKey, 0) == key)
      return i;
  }
  return -1;
}

}  // namespace qv::gta
