#include "platform/code_patch.h"

#include <cstdio>

namespace qv::platform {
namespace {

bool SiteShapeOk(const PatchSite& s) {
  if (s.expected.empty() || s.expected.size() != s.replacement.size()) return false;
  if (!s.mask.empty() && s.mask.size() != s.expected.size()) return false;
  return s.expected.size() - 1 <= static_cast<size_t>(UINT32_MAX - s.address);
}

PatchResult Fail(PatchError e, size_t site, uint32_t address, std::vector<uint8_t> found = {}) {
  PatchResult r;
  r.error = e;
  r.site = site;
  r.address = address;
  r.found = std::move(found);
  return r;
}

// Writes and reads back: a write that reports success but did not land is a failure too.
bool WriteChecked(GameMemory& mem, uint32_t address, const std::vector<uint8_t>& bytes) {
  if (!mem.WriteCode(address, bytes.data(), bytes.size())) return false;
  std::vector<uint8_t> back(bytes.size());
  return mem.Read(address, back.data(), back.size()) && back == bytes;
}

}  // namespace

const char* PatchErrorName(PatchError e) {
  switch (e) {
    case PatchError::kNone: return "ok";
    case PatchError::kNoSites: return "no sites";
    case PatchError::kBadSite: return "bad site";
    case PatchError::kUnreadable: return "unreadable";
    case PatchError::kBytesDiffer: return "bytes differ";
    case PatchError::kWriteFailed: return "write failed";
    case PatchError::kRollbackFailed: return "rollback failed";
    case PatchError::kChangedSinceApply: return "changed since apply";
    case PatchError::kRevertFailed: return "revert failed";
  }
  return "?";
}

bool BytesMatch(const uint8_t* actual, const std::vector<uint8_t>& expected, const std::vector<uint8_t>& mask) {
  for (size_t i = 0; i < expected.size(); ++i) {
    if (!mask.empty() && mask[i] == 0) continue;
    if (actual[i] != expected[i]) return false;
  }
  return true;
}

CodePatch& CodePatch::Add(uint32_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replacement) {
  sites_.push_back({address, std::move(expected), std::move(replacement), {}});
  return *this;
}

CodePatch& CodePatch::AddMasked(uint32_t address, std::vector<uint8_t> expected, std::vector<uint8_t> mask,
                                std::vector<uint8_t> replacement) {
  sites_.push_back({address, std::move(expected), std::move(replacement), std::move(mask)});
  return *this;
}

PatchResult CodePatch::Apply(GameMemory& mem) {
  if (applied_) return {};
  if (sites_.empty()) return Fail(PatchError::kNoSites, 0, 0);

  // Verify everything before the first write.
  std::vector<std::vector<uint8_t>> originals(sites_.size());
  for (size_t i = 0; i < sites_.size(); ++i) {
    const PatchSite& s = sites_[i];
    if (!SiteShapeOk(s)) return Fail(PatchError::kBadSite, i, s.address);
    originals[i].resize(s.expected.size());
    if (!mem.Read(s.address, originals[i].data(), originals[i].size()))
      return Fail(PatchError::kUnreadable, i, s.address);
    if (!BytesMatch(originals[i].data(), s.expected, s.mask))
      return Fail(PatchError::kBytesDiffer, i, s.address, originals[i]);
  }

  for (size_t i = 0; i < sites_.size(); ++i) {
    if (WriteChecked(mem, sites_[i].address, sites_[i].replacement)) continue;
    // Undo in reverse, including the failed site (it may be partly written).
    bool rolledBack = true;
    for (size_t j = i + 1; j-- > 0;) {
      if (!WriteChecked(mem, sites_[j].address, originals[j])) rolledBack = false;
    }
    return Fail(rolledBack ? PatchError::kWriteFailed : PatchError::kRollbackFailed, i, sites_[i].address);
  }
  saved_ = std::move(originals);
  written_.assign(sites_.size(), true);
  applied_ = true;
  return {};
}

PatchResult CodePatch::Revert(GameMemory& mem) {
  if (!applied_) return {};
  // Refuse before writing anything when a site was changed by someone else:
  // putting our old bytes back would break their patch.
  for (size_t i = 0; i < sites_.size(); ++i) {
    if (!written_[i]) continue;
    const PatchSite& s = sites_[i];
    std::vector<uint8_t> now(s.replacement.size());
    if (!mem.Read(s.address, now.data(), now.size())) return Fail(PatchError::kUnreadable, i, s.address);
    if (now != s.replacement) return Fail(PatchError::kChangedSinceApply, i, s.address, now);
  }
  PatchResult result;
  for (size_t i = sites_.size(); i-- > 0;) {
    if (!written_[i]) continue;
    if (WriteChecked(mem, sites_[i].address, saved_[i])) {
      written_[i] = false;
    } else if (result.ok()) {
      result = Fail(PatchError::kRevertFailed, i, sites_[i].address);
    }
  }
  if (result.ok()) applied_ = false;
  return result;
}

bool CodePatch::HoldsReplacement(GameMemory& mem) const {
  if (sites_.empty()) return false;
  for (const PatchSite& s : sites_) {
    std::vector<uint8_t> now(s.replacement.size());
    if (!mem.Read(s.address, now.data(), now.size()) || now != s.replacement) return false;
  }
  return true;
}

std::string HexBytes(const uint8_t* bytes, size_t n, size_t maxBytes) {
  std::string out;
  size_t count = n < maxBytes ? n : maxBytes;
  out.reserve(count * 3);
  char buf[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof(buf), "%02X ", bytes[i]);
    out += buf;
  }
  return out;
}

std::vector<uint8_t> MakeNops(int n) {
  static const std::vector<uint8_t> kForms[7] = {
      {},
      {0x90},
      {0x66, 0x90},
      {0x0F, 0x1F, 0x00},
      {0x0F, 0x1F, 0x40, 0x00},
      {0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
  };
  std::vector<uint8_t> out;
  if (n <= 0) return out;
  const size_t want = static_cast<size_t>(n);
  while (out.size() + 6 <= want) out.insert(out.end(), kForms[6].begin(), kForms[6].end());
  if (out.size() < want) {
    const auto& tail = kForms[want - out.size()];
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

}  // namespace qv::platform
