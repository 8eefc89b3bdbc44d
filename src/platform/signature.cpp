#include "platform/signature.h"

#include <algorithm>

#include "platform/pe_image.h"
#include "platform/fault_guard.h"
#include "platform/guarded_copy.h"

namespace qv::platform {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PatternOk(const Signature& sig) {
  if (sig.bytes.empty()) return false;
  if (sig.mask.empty()) return true;
  if (sig.mask.size() != sig.bytes.size()) return false;
  return std::any_of(sig.mask.begin(), sig.mask.end(), [](uint8_t m) { return m != 0; });
}

__attribute__((no_sanitize("address"))) bool MatchAt(const uint8_t* p, const Signature& sig) {
  const size_t n = sig.bytes.size();
  if (sig.mask.empty()) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] != sig.bytes[i]) return false;
    return true;
  }
  for (size_t i = 0; i < n; ++i)
    if (sig.mask[i] && p[i] != sig.bytes[i]) return false;
  return true;
}

}  // namespace

std::optional<Signature> Signature::Parse(std::string_view text) {
  Signature sig;
  size_t i = 0;
  bool anyFixed = false;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    std::string_view tok = text.substr(i, j - i);
    if (tok == "?" || tok == "??") {
      sig.bytes.push_back(0);
      sig.mask.push_back(0);
    } else if (tok.size() == 2 && HexDigit(tok[0]) >= 0 && HexDigit(tok[1]) >= 0) {
      sig.bytes.push_back(static_cast<uint8_t>(HexDigit(tok[0]) * 16 + HexDigit(tok[1])));
      sig.mask.push_back(1);
      anyFixed = true;
    } else {
      return std::nullopt;
    }
    i = j;
  }
  if (!anyFixed) return std::nullopt;
  if (std::all_of(sig.mask.begin(), sig.mask.end(), [](uint8_t m) { return m != 0; })) sig.mask.clear();
  return sig;
}

const char* SigStatusName(SigStatus s) {
  switch (s) {
    case SigStatus::kFound: return "found";
    case SigStatus::kNotFound: return "not found";
    case SigStatus::kAmbiguous: return "ambiguous";
    case SigStatus::kBadPattern: return "bad pattern";
    case SigStatus::kUnreadable: return "unreadable";
  }
  return "?";
}

SigMatch FindUnique(const uint8_t* bytes, size_t size, const Signature& sig, uintptr_t baseAddress) {
  SigMatch m;
  if (!PatternOk(sig)) {
    m.status = SigStatus::kBadPattern;
    return m;
  }
  const size_t n = sig.bytes.size();
  if (!bytes || size < n) return m;  // also keeps size - n from wrapping
  for (size_t off = 0; off <= size - n; ++off) {
    if (!MatchAt(bytes + off, sig)) continue;
    if (++m.count == 1) {
      m.address = baseAddress + off;
    } else {
      m.status = SigStatus::kAmbiguous;
      m.address = 0;
      return m;
    }
  }
  m.status = m.count == 1 ? SigStatus::kFound : SigStatus::kNotFound;
  return m;
}

SigMatch FindUniqueInRange(GameMemory& mem, uint32_t start, size_t size, const Signature& sig) {
  SigMatch m;
  if (!PatternOk(sig)) {
    m.status = SigStatus::kBadPattern;
    return m;
  }
  if (size < sig.bytes.size()) return m;
  if (size - 1 > static_cast<size_t>(UINT32_MAX - start)) {
    m.status = SigStatus::kUnreadable;
    return m;
  }
  std::vector<uint8_t> copy(size);
  if (!mem.Read(start, copy.data(), size)) {
    m.status = SigStatus::kUnreadable;
    return m;
  }
  return FindUnique(copy.data(), size, sig, start);
}

SigMatch FindUniqueInModule(uintptr_t moduleBase, const Signature& sig) {
  SigMatch m;
  m.status = SigStatus::kUnreadable;
  if (!moduleBase) return m;
  uint8_t headers[4096];
  if (!GuardedCopy(headers, reinterpret_cast<const void*>(moduleBase), sizeof(headers))) return m;
  qv::core::PeHeaders pe;
  qv::core::PeParseError err;
  if (!qv::core::ParsePeHeaders(headers, sizeof(headers), pe, err) && pe.sizeOfImage == 0) return m;
  if (pe.sizeOfImage == 0 || pe.sizeOfImage - 1 > UINTPTR_MAX - moduleBase) return m;
  SigMatch found;
  if (!RunGuarded([&] { found = FindUnique(reinterpret_cast<const uint8_t*>(moduleBase), pe.sizeOfImage, sig, moduleBase); }))
    return m;
  return found;
}

}  // namespace qv::platform
