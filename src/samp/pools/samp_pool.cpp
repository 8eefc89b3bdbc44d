// SampPool: build detection, start-up and the pools-block check.
#include "samp/pools/samp_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.h"
#include "game/game_layout.h"
#include "samp/pools/readable_memory.h"
#include "platform/game_memory.h"

namespace qv::network {
namespace {

using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::platform::Mem;

constexpr uint32_t kVersionScanLimit = 0x800000;  // the first 8 MiB of the image
constexpr uint32_t kVersionScanChunk = 0x10000;
constexpr size_t kVersionTextMax = 23;
constexpr size_t kVersionTextMin = 5;
constexpr int kVersionTextsKept = 4;
constexpr size_t kVersionLineMax = 160;
constexpr int kPoolsBlockWords = 9;

}  // namespace

EntityHead DecodeEntityHead(const uint8_t* bytes) {
  namespace L = qv::gta::layout;
  // The type must be the last byte of the head (0x36 + 1 = 0x37), so a changed layout stops the
  // build instead of reading past the buffer.
  static_assert(L::kEntityVtable + 4 <= kEntityHeadBytes && L::kEntityModel + 2 <= kEntityHeadBytes &&
                L::kEntityType + 1 == kEntityHeadBytes);
  EntityHead out;
  std::memcpy(&out.vtable, bytes + L::kEntityVtable, 4);
  std::memcpy(&out.model, bytes + L::kEntityModel, 2);
  out.type = bytes[L::kEntityType];
  return out;
}

bool ReadEntityHead(uint32_t object, EntityHead* out) {
  uint8_t bytes[kEntityHeadBytes];
  if (!Mem().Read(object, bytes, sizeof(bytes))) return false;
  *out = DecodeEntityHead(bytes);
  return true;
}

bool IsEntityOfType(uint32_t object, uint8_t type) {
  EntityHead head;
  // The order matters: a null or unreadable object must be refused before the copy is tried.
  if (object == 0 || !IsReadableRange(object, kEntityHeadBytes) || !ReadEntityHead(object, &head)) return false;
  return EntityHeadIs(head, type);
}

SampPool::SampPool(const Deps& deps) : deps_(deps) {}

// Tries the byte signatures first, then the two header words; the first match wins and no match
// gives kPoolUnknown.
SampPool::Version SampPool::DetectVersion() const {
  for (const SampOffsets& row : kSampOffsetRows) {
    // A row with no signature must be skipped: memcmp over zero bytes returns 0 and would match
    // every image.
    if (row.signatureLength == 0) continue;
    const uint32_t at = base_ + kPoolSignatureOffset;
    uint8_t bytes[32] = {};
    if (!IsReadableRange(at, row.signatureLength) || !Mem().Read(at, bytes, row.signatureLength)) continue;
    if (std::memcmp(bytes, row.signature, row.signatureLength) == 0) return static_cast<Version>(row.version);
  }
  for (const uint32_t offset : {kPoolHeaderWordA, kPoolHeaderWordB}) {
    uint32_t word = 0;
    if (!ReadWordSafe(base_ + offset, &word)) continue;
    // Offset and word must agree, so a known word found at the other offset does not count.
    for (const HeaderWordRow& h : kPoolHeaderWords)
      if (h.offset == offset && h.word == word) return static_cast<Version>(h.version);
  }
  return kPoolUnknown;
}

// Sets the base, version and offset row that the pool accessors read from, so it has to run before
// them. An unknown build takes the row named by the fallback setting; when there is none, version_
// stays kPoolUnknown and CommonStart answers 0.
bool SampPool::Init(uint32_t base, uint32_t size) {
  base_ = base;
  version_ = DetectVersion();
  if (version_ == kPoolUnknown) {
    LogUnknownBuild();
    LogVersionStrings(size);
    const std::string fallback = deps_.fallbackVersion ? deps_.fallbackVersion() : std::string("R5");
    const uint8_t assumed = ParseSampFallbackVersion(fallback.c_str());
    const SampOffsets* row = FindSampOffsetsRow(assumed);
    if (row == nullptr) {
      LogF(kLogWrn, "SampPool: unknown samp.dll version and samp_fallback_version=off - actor/vehicle/player pool access unavailable");
      return false;
    }
    row_ = *row;
    if (row_.maxPlayers == 0) row_.maxPlayers = kDefaultMaxPlayers;
    version_ = static_cast<Version>(assumed);
    // Switches on the block check in ValidatePools, which is skipped for a detected build.
    unverified_ = true;
    LogF(kLogWrn,
         "SampPool: unknown samp.dll build - ASSUMING %s offsets (samp_fallback_version). Pool access is enabled but "
         "unverified; if actors or vehicle skins misbehave, this is the first thing to suspect.",
         SampPoolVersionName(version_));
    return true;
  }
  // The result is dereferenced untested, so each version DetectVersion can return needs a row in
  // the offsets table.
  row_ = *FindSampOffsetsRow(version_);
  if (row_.maxPlayers == 0) row_.maxPlayers = kDefaultMaxPlayers;
  unverified_ = false;
  LogVersionStrings(size);
  LogF(kLogInf, "SampPool: detected %s (SampInfo=0x%X pPools=0x%X)", SampPoolVersionName(version_), row_.sampInfo,
       row_.pools);
  return true;
}

void SampPool::LogUnknownBuild() {
  uint8_t sig[24] = {};
  uint32_t word120 = 0;
  uint32_t word128 = 0;
  if (!IsReadableRange(base_ + kPoolSignatureOffset, sizeof(sig)) || !Mem().Read(base_ + kPoolSignatureOffset, sig, sizeof(sig)) ||
      !ReadWordSafe(base_ + kPoolHeaderWordB, &word120) || !ReadWordSafe(base_ + kPoolHeaderWordA, &word128)) {
    return;  // what cannot be read is not described
  }
  char hex[24 * 3 + 1] = {};
  // Each byte takes three characters, and its terminator is overwritten by the next byte: 24 * 3 +
  // 1 = 73.
  for (size_t i = 0; i < sizeof(sig); ++i) std::snprintf(hex + 3 * i, 4, "%02X ", sig[i]);
  LogF(kLogWrn, "SampPool: UNKNOWN build - sig@0xBABE: %s| magic 0x120=0x%08X 0x128=0x%08X", hex, word120, word128);
}

void SampPool::LogVersionStrings(uint32_t size) {
  const uint32_t limit = std::min(size, kVersionScanLimit);
  std::vector<uint8_t> image;
  image.reserve(limit);
  // Reads in chunks so that one unreadable chunk costs only the rest of the scan: a size of
  // 0x18000 gives chunks of 0x10000 and 0x8000.
  for (uint32_t at = 0; at < limit; at += kVersionScanChunk) {
    const uint32_t n = std::min(kVersionScanChunk, limit - at);
    const size_t old = image.size();
    image.resize(old + n);
    if (!IsReadableRange(base_ + at, n) || !Mem().Read(base_ + at, image.data() + old, n)) {  // ends the scan
      // Drops the chunk that was not read, so the search sees only bytes that came from the image.
      image.resize(old);
      break;
    }
  }
  std::vector<std::string> kept;
  // One search call per hit, not a compare per byte: the image is megabytes.
  const std::string_view view(reinterpret_cast<const char*>(image.data()), image.size());
  size_t i = 0;
  while (static_cast<int>(kept.size()) < kVersionTextsKept) {
    i = view.find("0.3.", i);
    if (i == std::string_view::npos) break;
    size_t j = i + 4;
    while (j < image.size() && j - i < kVersionTextMax && image[j] >= 0x21 && image[j] <= 0x7E) ++j;
    std::string text(reinterpret_cast<const char*>(image.data() + i), j - i);
    // A bare "0.3." has 4 characters and is refused.
    if (text.size() >= kVersionTextMin && std::find(kept.begin(), kept.end(), text) == kept.end()) {
      kept.push_back(std::move(text));
      i = j;
    } else {
      // A rejected or repeated text moves the search on by one byte, so the same hit is not found
      // again.
      ++i;
    }
  }
  if (kept.empty()) return;
  std::string line = "SampPool: samp.dll version string(s):";
  for (const std::string& t : kept) line += " '" + t + "'";
  if (line.size() > kVersionLineMax) line.resize(kVersionLineMax);
  qv::core::Log::Instance().Write(kLogInf, line);
}

// Counts the distinct readable pointers among the block's nine words; at least three are needed.
// Words A, A, B and six zeros give two, so that block is refused.
bool SampPool::ValidatePools(uint32_t pools) {
  if (!unverified_) return true;
  if (pools == 0 || !IsReadableRange(pools, 4 * kPoolsBlockWords)) return false;
  uint32_t words[kPoolsBlockWords] = {};
  if (!Mem().Read(pools, words, sizeof(words))) return false;
  int live = 0;
  for (int i = 0; i < kPoolsBlockWords; ++i) {
    const uint32_t w = words[i];
    if (!IsPlausiblePointer(w) || !IsReadableRange(w, 4)) continue;
    if (std::find(words, words + i, w) != words + i) continue;  // counted already
    ++live;
  }
  if (live <= 2) return false;
  if (!loggedAssumedOk_) {
    loggedAssumedOk_ = true;
    LogF(kLogInf, "SampPool: assumed %s offsets look right - pPools=0x%08X holds %d live pool pointers",
         SampPoolVersionName(version_), pools, live);
  }
  return true;
}

// Remembers the block for the open region scope, including a 0, so a failed derivation is not
// repeated in that scope. With no scope open the serial is 0 and each call derives afresh.
uint32_t SampPool::CommonStart() {
  if (version_ == kPoolUnknown) return 0;
  const uint64_t serial = ActiveRegionScopeSerial();
  if (serial != 0 && serial == memoSerial_) return memoPools_;
  const uint32_t pools = DerivePools();
  memoSerial_ = serial;
  memoPools_ = pools;
  // The player pool was read from the former block, so GetPlayerPool must read it again.
  memoPlayerPoolSet_ = false;
  return pools;
}

uint32_t SampPool::DerivePools() {
  const uint32_t netGame = ReadPtrSafe(base_ + row_.sampInfo);
  if (netGame == 0) return 0;
  const uint32_t pools = ReadPtrSafe(netGame + row_.pools);
  if (pools == 0 || !ValidatePools(pools)) return 0;
  return pools;
}

}  // namespace qv::network
