// Texture dictionaries walked through their lists, with every walk bounded
// and every read guarded.
#include "assets/rw/texture_access.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_layer.h"
#include "assets/rw/rw_routines.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/ascii_case.h"
#include "platform/game_memory.h"
#include "platform/fault_guard.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::gta::WriteGame;
using qv::platform::RunGuarded;

namespace {

// A list longer than this is taken as corrupt and not walked further.
constexpr uint32_t kMaxListWalk = 65536;

constexpr uint32_t kPageBytes = 0x1000;

// How many model ids from `first` have their info pointers on the same page
// of the table (at least one, at most up to the last id).
uint32_t IdsOnTablePage(uint32_t first) {
  const uint32_t addr = A::kModelInfoTable + 4 * first;
  const uint32_t onPage = (kPageBytes - (addr & (kPageBytes - 1))) / 4;
  return std::min(std::max(onPage, 1u), A::kModelIdCount - first);
}

// The info pointers of `count` ids from `first`, all on one page of the table.
// The table lives in the game's image, so the page reads in one go; a page
// that is not committed holds nothing readable. Otherwise each entry is read
// on its own, exactly as ModelInfo reads it.
void ReadModelInfoPage(uint32_t first, uint32_t count, uint32_t* out) {
  platform::GameMemory& mem = platform::Mem();
  const uint32_t addr = A::kModelInfoTable + 4 * first;
  if (mem.Read(addr, out, 4 * static_cast<size_t>(count))) return;
  platform::MemRegion region;
  if (mem.QueryRegion(addr, &region) && region.state != platform::kMemCommit) {
    std::fill_n(out, count, 0u);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = RwLayer::ModelInfo(first + i);
}

// The texture's name, at most 32 characters (inside a guard).
std::string ReadTextureName(uint32_t texture) {
  char name[kTextureNameChars] = {};
  for (size_t i = 0; i < kTextureNameChars; ++i) {
    name[i] = static_cast<char>(ReadGame<uint8_t>(texture + A::kTexName + static_cast<uint32_t>(i)));
    if (name[i] == '\0') return std::string(name, i);
  }
  return std::string(name, kTextureNameChars);
}

// Calls fn(texture) for each texture of the dictionary in list order until it
// returns false (inside a guard).
template <class Fn>
void ForEachTexture(uint32_t dictionary, Fn&& fn) {
  const uint32_t head = dictionary + A::kDictTextureList;
  uint32_t link = ReadGame<uint32_t>(head + A::kLinkNext);
  for (uint32_t i = 0; link != head && link != 0 && i < kMaxListWalk; ++i) {
    if (!fn(link - A::kTexLink)) return;
    link = ReadGame<uint32_t>(link + A::kLinkNext);
  }
}

int DumpBody(uint32_t dictionary, const char* label) {
  int n = 0;
  ForEachTexture(dictionary, [&](uint32_t texture) {
    if (n >= kDumpTexturesCap) return false;
    const std::string name = ReadTextureName(texture);
    LogF(kLogInf, "RenderWare: %s tex[%d] = '%.32s'", label, n, name.c_str());
    ++n;
    return true;
  });
  return n;
}

}  // namespace

bool TextureNameEquals(std::string_view a, std::string_view b) {
  return platform::EqualsIgnoringCase(a.substr(0, kTextureNameChars), b.substr(0, kTextureNameChars));
}

std::string TextureNameKey(std::string_view name) {
  std::string key(name.substr(0, kTextureNameChars));
  for (char& c : key) c = platform::AsciiLower(c);
  return key;
}

uint32_t LoadTxdFile(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  uint32_t dictionary = 0;
  if (!RunGuarded([&] { dictionary = RwLayer::Instance().ReadTXD(path); })) return 0;
  return dictionary;
}

void DestroyTxd(uint32_t dictionary) {
  if (dictionary == 0) return;
  RunGuarded([&] { R::kRwTexDictionaryDestroy(dictionary); });
}

uint32_t GetModelTxd(uint32_t modelId) {
  if (modelId >= A::kModelIdCount) return 0;
  const uint32_t info = RwLayer::ModelInfo(modelId);
  if (info == 0) return 0;
  uint32_t dictionary = 0;
  RunGuarded([&] {
    const uint32_t entry = RwLayer::TxdEntry(ReadGame<int16_t>(info + A::kInfoTxdSlot));
    if (entry != 0) dictionary = ReadGame<uint32_t>(entry + A::kTxdEntryDictionary);
  });
  return dictionary;
}

uint32_t FindTexture(uint32_t dictionary, std::string_view name) {
  if (dictionary == 0 || name.empty()) return 0;
  uint32_t found = 0;
  RunGuarded([&] {
    ForEachTexture(dictionary, [&](uint32_t texture) {
      if (!TextureNameEquals(ReadTextureName(texture), name)) return true;
      found = texture;
      return false;
    });
  });
  return found;
}

uint32_t FirstTexture(uint32_t dictionary) {
  if (dictionary == 0) return 0;
  uint32_t first = 0;
  RunGuarded([&] {
    ForEachTexture(dictionary, [&](uint32_t texture) {
      first = texture;
      return false;
    });
  });
  return first;
}

uint32_t GetTextureRaster(uint32_t texture) {
  if (texture == 0) return 0;
  uint32_t raster = 0;
  RunGuarded([&] { raster = ReadGame<uint32_t>(texture + A::kTexRaster); });
  return raster;
}

bool SetTextureRaster(uint32_t texture, uint32_t raster) {
  if (texture == 0 || raster == 0) return false;
  return RunGuarded([&] { WriteGame<uint32_t>(texture + A::kTexRaster, raster); });
}

int DumpTxdDict(uint32_t dictionary, const char* label) {
  if (dictionary == 0 || label == nullptr) return 0;
  int n = 0;
  if (!RunGuarded([&] { n = DumpBody(dictionary, label); })) {
    LogF(kLogWrn, "RenderWare: DumpTxdDict faulted");
    return 0;
  }
  return n;
}

int DumpModelTxd(uint32_t modelId) {
  const uint32_t dictionary = GetModelTxd(modelId);
  if (dictionary == 0) {
    LogF(kLogWrn, "RenderWare: DumpModelTxd - model TXD not loaded");
    return 0;
  }
  char label[24];
  std::snprintf(label, sizeof label, "TXD[%d]", static_cast<int>(modelId));
  const int n = DumpTxdDict(dictionary, label);
  LogF(kLogInf, "RenderWare: model %d TXD has %d texture(s)", static_cast<int>(modelId), n);
  return n;
}

int DumpStreamedWorldObjectTextures() {
  LogF(kLogInf, "RenderWare: dumping textures of loaded world-object models (id>=615)...");
  RwLayer& layer = RwLayer::Instance();
  const bool trusted = layer.CalibrationState() == Calibration::kTrusted;
  int models = 0, names = 0;
  const bool ran = RunGuarded([&] {
    // The table is taken a page at a time: one read per page, not per id.
    uint32_t infos[kPageBytes / 4];
    uint32_t pageFirst = 0, pageCount = 0;
    for (uint32_t id = kFirstWorldObjectModel; id < A::kModelIdCount && models < kDumpModelsCap; ++id) {
      if (id >= pageFirst + pageCount) {
        pageFirst = id;
        pageCount = IdsOnTablePage(id);
        ReadModelInfoPage(pageFirst, pageCount, infos);
      }
      const uint32_t info = infos[id - pageFirst];
      if (info == 0) continue;
      const uint32_t dictionary = GetModelTxd(id);
      if (dictionary == 0) continue;
      if (trusted) {
        const int32_t type = layer.GetModelType(info);
        if (type != A::kTypeAtomic && type != A::kTypeTimed) continue;
      }
      int listed = 0;
      ForEachTexture(dictionary, [&](uint32_t texture) {
        if (listed >= kDumpNamesPerModel) return false;
        const std::string name = ReadTextureName(texture);
        LogF(kLogInf, "RenderWare: obj[%d] tex[%d] = '%.32s'", static_cast<int>(id), listed, name.c_str());
        ++listed;
        return true;
      });
      names += listed;
      if (listed > 0) ++models;
    }
  });
  if (!ran) {
    LogF(kLogWrn, "RenderWare: DumpStreamedWorldObjectTextures faulted");
    return 0;
  }
  LogF(kLogInf, "RenderWare: dumped %d world-object model(s), %d texture(s)%s - retex with /retex <model> <tex>", models,
       names, models >= kDumpModelsCap ? " (capped)" : "");
  return models;
}

}  // namespace qv::assets::rw
