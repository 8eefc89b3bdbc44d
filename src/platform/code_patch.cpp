#include "platform/code_patch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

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

bool Holds(GameMemory& mem, uint32_t address, const std::vector<uint8_t>& bytes, uint8_t* scratch) {
  return mem.Read(address, scratch, bytes.size()) && std::memcmp(scratch, bytes.data(), bytes.size()) == 0;
}

// Writes and reads back: a write that reports success but did not land is a
// failure too. `scratch` holds at least n bytes (nothing is allocated here:
// the other threads are frozen and one may hold the heap lock).
bool WriteChecked(GameMemory& mem, uint32_t address, const std::vector<uint8_t>& bytes, uint8_t* scratch) {
  if (!mem.WriteCode(address, bytes.data(), bytes.size())) return false;
  return Holds(mem, address, bytes, scratch);
}

size_t LongestSite(const std::vector<PatchSite>& sites) {
  size_t n = 0;
  for (const PatchSite& s : sites) n = std::max(n, s.replacement.size());
  return n;
}

std::vector<CodeRange> Ranges(const std::vector<PatchSite>& sites) {
  std::vector<CodeRange> out;
  out.reserve(sites.size());
  for (const PatchSite& s : sites) out.push_back({s.address, s.replacement.size()});
  return out;
}

// The write phase of Apply, run while the other threads are frozen.
struct ApplyJob {
  GameMemory* mem;
  const std::vector<PatchSite>* sites;
  const std::vector<std::vector<uint8_t>>* originals;
  uint8_t* scratch;
  PatchError error = PatchError::kNone;
  size_t site = 0;

  bool Run() {
    const auto& s = *sites;
    for (size_t i = 0; i < s.size(); ++i) {
      if (WriteChecked(*mem, s[i].address, s[i].replacement, scratch)) continue;
      // Undo in reverse, including the failed site (it may be partly written);
      // a failed site still holding its original needs no write (its page may
      // refuse every write, the write-back too).
      bool rolledBack = true;
      for (size_t j = i + 1; j-- > 0;) {
        if (j == i && Holds(*mem, s[j].address, (*originals)[j], scratch)) continue;
        if (!WriteChecked(*mem, s[j].address, (*originals)[j], scratch)) rolledBack = false;
      }
      error = rolledBack ? PatchError::kWriteFailed : PatchError::kRollbackFailed;
      site = i;
      return false;
    }
    return true;
  }
};

// The write phase of Revert: flags are a plain array so clearing them allocates nothing.
struct RevertJob {
  GameMemory* mem;
  const std::vector<PatchSite>* sites;
  const std::vector<std::vector<uint8_t>>* saved;
  bool* written;
  uint8_t* scratch;
  bool failed = false;
  size_t site = 0;

  bool Run() {
    for (size_t i = sites->size(); i-- > 0;) {
      if (!written[i]) continue;
      if (WriteChecked(*mem, (*sites)[i].address, (*saved)[i], scratch)) {
        written[i] = false;
      } else if (!failed) {
        failed = true;
        site = i;
      }
    }
    return !failed;
  }
};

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
    case PatchError::kThreadsBusy: return "threads in the bytes";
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

PatchResult CodePatch::Apply(GameMemory& mem, ThreadHold& threads) {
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

  std::vector<uint8_t> scratch(LongestSite(sites_));
  const std::vector<CodeRange> ranges = Ranges(sites_);
  ApplyJob job{&mem, &sites_, &originals, scratch.data()};
  bool wrote = false;
  if (!RunFrozen(ranges, [](void* c) { return static_cast<ApplyJob*>(c)->Run(); }, &job, &wrote, threads))
    return Fail(PatchError::kThreadsBusy, 0, sites_[0].address);
  if (!wrote) return Fail(job.error, job.site, sites_[job.site].address);
  saved_ = std::move(originals);
  written_.assign(sites_.size(), true);
  applied_ = true;
  return {};
}

PatchResult CodePatch::Revert(GameMemory& mem, ThreadHold& threads) {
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
  std::vector<uint8_t> scratch(LongestSite(sites_));
  const std::vector<CodeRange> ranges = Ranges(sites_);
  std::unique_ptr<bool[]> written(new bool[sites_.size()]);
  for (size_t i = 0; i < sites_.size(); ++i) written[i] = written_[i];
  RevertJob job{&mem, &sites_, &saved_, written.get(), scratch.data()};
  bool wrote = false;
  if (!RunFrozen(ranges, [](void* c) { return static_cast<RevertJob*>(c)->Run(); }, &job, &wrote, threads))
    return Fail(PatchError::kThreadsBusy, 0, sites_[0].address);
  for (size_t i = 0; i < sites_.size(); ++i) written_[i] = written[i];
  if (!wrote) return Fail(PatchError::kRevertFailed, job.site, sites_[job.site].address);
  applied_ = false;
  return {};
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
