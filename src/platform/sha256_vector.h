#pragma once
// SHA-256 compression with the message schedule computed in vector registers
// (four words at a time with SSSE3; two blocks side by side with AVX2) and the
// rounds in scalar registers, for CPUs without the SHA extensions.
#include <cstddef>
#include <cstdint>

namespace qv::core::sha256_vector {

// Whether this build carries the engines (x86 targets only).
bool Built();
// CPU checks (CPUID and, for AVX2, the OS saving the upper register halves).
bool CpuHasSsse3();
bool CpuHasAvx2();

// Same contract as the portable engine; only call what the CPU has.
void CompressSsse3(uint32_t state[8], const uint8_t* data, size_t blocks);
void CompressAvx2(uint32_t state[8], const uint8_t* data, size_t blocks);

}  // namespace qv::core::sha256_vector
