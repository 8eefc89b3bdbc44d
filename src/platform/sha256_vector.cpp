#include "platform/sha256_vector.h"

#include "platform/sha256_round.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

namespace qv::core::sha256_vector {
namespace {

// 32-bit callers (the game) may enter with a 4-byte aligned stack; vector
// spills need 16 (the compiler realigns 32-byte slots itself).
#if defined(__i386__)
#define QV_VECTOR_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QV_VECTOR_ENTRY
#endif

inline uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Three independent rotations: a shorter chain than the nested form, which
// measured slower even where each rotation costs a register copy.
inline uint32_t BigSigma0(uint32_t a) { return Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22); }
inline uint32_t BigSigma1(uint32_t e) { return Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25); }

// With andn (BMI1, present beside BMI2) the two halves run side by side.
template <bool kRorx>
inline uint32_t Choose(uint32_t e, uint32_t f, uint32_t g) {
  if constexpr (kRorx) return (e & f) + (~e & g);
  return g ^ (e & (f ^ g));
}

// One round with the roles passed by name: h takes T1, d becomes the new e,
// h then becomes the new a. The next round names the registers one further.
// Maj(a,b,c) = ((a^b) & (b^c)) ^ b, and this round's a^b is the next one's b^c.
#define QV_ROUND(a, b, c, d, e, f, g, h, wk)                                   \
  do {                                                                        \
    h += BigSigma1(e) + Choose<kRorx>(e, f, g) + (wk);                 \
    d += h;                                                                   \
    const uint32_t ab = a ^ b;                                                \
    h += BigSigma0(a) + ((ab & bc) ^ b);                               \
    bc = ab;                                                                  \
  } while (0)

#define QV_ROUNDS4A(WK)                       \
  QV_ROUND(a, b, c, d, e, f, g, h, WK(0));    \
  QV_ROUND(h, a, b, c, d, e, f, g, WK(1));    \
  QV_ROUND(g, h, a, b, c, d, e, f, WK(2));    \
  QV_ROUND(f, g, h, a, b, c, d, e, WK(3))
#define QV_ROUNDS4B(WK)                       \
  QV_ROUND(e, f, g, h, a, b, c, d, WK(4));    \
  QV_ROUND(d, e, f, g, h, a, b, c, WK(5));    \
  QV_ROUND(c, d, e, f, g, h, a, b, WK(6));    \
  QV_ROUND(b, c, d, e, f, g, h, a, WK(7))

#define QV_ROUNDS8(WK)                        \
  QV_ROUND(a, b, c, d, e, f, g, h, WK(0));    \
  QV_ROUND(h, a, b, c, d, e, f, g, WK(1));    \
  QV_ROUND(g, h, a, b, c, d, e, f, WK(2));    \
  QV_ROUND(f, g, h, a, b, c, d, e, WK(3));    \
  QV_ROUND(e, f, g, h, a, b, c, d, WK(4));    \
  QV_ROUND(d, e, f, g, h, a, b, c, WK(5));    \
  QV_ROUND(c, d, e, f, g, h, a, b, WK(6));    \
  QV_ROUND(b, c, d, e, f, g, h, a, WK(7))

// ---- four schedule words at a time (SSSE3) ----

__attribute__((target("ssse3"), always_inline)) inline __m128i SmallSigma0(__m128i x) {
  // rotr 7 ^ rotr 18 ^ shr 3; the rotations' halves never overlap, so xor joins them.
  __m128i r = _mm_xor_si128(_mm_srli_epi32(x, 7), _mm_srli_epi32(x, 18));
  r = _mm_xor_si128(r, _mm_srli_epi32(x, 3));
  r = _mm_xor_si128(r, _mm_slli_epi32(x, 25));
  return _mm_xor_si128(r, _mm_slli_epi32(x, 14));
}

// sigma1 (rotr 17 ^ rotr 19 ^ shr 10) of two words at once: each word doubled
// into a 64-bit lane, so a 64-bit shift right is the 32-bit rotation in the
// low half.
__attribute__((target("ssse3"), always_inline)) inline __m128i Sigma1Pair(__m128i pair) {
  __m128i r = _mm_xor_si128(_mm_srli_epi64(pair, 17), _mm_srli_epi64(pair, 19));
  r = _mm_xor_si128(r, _mm_srli_epi32(pair, 10));
  return r;  // lanes 0 and 2
}

// W[t..t+3] from x0 = W[t-16..t-13] ... x3 = W[t-4..t-1]. The last two words
// need the first two, so sigma1 runs in two halves.
__attribute__((target("ssse3"), always_inline)) inline __m128i Next4(__m128i x0, __m128i x1, __m128i x2,
                                                                     __m128i x3) {
  __m128i t = _mm_add_epi32(x0, SmallSigma0(_mm_alignr_epi8(x1, x0, 4)));
  t = _mm_add_epi32(t, _mm_alignr_epi8(x3, x2, 4));
  const __m128i lowIdx = _mm_set_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 11, 10, 9, 8, 3, 2, 1, 0);
  const __m128i highIdx = _mm_set_epi8(11, 10, 9, 8, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
  t = _mm_add_epi32(t, _mm_shuffle_epi8(Sigma1Pair(_mm_shuffle_epi32(x3, 0xFA)), lowIdx));
  return _mm_add_epi32(t, _mm_shuffle_epi8(Sigma1Pair(_mm_shuffle_epi32(t, 0x50)), highIdx));
}

// The rounds read W+K back from memory: left to itself the compiler pulls
// each word out of the vector register, which costs more than a load.
#define QV_WK_IN_MEMORY(wk) __asm__ __volatile__("" : : "r"(wk) : "memory")

__attribute__((target("ssse3"), always_inline)) inline void StoreWk(uint32_t* wk, __m128i w, int t) {
  _mm_store_si128(reinterpret_cast<__m128i*>(wk + t),
                  _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Round + t))));
  QV_WK_IN_MEMORY(wk);
}

// One block. Inlined into the AVX2 engine as well, which then encodes it
// with VEX and rotates with rorx.
template <bool kRorx>
__attribute__((target("ssse3"), always_inline)) inline void OneBlock(uint32_t state[8], const uint8_t* data) {
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  alignas(16) uint32_t wk[64];
  __m128i x0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), swap);
  __m128i x1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), swap);
  __m128i x2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), swap);
  __m128i x3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), swap);
  StoreWk(wk, x0, 0);
  StoreWk(wk, x1, 4);
  StoreWk(wk, x2, 8);
  StoreWk(wk, x3, 12);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint32_t bc = b ^ c;
  // Rounds t..t+15 run beside the schedule of words t+16..t+31.
#pragma GCC unroll 3
  for (int t = 0; t < 48; t += 16) {
#define WK(i) wk[t + (i)]
    x0 = Next4(x0, x1, x2, x3);
    StoreWk(wk, x0, t + 16);
    QV_ROUNDS4A(WK);
    x1 = Next4(x1, x2, x3, x0);
    StoreWk(wk, x1, t + 20);
    QV_ROUNDS4B(WK);
#undef WK
#define WK(i) wk[t + 8 + (i)]
    x2 = Next4(x2, x3, x0, x1);
    StoreWk(wk, x2, t + 24);
    QV_ROUNDS4A(WK);
    x3 = Next4(x3, x0, x1, x2);
    StoreWk(wk, x3, t + 28);
    QV_ROUNDS4B(WK);
#undef WK
  }
#define WK(i) wk[48 + (i)]
  QV_ROUNDS8(WK);
#undef WK
#define WK(i) wk[56 + (i)]
  QV_ROUNDS8(WK);
#undef WK
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// ---- two blocks side by side (AVX2): low lane block 1, high lane block 2 ----

__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline __m256i SmallSigma0x2(__m256i x) {
  __m256i r = _mm256_xor_si256(_mm256_srli_epi32(x, 7), _mm256_srli_epi32(x, 18));
  r = _mm256_xor_si256(r, _mm256_srli_epi32(x, 3));
  r = _mm256_xor_si256(r, _mm256_slli_epi32(x, 25));
  return _mm256_xor_si256(r, _mm256_slli_epi32(x, 14));
}

__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline __m256i Sigma1Pair2(__m256i pair) {
  __m256i r = _mm256_xor_si256(_mm256_srli_epi64(pair, 17), _mm256_srli_epi64(pair, 19));
  return _mm256_xor_si256(r, _mm256_srli_epi32(pair, 10));
}

__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline __m256i Next4x2(__m256i x0, __m256i x1, __m256i x2,
                                                                          __m256i x3) {
  __m256i t = _mm256_add_epi32(x0, SmallSigma0x2(_mm256_alignr_epi8(x1, x0, 4)));
  t = _mm256_add_epi32(t, _mm256_alignr_epi8(x3, x2, 4));
  const __m256i lowIdx = _mm256_set_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 11, 10, 9, 8, 3, 2, 1, 0, -1, -1, -1, -1,
                                         -1, -1, -1, -1, 11, 10, 9, 8, 3, 2, 1, 0);
  const __m256i highIdx = _mm256_set_epi8(11, 10, 9, 8, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, 11, 10, 9, 8,
                                          3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
  t = _mm256_add_epi32(t, _mm256_shuffle_epi8(Sigma1Pair2(_mm256_shuffle_epi32(x3, 0xFA)), lowIdx));
  return _mm256_add_epi32(t, _mm256_shuffle_epi8(Sigma1Pair2(_mm256_shuffle_epi32(t, 0x50)), highIdx));
}

// wk holds groups of eight: block 1's four words, then block 2's.
__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline void StoreWk2(uint32_t* wk, __m256i w, int t) {
  const __m256i k = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Round + t)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(wk + 2 * t), _mm256_add_epi32(w, k));
  QV_WK_IN_MEMORY(wk);
}

__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline __m256i Load2(const uint8_t* p1, const uint8_t* p2,
                                                                        __m256i swap) {
  const __m256i both = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p1))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2)), 1);
  return _mm256_shuffle_epi8(both, swap);
}

__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline void TwoBlocks(uint32_t state[8], const uint8_t* data) {
  const __m256i swap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8,
                                       9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  alignas(32) uint32_t wk[128];
  __m256i x0 = Load2(data, data + 64, swap);
  __m256i x1 = Load2(data + 16, data + 80, swap);
  __m256i x2 = Load2(data + 32, data + 96, swap);
  __m256i x3 = Load2(data + 48, data + 112, swap);
  StoreWk2(wk, x0, 0);
  StoreWk2(wk, x1, 4);
  StoreWk2(wk, x2, 8);
  StoreWk2(wk, x3, 12);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint32_t bc = b ^ c;
  constexpr bool kRorx = true;
  // Block 1's rounds run beside both blocks' schedule.
#define WK1(i) wk[2 * ((i) & ~3) + ((i) & 3)]
#pragma GCC unroll 3
  for (int t = 0; t < 48; t += 16) {
    // Each quarter of the schedule beside four rounds, as the core would
    // interleave them if its window reached that far.
#define WK(i) WK1(t + (i))
    x0 = Next4x2(x0, x1, x2, x3);
    StoreWk2(wk, x0, t + 16);
    QV_ROUNDS4A(WK);
    x1 = Next4x2(x1, x2, x3, x0);
    StoreWk2(wk, x1, t + 20);
    QV_ROUNDS4B(WK);
#undef WK
#define WK(i) WK1(t + 8 + (i))
    x2 = Next4x2(x2, x3, x0, x1);
    StoreWk2(wk, x2, t + 24);
    QV_ROUNDS4A(WK);
    x3 = Next4x2(x3, x0, x1, x2);
    StoreWk2(wk, x3, t + 28);
    QV_ROUNDS4B(WK);
#undef WK
  }
#define WK(i) WK1(48 + (i))
  QV_ROUNDS8(WK);
#undef WK
#define WK(i) WK1(56 + (i))
  QV_ROUNDS8(WK);
#undef WK
#undef WK1
  a += state[0];
  b += state[1];
  c += state[2];
  d += state[3];
  e += state[4];
  f += state[5];
  g += state[6];
  h += state[7];
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
  state[5] = f;
  state[6] = g;
  state[7] = h;
  bc = b ^ c;
  // Block 2 from the words already scheduled.
#define WK2(i) wk[2 * ((i) & ~3) + 4 + ((i) & 3)]
#pragma GCC unroll 8
  for (int t = 0; t < 64; t += 8) {
#define WK(i) WK2(t + (i))
    QV_ROUNDS8(WK);
#undef WK
  }
#undef WK2
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

bool Built() { return true; }

bool CpuHasSsse3() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
}

__attribute__((target("xsave"))) bool CpuHasAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool osSavesYmm = (c & (1u << 27)) != 0 && (c & (1u << 28)) != 0 && (_xgetbv(0) & 6u) == 6u;
  if (!osSavesYmm || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 3)) != 0 && (b & (1u << 5)) != 0 && (b & (1u << 8)) != 0;  // BMI1 (andn), AVX2, BMI2
}

__attribute__((target("ssse3"))) QV_VECTOR_ENTRY void CompressSsse3(uint32_t state[8], const uint8_t* data,
                                                                   size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) OneBlock<false>(state, data);
}

__attribute__((target("avx2,bmi,bmi2"))) QV_VECTOR_ENTRY void CompressAvx2(uint32_t state[8], const uint8_t* data,
                                                                      size_t blocks) {
  for (; blocks >= 2; blocks -= 2, data += 128) TwoBlocks(state, data);
  if (blocks == 1) OneBlock<true>(state, data);
}

}  // namespace qv::core::sha256_vector

#else

namespace qv::core::sha256_vector {
bool Built() { return false; }
bool CpuHasSsse3() { return false; }
bool CpuHasAvx2() { return false; }
void CompressSsse3(uint32_t*, const uint8_t*, size_t) {}
void CompressAvx2(uint32_t*, const uint8_t*, size_t) {}
}  // namespace qv::core::sha256_vector

#endif
