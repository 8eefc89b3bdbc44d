/*
 * Loads the path nodes of all areas once and picks samples from them. Load chains the helpers
 * here: the host's path, its folder, then one file name per area, with each parsed file appended
 * to the same two lists. Query is static and works on whichever list it is given, while the caller
 * keeps the random state between calls.
 */
#include "network/pathreport/path_node_cache.h"

#include <span>

#include "platform/os_env.h"

namespace qv::network {
namespace {

// Long enough for any Windows path the loader hands back.
constexpr uint32_t kHostPathBufferBytes = 32768;

// The classic 32-bit linear congruential step (Numerical Recipes constants).
constexpr uint32_t kLcgMultiplier = 1664525u;
constexpr uint32_t kLcgIncrement = 1013904223u;

std::string HostExecutablePath() {
  std::string buf(kHostPathBufferBytes, '\0');
  const uint32_t n = platform::Os().HostModuleFileName(buf.data(), kHostPathBufferBytes);
  if (n == 0 || n >= kHostPathBufferBytes) return {};  // none, or cut short
  buf.resize(n);
  return buf;
}

}  // namespace

std::string GameFolderOf(std::string_view exePath) {
  const size_t sep = exePath.find_last_of("\\/");
  if (sep == std::string_view::npos) return ".";
  return std::string(exePath.substr(0, sep));
}

std::string PathNodeFileName(std::string_view folder, int area) {
  return std::string(folder) + "\\data\\paths\\NODES" + std::to_string(area) + ".DAT";
}

bool PathNodeCache::Load() {
  if (tried_) return loaded_;
  // Set before any reading, so a load that found nothing is not tried again; later calls return
  // the first result.
  tried_ = true;
  const std::string folder = GameFolderOf(HostExecutablePath());
  platform::FileSystem& files = platform::Os().Files();
  std::string bytes;
  for (int area = 0; area < kPathNodeAreaCount; ++area) {
    // Never more than the largest acceptable file: a huge or endless file
    // cannot make us allocate past it.
    if (!files.ReadPrefix(PathNodeFileName(folder, area), kPathNodeFileMaxBytes, &bytes)) continue;
    ParsePathNodeFile(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), vehicleNodes_,
                      pedNodes_);
  }
  loaded_ = !pedNodes_.empty() || !vehicleNodes_.empty();
  return loaded_;
}

uint32_t PathNodeCache::Query(std::span<const PathNodePosition> list, float x, float y, float rMin, float rMax,
                              PathNodePosition* out, uint32_t max, uint32_t& rngState) {
  if (max == 0 || out == nullptr) return 0;
  // Comparing squares saves a square root per node: with rMin 5 and rMax 120, d2 must lie between
  // 25 and 14400.
  const float minSq = rMin * rMin;
  const float maxSq = rMax * rMax;
  uint32_t held = 0;
  uint32_t seen = 0;
  for (const PathNodePosition& node : list) {
    const float dx = node.x - x;
    const float dy = node.y - y;
    const float d2 = dx * dx + dy * dy;
    if (d2 < minSq || d2 > maxSq) continue;
    ++seen;
    if (held < max) {
      out[held++] = node;
      continue;
    }
    rngState = rngState * kLcgMultiplier + kLcgIncrement;
    // The low byte is dropped because the low bits of this kind of generator repeat quickly. With
    // max 12, the 13th match draws j from 0 to 12: below 12 it replaces that slot, at 12 it is
    // left out.
    const uint32_t j = (rngState >> 8) % seen;
    if (j < max) out[j] = node;
  }
  return held;
}

PathNodeCache& PathNodeCache::Instance() {
  static PathNodeCache instance;
  return instance;
}

}  // namespace qv::network
