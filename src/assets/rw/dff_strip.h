#pragma once
// Drops the plug-in data of a DFF's clump that only the game's model tables
// care about (embedded collision, custom pipelines, material effects), so a
// free-standing preview can draw any model. Pure: no game memory, no log.
#include <cstdint>
#include <vector>

namespace qv::assets::rw {

// RenderWare chunk types the stripper knows.
inline constexpr uint32_t kChunkExtension = 0x03;
inline constexpr uint32_t kChunkFrameList = 0x0E;
inline constexpr uint32_t kChunkBinMesh = 0x50E;  // kept: the geometry draws from it

// Copies the chunks of data[begin, end) down to the cursor `write` (in
// place: the cursor never passes the chunk being read; null only counts).
// Extensions keep only their bin-mesh children unless `frameList` is set
// (frame names live there); containers are walked, their sizes rewritten. A
// chunk that runs past the range ends the walk. Adds the bytes left out to
// `dropped`; false when nesting passes the cap.
bool CopyChunks(uint8_t* data, uint64_t begin, uint64_t end, bool frameList, int depth, uint64_t* write,
                uint64_t& dropped);

// Rewrites `bytes` without the clump's droppable plug-in data. Returns the
// dropped byte count, 0 when nothing was dropped (bytes untouched), or -1
// when there is no clump to strip (too short, none, or nested too deep).
int64_t StripDffPluginData(std::vector<uint8_t>& bytes);

}  // namespace qv::assets::rw
