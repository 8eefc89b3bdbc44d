/*
 * Hashes a file or a buffer step by step and looks at the stop flag before each step. The digest
 * is written to `out` only after the last byte, so a stopped or failed run leaves it as it was.
 */
#include "assets/file_digest.h"

#include <vector>

#include "platform/sha256.h"
#include "platform/os_env.h"

namespace qv::assets {

namespace {

bool Stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

}  // namespace

FileDigest DigestFile(const std::string& path, const std::atomic<bool>* stop, AssetHash* out, uint64_t* size) {
  core::Sha256 sha;
  std::vector<uint8_t> buf(kDigestStep);
  uint64_t offset = 0;
  for (;;) {
    if (Stopped(stop)) return FileDigest::kStopped;
    size_t got = 0;
    if (!platform::Os().Files().ReadAt(path, offset, buf.data(), buf.size(), &got)) return FileDigest::kUnreadable;
    // A read of zero bytes marks the end, so an empty file gives kDone with size 0.
    if (got == 0) break;
    sha.Update(buf.data(), got);
    offset += got;
  }
  sha.Final(out->data());
  if (size != nullptr) *size = offset;
  return FileDigest::kDone;
}

bool DigestBuffer(const uint8_t* data, size_t len, const std::atomic<bool>* stop, AssetHash* out) {
  core::Sha256 sha;
  for (size_t done = 0; done < len;) {
    if (Stopped(stop)) return false;
    const size_t step = len - done < kDigestStep ? len - done : kDigestStep;
    sha.Update(data + done, step);
    done += step;
  }
  sha.Final(out->data());
  return true;
}

}  // namespace qv::assets
