#pragma once
// What the outfit builds read of a RenderWare clump for their decisions and
// their log: the first atomic's geometry, its counts, material 0 and its
// texture, and the texture list; and the log lines made of them. The readers
// go through the game-memory seam; the formatters are pure.
#include <array>
#include <cstdint>
#include <string>

namespace qv::gta {

// How far a probe got: 1 clump given, 2 atomic read, 3 geometry, 4 vertex
// count, 5 material count, 6 material 0, 7 texture, 8 texture fields.
inline constexpr int kProbeComplete = 8;

struct ClumpProbe {
  uint32_t clump = 0;
  uint32_t atomic = 0;
  uint32_t geometry = 0;
  int32_t vertices = -1;
  int stage = 0;
  int32_t materials = -1;
  uint32_t material0 = 0;
  uint32_t texture = 0;
  uint32_t raster = 0;
  uint32_t dictionary = 0;
  int32_t textureRefs = -1;
  char textureName[32] = {};
};

// The texture list of a clump's first atomic.
inline constexpr int kTextureListMax = 12;
struct ClumpTextures {
  bool geometry = false;  // the clump had an atomic with a geometry
  bool faulted = false;   // a read failed part-way
  int count = 0;          // materials read
  std::array<bool, kTextureListMax> textured{};
  std::array<std::array<char, 32>, kTextureListMax> names{};
};

ClumpProbe ProbeClump(uint32_t clump);
// The clump at the entity's +0x18 (stage 0 when that read fails).
ClumpProbe ProbeEntityClump(uint32_t entity);
// The clump of a model's info (model-info table, +0x1C).
ClumpProbe ProbeModelClump(int32_t model);
inline ClumpProbe ProbeModel0Clump() { return ProbeModelClump(0); }
ClumpTextures ReadClumpTextures(uint32_t clump);

// The two probe lines ("%s %s - clump ..." and "%s %s - mat0 ..."); the
// second carries the stage's suffix.
std::string ProbeShapeLine(const char* label, const char* moment, const ClumpProbe& p);
std::string ProbeTextureLine(const char* label, const char* moment, const ClumpProbe& p);
const char* ProbeStageSuffix(int stage);
// A probe that stopped short warns.
uint8_t ProbeLevel(const ClumpProbe& p);
// "%s textury:" with one entry per material, cut to fit a 512-byte line.
std::string TextureListLine(const char* label, const ClumpTextures& t);

}  // namespace qv::gta
