#pragma once
// The cutscene module's readers of the game's own data: the IMG directories,
// main.scm's scene interiors, and the archive and texture-dictionary lookups
// in the running game.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "world/cutscene/img_directory.h"

namespace qv::gta {

inline constexpr uint32_t kCutsImgMaxEntries = 20000;
inline constexpr uint32_t kGta3ImgMaxEntries = 200000;
inline constexpr uint64_t kMainScmMaxSize = 0x4000000;  // 64 MiB
inline constexpr size_t kSceneNameBytes = 8;
inline constexpr int32_t kMaxInterior = 32;

// The directory of the archive at `path` through Os().Files().
ImgDirStatus ReadImgFile(const std::string& path, uint32_t maxCount, const ImgVisitor& visit);

// Splits an entry name at its last ".": base and extension (from the ".") upper-cased. False without a ".".
bool SplitEntryName(const std::string& name, std::string* base, std::string* ext);
std::string UpperAscii(std::string s);

// Every scene load (E4 02 09 + 8-byte name) with the interior the 24 bytes
// before it switch to, in file order: a name may come more than once. Pure.
using MainScmVisitor = std::function<void(const std::string& name, int32_t interior)>;
void ForEachMainScmInterior(const uint8_t* data, size_t size, const MainScmVisitor& found);
// The same by name, added to `interiors`: a name already there (or found
// earlier in the file) keeps its value.
void ScanMainScm(const uint8_t* data, size_t size, std::unordered_map<std::string, int32_t>* interiors);

// Exact, case-sensitive search.
bool NameInList(const std::string& name, const std::vector<std::string>& list);

struct ImgLocation {
  uint32_t offset = 0;  // sectors
  uint32_t size = 0;    // sectors
};
bool FindCsplayInGta3Img(ImgLocation* out);
int FindGta3ImgArchive();
uint32_t GameNameKey(const char* name);  // 0 when the routine faulted
int FindPlayerTxdSlot();

}  // namespace qv::gta
