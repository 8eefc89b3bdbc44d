/*
 * Chains two SHA-256 passes into a keyed digest: the first covers the inner pad and the message,
 * the second the outer pad and the first digest.
 */
#include "platform/hmac_sha256.h"

#include <cstring>

namespace qv::core {

Sha256Digest HmacSha256(const void* key, size_t keyLen, const void* message, size_t messageLen) {
  constexpr size_t kBlock = 64;
  // Zero-filled, so a short key, or the 32-byte digest of a long one, is padded to 64 bytes.
  uint8_t block[kBlock] = {};
  // A key longer than a block is replaced by its digest.
  if (keyLen > kBlock) Sha256::Digest(key, keyLen, block);
  else if (keyLen > 0) std::memcpy(block, key, keyLen);

  uint8_t pad[kBlock];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  Sha256 inner;
  inner.Update(pad, kBlock);
  inner.Update(message, messageLen);
  const Sha256Digest innerDigest = inner.Final();

  for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5C;
  Sha256 outer;
  outer.Update(pad, kBlock);
  outer.Update(innerDigest.data(), innerDigest.size());
  return outer.Final();
}

}  // namespace qv::core
