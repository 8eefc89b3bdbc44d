#include "assets/rw/record_scan.h"

#include <cstring>

namespace qv::assets::rw {
namespace {

// Eight i16 lanes: two records side by side. Unsigned fields are compared as
// signed ones with their top bit flipped (SSE2 has only signed comparisons).
typedef int16_t Lanes __attribute__((vector_size(16)));
constexpr uint16_t kFlip = 0x8000;

uint32_t ScalarFieldsAbove(const uint8_t* p, uint64_t count, const uint16_t keep[4], const uint16_t top[4]) {
  uint32_t past = 0;
  for (uint64_t i = 0; i < count; ++i, p += 8) {
    for (int f = 0; f < 4; ++f) {
      uint16_t v;
      std::memcpy(&v, p + 2 * f, 2);
      if ((v & keep[f]) > top[f]) past |= 1u << f;
    }
  }
  return past;
}

}  // namespace

uint32_t RecordFieldsAbove(const uint8_t* p, uint64_t count, const uint16_t keep[4], const uint16_t top[4]) {
  // Fewer than a step's records (a small geometry's few triangles): setting
  // up and folding the lanes would cost more than the records.
  if (count < 8) return ScalarFieldsAbove(p, count, keep, top);
  Lanes k, t, flip;
  for (int i = 0; i < 8; ++i) {
    k[i] = static_cast<int16_t>(keep[i & 3]);
    t[i] = static_cast<int16_t>(top[i & 3] ^ kFlip);
    flip[i] = static_cast<int16_t>(kFlip);
  }
  // Four independent accumulators, eight records a step: each lane gathers
  // all-ones once a field passes its top.
  Lanes a = {}, b = {}, c = {}, d = {};
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8, p += 64) {
    Lanes w, x, y, z;
    std::memcpy(&w, p, 16);
    std::memcpy(&x, p + 16, 16);
    std::memcpy(&y, p + 32, 16);
    std::memcpy(&z, p + 48, 16);
    a |= ((w & k) ^ flip) > t;
    b |= ((x & k) ^ flip) > t;
    c |= ((y & k) ^ flip) > t;
    d |= ((z & k) ^ flip) > t;
  }
  a |= b | c | d;
  uint32_t past = 0;
  for (int lane = 0; lane < 8; ++lane)
    if (a[lane] != 0) past |= 1u << (lane & 3);
  return past | ScalarFieldsAbove(p, count - i, keep, top);
}

}  // namespace qv::assets::rw
