#pragma once
// SHA-256 (FIPS 180-4) and its lower-case hex text. Proves downloaded builds
// and assets; hashes tens of MB per file on worker threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::core {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();

  // Adds `len` bytes to the message; 0 changes nothing.
  void Update(const void* data, size_t len);
  // Pads, finishes and writes the 32-byte digest to `out`; returns `out`.
  // The context is spent afterwards.
  uint8_t* Final(uint8_t* out);
  Sha256Digest Final();
  // The compression function over one 64-byte block.
  void Transform(const uint8_t* block);

  // One-shot: the digest of one buffer into `out` (32 bytes); returns `out`.
  static uint8_t* Digest(const void* data, size_t len, uint8_t* out);
  static Sha256Digest Hash(const void* data, size_t len);

 private:
  uint32_t h_[8];
  uint64_t bitCount_ = 0;
  uint8_t block_[64];
  uint32_t blockLen_ = 0;
};

// 64 lower-case hex digits, high nibble first.
std::string DigestToHex(const uint8_t* digest);
std::string DigestToHex(const Sha256Digest& digest);

// The compression routines, exposed so tests and benchmarks can compare them.
// kSsse3 and kAvx2 compute the message schedule in vector registers, for CPUs
// without the SHA extensions.
enum class Sha256Engine : uint8_t { kPortable, kShaExtensions, kSsse3, kAvx2 };
inline constexpr Sha256Engine kSha256Engines[] = {Sha256Engine::kPortable, Sha256Engine::kSsse3,
                                                  Sha256Engine::kAvx2, Sha256Engine::kShaExtensions};
const char* Sha256EngineName(Sha256Engine engine);
// True when this CPU has the SHA extensions (and SSSE3/SSE4.1) and this build has the code.
bool Sha256HasShaExtensions();
// True when this build has the engine and this CPU can run it.
bool Sha256EngineAvailable(Sha256Engine engine);
// The engine Update uses: the best available, in the order SHA extensions,
// AVX2, SSSE3, portable.
Sha256Engine Sha256ActiveEngine();
// Compresses `blocks` consecutive 64-byte blocks into `state` with `engine`,
// or with the portable engine when `engine` is not available.
void Sha256Compress(Sha256Engine engine, uint32_t state[8], const uint8_t* data, size_t blocks);

}  // namespace qv::core
