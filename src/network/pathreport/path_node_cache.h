#pragma once
// Positions of every path node of the game's path files, loaded once from the
// host executable's folder and kept for the process; plus the ring query that
// samples them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/pathreport/path_node_file.h"

namespace qv::network {

// Areas 0..63, one file each.
inline constexpr int kPathNodeAreaCount = 64;

// The host executable's folder: the path up to its last '\' or '/', or "."
// when it has neither.
std::string GameFolderOf(std::string_view exePath);
// "<folder>\data\paths\NODES<area>.DAT"
std::string PathNodeFileName(std::string_view folder, int area);

class PathNodeCache {
 public:
  static PathNodeCache& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  PathNodeCache() = default;
  PathNodeCache(const PathNodeCache&) = delete;
  PathNodeCache& operator=(const PathNodeCache&) = delete;

  // Reads the files through Os() on the first call; every call returns
  // whether any node was found then. Unreadable or malformed files are skipped.
  bool Load();

  // Up to `max` nodes of `list` whose horizontal distance from (x, y) lies in
  // [rMin, rMax], in list order while fewer than `max` qualify, otherwise a
  // uniform sample (reservoir sampling driven by `rngState`). Returns the
  // number written to `out`.
  static uint32_t Query(std::span<const PathNodePosition> list, float x, float y, float rMin, float rMax,
                        PathNodePosition* out, uint32_t max, uint32_t& rngState);

  bool Tried() const { return tried_; }
  bool Loaded() const { return loaded_; }
  const std::vector<PathNodePosition>& PedNodes() const { return pedNodes_; }
  const std::vector<PathNodePosition>& VehicleNodes() const { return vehicleNodes_; }

 private:
  bool tried_ = false;
  bool loaded_ = false;
  std::vector<PathNodePosition> pedNodes_;
  std::vector<PathNodePosition> vehicleNodes_;
};

}  // namespace qv::network
