#pragma once
// The asset channel's messages (custom RPC 205) as plain data: one decoder per
// inbound command, each stopping at the first short field, and one encoder per
// outbound command producing the whole RPC payload (command byte first).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "assets/asset_meta.h"

namespace RakNet {
class BitStream;
}

namespace qv::assets {

enum class AssetCmd : uint8_t {
  Manifest = 0,
  XferBegin = 1,
  XferChunk = 2,
  Missing = 3,
  TransferResult = 4,
  Cancel = 5,
  Apply = 6,
  ApplyResult = 7,
  XferUrl = 8,
  Rate = 9,
};

inline constexpr uint8_t kAssetChannelRpc = 205;

// ---- inbound (each reads a stream positioned after the command byte)

struct ManifestEntry {
  uint32_t assetId = 0;
  uint32_t version = 0;
  uint8_t kind = 0;
  AssetHash sha256{};
};
struct ManifestMsg {
  bool haveCount = false;  // false: nothing could be read
  bool complete = false;   // every announced entry was read
  uint16_t count = 0;
  std::vector<ManifestEntry> entries;  // those read before a cut
};
ManifestMsg DecodeManifest(RakNet::BitStream& bs);

struct XferBeginMsg {
  uint32_t transferId = 0;
  AssetMeta meta;  // chunkSize 400
};
bool DecodeXferBegin(RakNet::BitStream& bs, XferBeginMsg* out);

enum class ChunkDecode : uint8_t { kOk, kShort, kBadLength };
struct XferChunkMsg {
  uint32_t transferId = 0;
  uint32_t chunkIndex = 0;
  uint16_t length = 0;
  uint8_t bytes[kMaxChunkPayload];
};
// kBadLength: a length of 0 or above 512, the bytes left unread.
ChunkDecode DecodeXferChunk(RakNet::BitStream& bs, XferChunkMsg* out);

bool DecodeCancel(RakNet::BitStream& bs, uint32_t* transferId);

struct UrlEntry {
  uint32_t assetId = 0;
  std::string path;
};
enum class UrlCut : uint8_t {
  kNone,
  kBeforeBaseLength,
  kInBase,
  kBeforeCount,
  kEntryHead,  // asset id or path length short, or a path length of 0
  kEntryPath,
};
struct XferUrlMsg {
  UrlCut cut = UrlCut::kNone;
  std::string base;  // empty: keep the current base
  uint16_t count = 0;
  std::vector<UrlEntry> entries;  // those read before a cut
};
XferUrlMsg DecodeXferUrl(RakNet::BitStream& bs);

struct ApplyMsg {
  uint8_t mode = 0;
  uint32_t target = 0;
  uint32_t dffAssetId = 0;
  uint32_t txdAssetId = 0;
  uint32_t modelHint = 0;
  uint32_t colAssetId = 0;
  uint8_t entityKind = 0;  // above 3 counts as 0
};
// False when a field up to txdAssetId, or INSTANCE's entity kind, is short;
// the other fields, when short, stay 0.
bool DecodeApply(RakNet::BitStream& bs, ApplyMsg* out);

// ---- outbound: the RPC 205 payload, command byte first

std::vector<uint8_t> EncodeMissing(std::span<const uint32_t> ids);
std::vector<uint8_t> EncodeTransferResult(uint32_t id, bool ok);
std::vector<uint8_t> EncodeCancel(uint32_t transferId);
std::vector<uint8_t> EncodeApplyResult(uint8_t mode, uint32_t target, uint8_t ok, uint32_t model, uint8_t extra);
// The same bytes without a heap block: every apply is answered with one.
inline constexpr size_t kApplyResultBytes = 12;
std::array<uint8_t, kApplyResultBytes> ApplyResultMessage(uint8_t mode, uint32_t target, uint8_t ok, uint32_t model,
                                                          uint8_t extra);
std::vector<uint8_t> EncodeRate(uint16_t kilobytesPerSecond);

// The RATE value of a setting: taken as unsigned, capped at 65535.
uint16_t RateFromSetting(int kbps);

}  // namespace qv::assets
