#pragma once
// The records the asset catalogue, the chunk transfers and the HTTP queue share.
#include <array>
#include <cstdint>
#include <string>

namespace qv::assets {

using AssetHash = std::array<uint8_t, 32>;

// Fixed by the server's chunking; a transfer announcing another split is refused.
inline constexpr uint16_t kChunkSize = 400;
// Largest asset the client accepts in one piece (128 MiB).
inline constexpr uint32_t kMaxAssetBytes = 1u << 27;
// Largest XFER_CHUNK payload read off the wire.
inline constexpr uint16_t kMaxChunkPayload = 512;

struct AssetMeta {
  uint32_t assetId = 0;
  uint32_t version = 0;
  uint8_t kind = 0;
  uint32_t size = 0;        // 0 until an XFER_BEGIN for it arrived
  uint32_t chunkCount = 0;  // 0 until an XFER_BEGIN for it arrived
  uint16_t chunkSize = kChunkSize;
  AssetHash sha256{};
  uint8_t flags = 0;  // bit of value 2: keep an identical running transfer
};

inline constexpr uint8_t kFlagKeepRunning = 2;

enum class AssetState : uint8_t { Missing = 0, ChunkTransfer = 1, Cached = 2, Failed = 5 };

struct AssetCatalogEntry {
  AssetMeta meta;
  AssetState state = AssetState::Missing;
  std::string urlPath;
};

struct AssetDownloadStats {
  uint32_t manifestsReceived = 0;
  uint32_t entriesNotCached = 0;
  uint32_t lastManifestTick = 0;
};

struct TransferProgress {
  uint32_t receivedChunks = 0;
  uint32_t chunkCount = 0;
  uint32_t transferId = 0;
  uint32_t assetId = 0;
  uint8_t kind = 0;
};

struct HttpFetchProgress {
  uint32_t queuedCount = 0;
  int inFlight = 0;
  int completed = 0;
  std::string currentPath;
  uint32_t currentAssetId = 0;
  int handled = 0;  // queue items the worker is through with, fetched or skipped
};

// ceil(size / 400) in 64 bits, so no size can wrap it.
inline constexpr uint32_t ExpectedChunkCount(uint32_t size) {
  return static_cast<uint32_t>((static_cast<uint64_t>(size) + kChunkSize - 1) / kChunkSize);
}

}  // namespace qv::assets
