// The VER2 directory reader and the main.scm scanner on hostile bytes: the
// first byte picks the reader; every entry the directory yields lies inside
// the input and no name exceeds 24 characters, and every interior found lies
// in 0..32 under a name of 1..8 characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "world/cutscene/game_data.h"
#include "world/cutscene/img_directory.h"

namespace {
void Check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  if (data[0] & 1) {
    // Every load found, repeats included: what a table by name would keep is among them.
    qv::gta::ForEachMainScmInterior(body, n, [](const std::string& name, int32_t interior) {
      Check(!name.empty() && name.size() <= qv::gta::kSceneNameBytes);
      Check(interior >= 0 && interior <= qv::gta::kMaxInterior);
    });
    return 0;
  }
  size_t entries = 0;
  const uint32_t limit = (data[0] & 2) ? qv::gta::kCutsImgMaxEntries : 3;
  const auto st = qv::gta::ReadImgDirectory(body, n, limit, [&](const qv::gta::ImgEntry& e) {
    Check(e.name.size() <= qv::gta::kImgNameSize);
    ++entries;
    return true;
  });
  Check(qv::gta::kImgHeaderSize + entries * qv::gta::kImgEntrySize <= n || entries == 0);
  Check(entries <= limit);
  if (st == qv::gta::ImgDirStatus::kDone) Check(entries >= 1);
  return 0;
}
