/*
 * Converts asset channel payloads to plain structs and back, keeping no state between calls. The
 * list decoders hand back the entries read before a cut together with a mark of where reading
 * stopped; the others report failure through their return value. DecodeXferBegin and DecodeApply
 * fill a local copy and assign it only on success, while DecodeXferChunk and DecodeCancel write
 * straight into the caller's object. Encoders open the stream with Start, append their fields in
 * wire order and copy the bytes out.
 */
#include "assets/asset_codec.h"

#include <algorithm>
#include <cstring>

#include "wire/bitstream.h"

namespace qv::assets {

namespace {

bool ReadHash(RakNet::BitStream& bs, AssetHash* out) {
  return bs.Read(reinterpret_cast<char*>(out->data()), static_cast<uint32_t>(out->size()));
}

// Copies everything written so far, command byte included, so the result outlives the stream.
std::vector<uint8_t> Payload(RakNet::BitStream& bs) {
  const uint8_t* p = bs.GetData();
  return std::vector<uint8_t>(p, p + bs.GetNumberOfBytesUsed());
}

RakNet::BitStream Start(AssetCmd cmd) {
  RakNet::BitStream bs;
  bs.Write(static_cast<uint8_t>(cmd));
  return bs;
}

}  // namespace

ManifestMsg DecodeManifest(RakNet::BitStream& bs) {
  ManifestMsg m;
  if (!bs.Read(m.count)) return m;
  m.haveCount = true;
  // An entry is 41 bytes: the reservation never exceeds what the payload can hold.
  constexpr uint32_t kEntryBits = 41 * 8;
  // The count comes from the sender. With 65535 announced but 410 bytes left, 3280 / 328 bits
  // reserves just 10 entries.
  m.entries.reserve(std::min<uint32_t>(m.count, bs.GetNumberOfUnreadBits() / kEntryBits));
  for (uint32_t i = 0; i < m.count; ++i) {
    ManifestEntry e;
    // A cut returns with complete still false, which OnManifest takes as a reason not to reply.
    if (!bs.Read(e.assetId) || !bs.Read(e.version) || !bs.Read(e.kind) || !ReadHash(bs, &e.sha256)) return m;
    m.entries.push_back(e);
  }
  m.complete = true;
  return m;
}

bool DecodeXferBegin(RakNet::BitStream& bs, XferBeginMsg* out) {
  XferBeginMsg m;
  AssetMeta& a = m.meta;
  if (!bs.Read(m.transferId) || !bs.Read(a.assetId) || !bs.Read(a.version) || !bs.Read(a.kind) ||
      !bs.Read(a.size) || !bs.Read(a.chunkCount) || !ReadHash(bs, &a.sha256) || !bs.Read(a.flags)) {
    return false;
  }
  // Not on the wire: the client's own chunk size is filled in.
  a.chunkSize = kChunkSize;
  *out = m;
  return true;
}

ChunkDecode DecodeXferChunk(RakNet::BitStream& bs, XferChunkMsg* out) {
  if (!bs.Read(out->transferId) || !bs.Read(out->chunkIndex) || !bs.Read(out->length)) return ChunkDecode::kShort;
  // Has to come before the read below, since bytes holds no more than kMaxChunkPayload. On failure
  // the fields already read stay in out.
  if (out->length == 0 || out->length > kMaxChunkPayload) return ChunkDecode::kBadLength;
  if (!bs.Read(reinterpret_cast<char*>(out->bytes), out->length)) return ChunkDecode::kShort;
  return ChunkDecode::kOk;
}

bool DecodeCancel(RakNet::BitStream& bs, uint32_t* transferId) { return bs.Read(*transferId); }

XferUrlMsg DecodeXferUrl(RakNet::BitStream& bs) {
  XferUrlMsg m;
  uint8_t baseLength = 0;
  if (!bs.Read(baseLength)) {
    m.cut = UrlCut::kBeforeBaseLength;
    return m;
  }
  if (baseLength != 0) {
    m.base.resize(baseLength);
    if (!bs.Read(m.base.data(), baseLength)) {
      // Drops the resized buffer, so a base that was cut off can't be taken for a usable one.
      m.base.clear();
      m.cut = UrlCut::kInBase;
      return m;
    }
  }
  if (!bs.Read(m.count)) {
    m.cut = UrlCut::kBeforeCount;
    return m;
  }
  // One allocation for the list: no more entries than the bytes left can
  // hold (an id, a length and a path of at least one byte each).
  constexpr uint32_t kSmallestEntryBits = (4 + 1 + 1) * 8;
  // An entry takes at least 6 bytes, so 60 bytes left reserve at most 10 however large the count
  // is.
  m.entries.reserve(std::min<uint32_t>(m.count, bs.GetNumberOfUnreadBits() / kSmallestEntryBits));
  for (uint32_t i = 0; i < m.count; ++i) {
    UrlEntry e;
    uint8_t pathLength = 0;
    // An empty path ends the list like a short read does: entries after it are not looked at.
    if (!bs.Read(e.assetId) || !bs.Read(pathLength) || pathLength == 0) {
      m.cut = UrlCut::kEntryHead;
      return m;
    }
    e.path.resize(pathLength);
    if (!bs.Read(e.path.data(), pathLength)) {
      m.cut = UrlCut::kEntryPath;
      return m;
    }
    m.entries.push_back(std::move(e));
  }
  return m;
}

bool DecodeApply(RakNet::BitStream& bs, ApplyMsg* out) {
  ApplyMsg m;
  if (!bs.Read(m.mode) || !bs.Read(m.target) || !bs.Read(m.dffAssetId) || !bs.Read(m.txdAssetId)) return false;
  // Mode 1 carries a model hint and an entity kind around the collision id. Only the kind is
  // required here; short reads of the other two are tolerated.
  if (m.mode == 1) {
    bs.Read(m.modelHint);
    bs.Read(m.colAssetId);
    if (!bs.Read(m.entityKind)) return false;
    if (m.entityKind > 3) m.entityKind = 0;
  } else {
    bs.Read(m.colAssetId);
  }
  *out = m;
  return true;
}

std::vector<uint8_t> EncodeMissing(std::span<const uint32_t> ids) {
  RakNet::BitStream bs = Start(AssetCmd::Missing);
  // The count is 16 bits wide, so callers must pass at most 65535 ids. Three ids make 1 + 2 + 12 =
  // 15 bytes.
  bs.Write(static_cast<uint16_t>(ids.size()));
  for (uint32_t id : ids) bs.Write(id);
  return Payload(bs);
}

std::vector<uint8_t> EncodeTransferResult(uint32_t id, bool ok) {
  RakNet::BitStream bs = Start(AssetCmd::TransferResult);
  bs.Write(id);
  bs.Write(static_cast<uint8_t>(ok ? 1 : 0));
  return Payload(bs);
}

std::vector<uint8_t> EncodeCancel(uint32_t transferId) {
  RakNet::BitStream bs = Start(AssetCmd::Cancel);
  bs.Write(transferId);
  return Payload(bs);
}

std::array<uint8_t, kApplyResultBytes> ApplyResultMessage(uint8_t mode, uint32_t target, uint8_t ok, uint32_t model,
                                                          uint8_t extra) {
  RakNet::BitStream bs = Start(AssetCmd::ApplyResult);
  bs.Write(mode);
  bs.Write(target);
  bs.Write(ok);
  bs.Write(model);
  bs.Write(extra);
  // The fields add up to 1 + 1 + 4 + 1 + 4 + 1 = 12 bytes, which is kApplyResultBytes. A new field
  // needs that constant raised, or the copy below cuts it off.
  std::array<uint8_t, kApplyResultBytes> out{};
  std::memcpy(out.data(), bs.GetData(), std::min<size_t>(out.size(), bs.GetNumberOfBytesUsed()));
  return out;
}

std::vector<uint8_t> EncodeApplyResult(uint8_t mode, uint32_t target, uint8_t ok, uint32_t model, uint8_t extra) {
  const auto message = ApplyResultMessage(mode, target, ok, model, extra);
  return std::vector<uint8_t>(message.begin(), message.end());
}

std::vector<uint8_t> EncodeRate(uint16_t kilobytesPerSecond) {
  RakNet::BitStream bs = Start(AssetCmd::Rate);
  bs.Write(kilobytesPerSecond);
  return Payload(bs);
}

uint16_t RateFromSetting(int kbps) {
  // A negative setting wraps to a huge value and ends at the cap: -1 gives 65535, as does 70000,
  // while 0 stays 0.
  const uint32_t v = static_cast<uint32_t>(kbps);
  return static_cast<uint16_t>(v > 65535u ? 65535u : v);
}

}  // namespace qv::assets
