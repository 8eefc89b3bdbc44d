/*
 * Holds reference figures for one assembled body mesh: bone names and lengths, how many vertices
 * each bone owns, the vertex range of each clothing piece, and overall limits. It is constant
 * data, and the one function exists to check the census against the vertex total at compile time.
 */
#pragma once
// The stock cutscene body as the art assembles it from its five clothing
// pieces: what the diagnostic probes compare the player's body against.
#include <cstdint>

namespace qv::gta::probe_art {

// `index` and `id` are different numberings and must not be swapped: on the left the id is index +
// 1 (32 and 33), on the right index - 19 (42 and 23).
struct HandBone {
  int index;
  int id;
  const char* name;
  float bindLength;  // length of the bone's bind translation
};
inline constexpr HandBone kHandBones[12] = {
    {32, 33, "L ForeArm", 0.3925f}, {33, 34, "L Hand", 0.4723f},    {34, 35, "L Finger", 0.5224f},
    {35, 36, "L Finger01", 0.5392f}, {37, 38, "LThumb1", 0.4638f},  {38, 39, "LThumb2", 0.4987f},
    {42, 23, "R ForeArm", 0.3943f}, {43, 24, "R Hand", 0.4743f},    {44, 25, "R Finger", 0.5245f},
    {45, 26, "R Finger01", 0.5412f}, {47, 28, "RThumb1", 0.4731f},  {48, 29, "RThumb2", 0.5003f},
};

struct CensusRow {
  int bone;
  int vertices;  // vertices whose heaviest weight is on this bone
};
// A bone without a row owns no vertex, as the rows already add up to kVertices.
inline constexpr CensusRow kCensus[45] = {
    {1, 37},  {2, 94},  {3, 110}, {4, 17},  {5, 392}, {7, 79},  {9, 13},  {11, 8},  {12, 6},  {13, 6},  {16, 10},
    {19, 16}, {20, 2},  {21, 2},  {23, 2},  {24, 4},  {25, 4},  {27, 2},  {28, 26}, {29, 26}, {30, 9},  {31, 19},
    {32, 49}, {33, 18}, {34, 35}, {35, 32}, {37, 9},  {38, 13}, {39, 41}, {40, 15}, {41, 27}, {42, 50}, {43, 18},
    {44, 35}, {45, 32}, {47, 9},  {48, 13}, {49, 26}, {51, 43}, {52, 40}, {53, 100}, {54, 9}, {56, 49}, {57, 45},
    {58, 101},
};
inline constexpr int kVertices = 1693;
inline constexpr int kBones = 61;
inline constexpr int kMaxWeights = 3;

struct Piece {
  const char* name;
  int first, last;  // vertex range
};
// Both ends are inclusive and the ranges join without gaps: cs_head, 405 to 985, has 581 vertices,
// and the last piece ends at kVertices - 1.
inline constexpr Piece kPieces[5] = {
    {"torso+arms", 0, 404}, {"cs_head", 405, 985}, {"cs_hands", 986, 1215}, {"jeans", 1216, 1509},
    {"sneaker", 1510, 1692},
};
inline constexpr int kTriangles = 2308;
inline constexpr float kLongestEdge = 0.2336f;

struct NamedNode {
  int index;
  const char* name;
};
inline constexpr NamedNode kArmNodes[8] = {{30, "L Clavicle"}, {31, "L UpperArm"}, {32, "L ForeArm"}, {33, "L Hand"},
                                           {40, "R Clavicle"}, {41, "R UpperArm"}, {42, "R ForeArm"}, {43, "R Hand"}};
// The eight kArmNodes in the same order, followed by the finger and thumb bones.
inline constexpr NamedNode kHandSkinningBones[16] = {
    {30, "L Clavicle"}, {31, "L UpperArm"}, {32, "L ForeArm"}, {33, "L Hand"},   {40, "R Clavicle"}, {41, "R UpperArm"},
    {42, "R ForeArm"},  {43, "R Hand"},     {34, "L Finger"},  {35, "L Finger01"}, {37, "LThumb1"},  {38, "LThumb2"},
    {44, "R Finger"},   {45, "R Finger01"}, {47, "RThumb1"},   {48, "RThumb2"}};

constexpr int CensusTotal() {
  int n = 0;
  for (const CensusRow& r : kCensus) n += r.vertices;
  return n;
}
// Only the sum is checked, so vertices moved from one row to another would still pass.
static_assert(CensusTotal() == kVertices, "the census covers every vertex of the art");

}  // namespace qv::gta::probe_art
