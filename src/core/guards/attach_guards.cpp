/*
 * Recognises vehicle model infos whose structure pointer is null, counts the calls skipped for
 * them and describes the state of the structure pool. The detours ask HasVehicleStruct first and
 * go to NullStructHit on a miss; it formats a line just for the hits ShouldReportHit selects. Game
 * memory is read with guarded reads, so a bad pointer gives a default value.
 */
#include "core/guards/attach_guards.h"

#include <cstdio>

#include "core/pool/vehicle_pool_enlarger.h"
#include "platform/game_memory.h"

namespace qv::core {
namespace {

constexpr uint32_t kLowestPoolPointer = 0x10000;
constexpr int32_t kMaxCountedSlots = 4096;
constexpr size_t kDumpBytes = 12;

}  // namespace

bool AttachGuards::HasVehicleStruct(uint32_t modelInfo) {
  return modelInfo != 0 && platform::Mem().ReadOr<uint32_t>(modelInfo + kModelInfoVehicleStruct, 0) != 0;
}

bool AttachGuards::NullStructHit(const char* label, uint32_t modelInfo, std::string* line) {
  // fetch_add returns the old value, so + 1 numbers this hit from 1. Both guards share the
  // counter; hits 1 to 8 and then 200, 400 and so on are reported.
  const uint32_t count = nullStructHits_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!ShouldReportHit(count)) return false;
  *line = FormatNullStructLine(label, count, modelInfo);
  return true;
}

std::string AttachGuards::FormatNullStructLine(const char* label, uint32_t count, uint32_t modelInfo) {
  auto& mem = platform::Mem();
  // A null model info has nothing to print: model -1, class 0.
  int model = -1;
  unsigned cls = 0;
  if (modelInfo != 0) {
    model = mem.ReadOr<uint16_t>(modelInfo + kModelInfoModel, 0xFFFF);
    if (model == 0xFFFF) model = -1;
    cls = mem.ReadOr<uint8_t>(modelInfo + kModelInfoClass, 0);
  }
  const uint32_t pool = mem.ReadOr<uint32_t>(kVehicleStructPoolPtr, 0);
  char buf[400];
  struct {
    GamePoolHeader h;
    uint32_t extra;
  } header{};
  if (pool <= kLowestPoolPointer || !mem.Read(pool, &header, sizeof header)) {
    std::snprintf(buf, sizeof buf, "RenderWare: NULL m_pVehicleStruct @%s - SKIP (#%u) model=%d cls=%u pool-ptr bad=0x%08X",
                  label, count, model, cls, pool);
    return buf;
  }
  const GamePoolHeader& h = header.h;
  int freeSlots = -1;
  uint8_t flags[kMaxCountedSlots];
  // size comes from game memory, so it is checked before it serves as a read length into flags. If
  // the check or the read fails, free stays -1, which differs from 0 for a full pool.
  const bool sizeSane = h.size >= 1 && h.size <= kMaxCountedSlots;
  if (sizeSane && mem.Read(h.map, flags, static_cast<size_t>(h.size))) {
    freeSlots = 0;
    for (int32_t i = 0; i < h.size; ++i) freeSlots += (flags[i] & 0x80) != 0;
  }
  char dump[kDumpBytes * 3 + 1] = "";
  uint8_t first[kDumpBytes];
  size_t dumpCount = kDumpBytes;
  if (sizeSane && static_cast<size_t>(h.size) < dumpCount) dumpCount = static_cast<size_t>(h.size);
  if (mem.Read(h.map, first, dumpCount)) {
    // Each byte takes three characters; the limit of 4 leaves room for the NUL, which the next
    // byte overwrites.
    for (size_t i = 0; i < dumpCount; ++i) std::snprintf(dump + i * 3, 4, "%02X ", first[i]);
  }
  std::snprintf(buf, sizeof buf,
                "RenderWare: NULL m_pVehicleStruct @%s - SKIP (#%u) model=%d cls=%u | pool obj=0x%08X map=0x%08X "
                "size=%d firstFree=%d free=%d | map[0..11]=%s",
                label, count, model, cls, h.obj, h.map, h.size, h.firstFree, freeSlots, dump);
  return buf;
}

}  // namespace qv::core
