#pragma once
// HMAC-SHA256 (RFC 2104 over SHA-256, 64-byte blocks).
#include <cstddef>
#include <cstdint>

#include "platform/sha256.h"

namespace qv::core {

Sha256Digest HmacSha256(const void* key, size_t keyLen, const void* message, size_t messageLen);

}  // namespace qv::core
