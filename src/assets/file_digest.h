#pragma once
// SHA-256 of a file read in 1 MiB steps, so a stopping worker leaves between
// steps instead of after the whole file.
#include <atomic>
#include <cstdint>
#include <string>

#include "assets/asset_meta.h"

namespace qv::assets {

inline constexpr size_t kDigestStep = 1u << 20;

enum class FileDigest : uint8_t { kDone, kUnreadable, kStopped };

// `stop` may be null. `size` gets the byte count hashed.
FileDigest DigestFile(const std::string& path, const std::atomic<bool>* stop, AssetHash* out, uint64_t* size);

// SHA-256 of a buffer in 1 MiB steps; false when `stop` was raised between steps.
bool DigestBuffer(const uint8_t* data, size_t len, const std::atomic<bool>* stop, AssetHash* out);

}  // namespace qv::assets
