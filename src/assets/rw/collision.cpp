// Collision files: checked whole, then loaded by the game's own loader of
// their version into a fresh collision model for the model.
#include <cstring>
#include <vector>

#include "assets/rw/game_addresses.h"
#include "assets/rw/model_art.h"
#include "assets/rw/rw_validate.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/fault_guard.h"
#include "platform/file_system.h"
#include "platform/os_env.h"
#include "platform/rate_limit.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::gta::WriteGame;
using qv::platform::RunGuarded;

namespace {

constexpr uint32_t kBodyOffset = 32;
// ValidateCol itself returns -2 to -5 and -7, so these values stay distinguishable from those in
// the logged status.
constexpr int kColFault = -23, kColNoModel = -1, kColNoMemory = -6;
qv::platform::RateLimiter g_bodyRefusals{5, 50};

}  // namespace

// Returns 0 or a negative status. Validation comes before any allocation or game call because the
// game's loaders trust the counts and offsets they are given.
int ModelArt::InstallCollision(uint32_t modelId, uint32_t modelInfo, const uint8_t* bytes, uint32_t length) {
  const char* rule = "";
  const int check = ValidateCol(bytes, length, &rule);
  if (check == kColBodyOutside && g_bodyRefusals.ShouldLog())
    LogF(qv::core::kLogWrn, "RenderWare: collision for model %d refused - its body breaks the %s rule",
         static_cast<int32_t>(modelId), rule);
  if (check != 0) return check;
  if (modelInfo == 0) return kColNoModel;

  uint32_t col = 0;
  // Guarded apart from the load, so a fault here gives -23 and a null result -6, both with the
  // model's current collision untouched.
  if (!RunGuarded([&] { col = R::kGameAlloc(A::kColModelSize); })) return kColFault;
  if (col == 0) return kColNoMemory;

  const uint8_t version = bytes[3];
  uint32_t declared = 0;
  std::memcpy(&declared, bytes + 4, 4);
  // The size field counts from byte 8, and 24 of those bytes are still header: declared 124 means
  // a 100-byte body in a file of at least 132 bytes. ValidateCol has refused anything below 24, so
  // this cannot wrap.
  const uint32_t bodySize = declared - 24;
  const uint8_t* body = bytes + kBodyOffset;
  const bool ok = RunGuarded([&] {
    // Fields the loader doesn't set must read as zero, not as leftover heap contents; the null
    // test on kColData below depends on it.
    for (uint32_t i = 0; i < A::kColModelSize; i += 4) WriteGame<uint32_t>(col + i, 0);
    if (version == 'L') {
      // This loader gets no body size, so only the earlier validation bounds what it reads.
      R::kLoadCollisionV1(body, col, 0);
    } else if (version == '2') {
      R::kLoadCollisionV2(body, bodySize, col, 0);
    } else {
      // Only '3' can arrive here, since ValidateCol returns -7 for other version bytes.
      R::kLoadCollisionV3(body, bodySize, col, 0);
    }
    WriteGame<uint8_t>(col + A::kColSlot, A::kColSlotCustom);
    // Attached only after the loader has finished, so a fault while parsing leaves the model info
    // pointing at its previous collision.
    R::kSetColModel(modelInfo, col, 0);
    R::kColModelChanged(static_cast<int32_t>(modelId), col);
    const uint16_t flags = ReadGame<uint16_t>(modelInfo + A::kInfoFlags);
    WriteGame<uint16_t>(modelInfo + A::kInfoFlags, static_cast<uint16_t>(flags & ~A::kInfoFlagsClearedByCollision));
    R::kModelInfoColChanged(modelInfo);
    const uint32_t data = ReadGame<uint32_t>(col + A::kColData);
    // Leaves only the lambda: a collision without this data block, or without triangles, still
    // counts as installed.
    if (data == 0) return;
    const uint16_t triangles = ReadGame<uint16_t>(data + A::kColDataTriangleCount);
    const uint32_t array = ReadGame<uint32_t>(data + A::kColDataTriangles);
    if (array == 0) return;
    for (uint32_t i = 0; i < triangles; ++i) {
      const uint32_t light = array + i * A::kTriangleSize + A::kTriangleLight;
      // Only a zero light is replaced; values the file supplied are kept.
      if (ReadGame<uint8_t>(light) == 0) WriteGame<uint8_t>(light, A::kDefaultLight);
    }
  });
  return ok ? 0 : kColFault;
}

bool ModelArt::ReplaceCollision(uint32_t modelId, const char* colPath) {
  const int32_t id = static_cast<int32_t>(modelId);
  if (colPath == nullptr || *colPath == '\0') return false;
  // Loading comes first because the model info fetched below is what the new collision gets
  // attached to.
  if (!rw_.EnsureModelLoaded(modelId)) {
    LogF(qv::core::kLogWrn, "RenderWare: model %d failed to stream in (collision replace aborted)", id);
    return false;
  }
  std::vector<uint8_t> bytes;
  const auto read = qv::platform::Os().Files().ReadAll(colPath, 1, kMaxColFileBytes, bytes);
  if (read == qv::platform::BoundedRead::OpenFailed) {
    LogF(qv::core::kLogWrn, "RenderWare: collision file unreadable for model %d", id);
    return false;
  }
  // Read failures other than a failed open end here without a log line.
  if (read != qv::platform::BoundedRead::Ok) return false;
  const int status = InstallCollision(modelId, RwLayer::ModelInfo(modelId), bytes.data(),
                                      static_cast<uint32_t>(bytes.size()));
  if (status != 0) {
    LogF(qv::core::kLogWrn, "RenderWare: collision replace for model %d FAILED (status %d)", id, status);
    return false;
  }
  // The first four bytes have no terminator, so the precision stops the print after the magic,
  // such as COL3.
  LogF(qv::core::kLogInf, "RenderWare: replaced collision for model %d (%.4s, %u bytes)", id,
       reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  return true;
}

}  // namespace qv::assets::rw
