/*
 * Computes SHA-256 by cutting the message into 64-byte blocks and running them through a
 * compression engine picked once per process from what the CPU supports. Update tops up a partly
 * filled block, compresses whole blocks in place and stores the rest; Final adds the padding and
 * bit length and writes the state out big-endian. The engines share one signature and one state
 * layout, a to h as eight host-order words, so they are interchangeable. A context has no locking
 * and belongs to one thread at a time.
 */
#include "platform/sha256.h"

#include <cstring>

#include "platform/sha256_round.h"
#include "platform/sha256_vector.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QV_SHA256_HAVE_SHANI 1
#else
#define QV_SHA256_HAVE_SHANI 0
#endif

namespace qv::core {

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// `n` must be 1 to 31: at 0 the left shift would be by 32, which is undefined.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reading byte by byte works at any alignment and on any host byte order: 01 02 03 04 becomes
// 0x01020304.
inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void CompressPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  while (blocks--) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t wi;
      if (i < 16) {
        wi = w[i];
      } else {
        // `w` is a ring of the last 16 schedule words. At i = 16 this reads w[1] and w[14], then
        // adds w[9] to w[0], which still holds W[0] until it is overwritten with W[16].
        uint32_t w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
        uint32_t s0 = Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3);
        uint32_t s1 = Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10);
        wi = w[i & 15] = w[i & 15] + s0 + w[(i - 7) & 15] + s1;
      }
      uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                    kSha256Round[i] + wi;
      uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The roles shift from the far end, so each value is copied before it is overwritten; `e` in
      // particular must take the old `d`.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    data += 64;
  }
}

#if QV_SHA256_HAVE_SHANI

// The target attribute permits these instructions in this function alone, so it may be called only
// after DetectShaExtensions has said yes.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaExtensions(uint32_t state[8],
                                                                        const uint8_t* data,
                                                                        size_t blocks) {
  // Reverses the bytes within each 32-bit lane, as the message words are big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the state as ABEF / CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i state1 =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  // From the low lane up, tmp holds b,a,d,c and state1 holds h,g,f,e. This yields f,e,b,a and the
  // blend below h,g,d,c.
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);

  while (blocks--) {
    const __m128i saveAbef = state0;
    const __m128i saveCdgh = state1;
    __m128i m[4];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      if (i < 4) {
        m[i] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
      } else {
        // W[i..i+3] from the four groups before it.
        __m128i x = _mm_sha256msg1_epu32(m[i & 3], m[(i + 1) & 3]);
        // Adds the words seven back: for i = 4, the groups W[8..11] and W[12..15] shifted by one
        // word give W[9..12].
        x = _mm_add_epi32(x, _mm_alignr_epi8(m[(i + 3) & 3], m[(i + 2) & 3], 4));
        m[i & 3] = _mm_sha256msg2_epu32(x, m[(i + 3) & 3]);
      }
      // An aligned load, so kSha256Round must sit on a 16-byte boundary.
      __m128i msg = _mm_add_epi32(
          m[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Round + 4 * i)));
      // Each instruction does two rounds with the low two words of `msg`; 0x0E brings the upper
      // two down for the second. After two rounds the old ABEF is the new CDGH, so the two
      // registers swap roles instead of being moved.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E));
    }
    state0 = _mm_add_epi32(state0, saveAbef);
    state1 = _mm_add_epi32(state1, saveCdgh);
    data += 64;
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  // Back to memory order: tmp is a,b,e,f and state1 is g,h,c,d, so the blend gives a,b,c,d and the
  // alignr e,f,g,h.
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

bool DetectShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  // This call overwrites all four registers, so the leaf 1 bits are extracted before it.
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

#else

void CompressShaExtensions(uint32_t state[8], const uint8_t* data, size_t blocks) {
  CompressPortable(state, data, blocks);
}
bool DetectShaExtensions() { return false; }

#endif

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

// 64-bit Windows does not keep 32-byte stack slots aligned for spilled
// 256-bit registers (GCC's SEH frames), so the two-block engine stays off there.
#if defined(_WIN64)
constexpr bool kYmmSpillsSafe = false;
#else
constexpr bool kYmmSpillsSafe = true;
#endif

// Does not check the CPU; callers pass an engine already found available.
CompressFn EngineFn(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::kShaExtensions:
      return CompressShaExtensions;
    case Sha256Engine::kSsse3:
      return sha256_vector::CompressSsse3;
    case Sha256Engine::kAvx2:
      return sha256_vector::CompressAvx2;
    default:
      return CompressPortable;
  }
}

bool Available(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::kShaExtensions:
      return DetectShaExtensions();
    case Sha256Engine::kSsse3:
      // Built() has to be asked as well: where the vector code is not compiled in, its functions
      // have empty bodies and would leave the state unchanged.
      return sha256_vector::Built() && sha256_vector::CpuHasSsse3();
    case Sha256Engine::kAvx2:
      return kYmmSpillsSafe && sha256_vector::Built() && sha256_vector::CpuHasAvx2();
    default:
      return true;
  }
}

Sha256Engine BestEngine() {
  for (Sha256Engine e : {Sha256Engine::kShaExtensions, Sha256Engine::kAvx2, Sha256Engine::kSsse3})
    if (Available(e)) return e;
  return Sha256Engine::kPortable;
}

Sha256Engine ActiveEngineChoice() {
  // A function-local static: detection runs once, and threads arriving together wait for its
  // result.
  static const Sha256Engine engine = BestEngine();
  return engine;
}

CompressFn ActiveCompress() {
  static const CompressFn fn = EngineFn(ActiveEngineChoice());
  return fn;
}

}  // namespace

const char* Sha256EngineName(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::kShaExtensions:
      return "sha-extensions";
    case Sha256Engine::kSsse3:
      return "ssse3";
    case Sha256Engine::kAvx2:
      return "avx2";
    default:
      return "portable";
  }
}

bool Sha256HasShaExtensions() { return Sha256EngineAvailable(Sha256Engine::kShaExtensions); }

bool Sha256EngineAvailable(Sha256Engine engine) {
  // Indexed by the enum's value, so the order must follow Sha256Engine: portable, SHA extensions,
  // SSSE3, AVX2. A value outside the enum is reported as unavailable.
  static const bool available[4] = {true, Available(Sha256Engine::kShaExtensions), Available(Sha256Engine::kSsse3),
                                    Available(Sha256Engine::kAvx2)};
  const size_t i = static_cast<size_t>(engine);
  return i < 4 && available[i];
}

Sha256Engine Sha256ActiveEngine() { return ActiveEngineChoice(); }

void Sha256Compress(Sha256Engine engine, uint32_t state[8], const uint8_t* data, size_t blocks) {
  EngineFn(Sha256EngineAvailable(engine) ? engine : Sha256Engine::kPortable)(state, data, blocks);
}

Sha256::Sha256() { std::memcpy(h_, kInitial, sizeof(h_)); }

// Changes only h_: the block is not counted in bitCount_, so Final's length field does not include
// it.
void Sha256::Transform(const uint8_t* block) { ActiveCompress()(h_, block, 1); }

void Sha256::Update(const void* data, size_t len) {
  // Also keeps a null `data` with zero length away from memcpy.
  if (len == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bitCount_ += static_cast<uint64_t>(len) * 8u;
  CompressFn compress = ActiveCompress();
  // Earlier bytes must be compressed first. With 50 bytes held and 100 arriving, 14 complete the
  // block, 64 are compressed in place and 22 are kept.
  if (blockLen_ > 0) {
    size_t take = 64 - blockLen_;
    if (take > len) take = len;
    std::memcpy(block_ + blockLen_, p, take);
    blockLen_ += static_cast<uint32_t>(take);
    p += take;
    len -= take;
    if (blockLen_ < 64) return;
    compress(h_, block_, 1);
    blockLen_ = 0;
  }
  // Whole blocks straight from the caller's buffer, no copy.
  size_t whole = len / 64;
  if (whole > 0) {
    compress(h_, p, whole);
    p += whole * 64;
    len -= whole * 64;
  }
  // blockLen_ is 0 here, so the tail starts the block. It is under 64 bytes, which keeps blockLen_
  // below 64 between calls.
  if (len > 0) {
    std::memcpy(block_, p, len);
    blockLen_ = static_cast<uint32_t>(len);
  }
}

uint8_t* Sha256::Final(uint8_t* out) {
  const uint64_t bits = bitCount_;
  CompressFn compress = ActiveCompress();
  // There is room for this byte because Update never leaves a full block behind.
  block_[blockLen_++] = 0x80;
  // The last 8 bytes are reserved for the length. A 55-byte tail reaches 56 and fits in one block;
  // a 56-byte tail reaches 57, so this block is zero-filled and the length goes into another.
  if (blockLen_ > 56) {
    std::memset(block_ + blockLen_, 0, 64 - blockLen_);
    compress(h_, block_, 1);
    blockLen_ = 0;
  }
  std::memset(block_ + blockLen_, 0, 56 - blockLen_);
  StoreBe32(block_ + 56, static_cast<uint32_t>(bits >> 32));
  StoreBe32(block_ + 60, static_cast<uint32_t>(bits));
  compress(h_, block_, 1);
  // h_ and bitCount_ are not reset, so a new message needs a new context.
  blockLen_ = 0;
  for (int i = 0; i < 8; ++i) StoreBe32(out + 4 * i, h_[i]);
  return out;
}

Sha256Digest Sha256::Final() {
  Sha256Digest d;
  Final(d.data());
  return d;
}

uint8_t* Sha256::Digest(const void* data, size_t len, uint8_t* out) {
  Sha256 ctx;
  ctx.Update(data, len);
  return ctx.Final(out);
}

Sha256Digest Sha256::Hash(const void* data, size_t len) {
  Sha256Digest d;
  Digest(data, len, d.data());
  return d;
}

std::string DigestToHex(const uint8_t* digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (int i = 0; i < 32; ++i) {
    // Byte 0xA5 becomes "a5". `digest` must point to 32 bytes.
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return hex;
}

std::string DigestToHex(const Sha256Digest& digest) { return DigestToHex(digest.data()); }

}  // namespace qv::core
