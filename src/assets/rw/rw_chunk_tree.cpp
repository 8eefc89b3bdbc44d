#include "assets/rw/rw_chunk_tree.h"

#include <vector>

#include "assets/rw/rw_rules.h"

namespace qv::assets::rw {
namespace {

constexpr uint64_t kHeader = 12;

bool IsContainer(uint32_t type) {
  switch (type) {
    case kRwExtension: case kRwCamera: case kRwTexture: case kRwMaterial: case kRwMaterialList:
    case kRwFrameList: case kRwGeometry: case kRwClump: case kRwLight: case kRwAtomic:
    case kRwTextureNative: case kRwTexDictionary: case kRwGeometryList:
      return true;
    default:
      return false;
  }
}

// Rule rows by chunk type, and for plug-ins by id: looked up once per chunk.
class Dispatch {
 public:
  static constexpr uint32_t kTypes = 0x20;  // every container type is below
  static constexpr size_t kMaxRows = 16;

  Dispatch() {
    const std::span<const RwRule> rules = RwRules();
    for (uint32_t type = 0; type < kTypes; ++type) {
      for (const uint32_t pass : {kEveryChunk, type, kEveryChunkLast}) {
        if (pass == kEveryChunk && type == kEveryChunk) continue;  // type 0 is no chunk type
        for (size_t i = 0; i < rules.size(); ++i)
          if (!rules[i].plugin && rules[i].type == pass) Add(&byType_[type], i);
      }
    }
    for (size_t i = 0; i < rules.size(); ++i) {
      if (!rules[i].plugin) continue;
      if (rules[i].type == kEveryPlugin) {
        Add(&everyPlugin_, i);
      } else if (plugins_ < kMaxRows) {
        pluginIds_[plugins_] = rules[i].type;
        pluginRow_[plugins_++] = static_cast<uint8_t>(i);
      }
    }
  }

  // The first rule a container refuses, or nullptr.
  const RwRule* Container(const RwScope& s) const {
    if (s.self.type >= kTypes) return nullptr;
    const Rows& rows = byType_[s.self.type];
    const RwRule* rules = RwRules().data();
    for (uint8_t i = 0; i < rows.count; ++i)
      if (!rules[rows.row[i]].check(s)) return &rules[rows.row[i]];
    return nullptr;
  }

  // The first rule plug-in chunk `p` of extension `ext` refuses, or nullptr.
  const RwRule* Plugin(const RwChunk& p, const RwScope& ext) const {
    const RwRule* rules = RwRules().data();
    for (uint8_t i = 0; i < everyPlugin_.count; ++i)
      if (!rules[everyPlugin_.row[i]].pluginCheck(p, ext)) return &rules[everyPlugin_.row[i]];
    for (size_t i = 0; i < plugins_; ++i)
      if (pluginIds_[i] == p.type && !rules[pluginRow_[i]].pluginCheck(p, ext)) return &rules[pluginRow_[i]];
    return nullptr;
  }

 private:
  struct Rows {
    uint8_t row[kMaxRows];
    uint8_t count = 0;
  };
  static void Add(Rows* rows, size_t i) {
    if (rows->count < kMaxRows) rows->row[rows->count++] = static_cast<uint8_t>(i);
  }

  Rows byType_[kTypes];
  Rows everyPlugin_;
  uint32_t pluginIds_[kMaxRows] = {};
  uint8_t pluginRow_[kMaxRows] = {};
  size_t plugins_ = 0;
};

class Walk {
 public:
  Walk(const uint8_t* data, const Dispatch& dispatch) : data_(data), dispatch_(dispatch) { kids_.reserve(256); }

  // Reads a container's children in file order, walking each as it is met,
  // then runs the container's own rules. A child's refusal waits for the
  // rest of the headers and for those rules: a header outside the container
  // and a refusal of the container itself are reported first, as if every
  // header had been read before any rule ran.
  bool Container(const RwChunk& c, const RwScope* parent, int depth, RwCheckResult* fail) {
    if (depth + 1 > kMaxRwDepth && c.size > 0) return Refuse(fail, RwCheck::kTooDeep, c.body - kHeader, "nesting depth");
    if (parent != nullptr && c.body + c.size < parent->self.body + parent->self.size)
      __builtin_prefetch(c.body + c.size);  // the next sibling's header, met after this subtree
    const size_t base = kids_.size();
    RwScope s;
    s.self = c;
    s.parent = parent;
    DeriveScope(&s);  // what the children's rules need of their container, from its bytes
    const bool plugins = c.type == kRwExtension;  // plug-in chunks are data of their own, never nested chunks
    RwCheckResult childFail;
    const uint8_t* const end = c.body + c.size;
    for (const uint8_t* p = c.body; p < end;) {
      if (static_cast<uint64_t>(end - p) < kHeader) return Refuse(fail, RwCheck::kChunkOutside, p, "chunk inside its parent");
      const uint32_t size = RwU32(p + 4);
      if (size > static_cast<uint64_t>(end - p) - kHeader)
        return Refuse(fail, RwCheck::kChunkOutside, p, "chunk inside its parent");
      if (chunks_ >= kMaxRwChunks) return Refuse(fail, RwCheck::kTooManyChunks, p, "chunk count");
      ++chunks_;
      const RwChunk kid{RwU32(p), size, p + kHeader};
      if (kid.type == kRwStruct) {
        if (s.structAt == RwScope::kNone) {
          s.structAt = static_cast<int32_t>(kids_.size() - base);
          s.structChunk = kid;
        }
        ++s.structs;
      }
      kids_.push_back(RwScope::TypeCode(kid.type));
      p += kHeader + size;
      if (!childFail.ok()) continue;
      if (plugins) {
        if (const RwRule* r = dispatch_.Plugin(kid, s)) Refuse(&childFail, r, kid.body - kHeader);
      } else if (IsContainer(kid.type)) {  // no rule looks at a leaf on its own
        const size_t mine = kids_.size();
        if (!Container(kid, &s, depth + 1, &childFail)) Truncate(mine);
      }
    }
    s.count = static_cast<uint32_t>(kids_.size() - base);
    s.types = kids_.data() + base;
    if (!plugins) {
      if (const RwRule* r = dispatch_.Container(s)) return Refuse(fail, r, c.body - kHeader);
    }
    Truncate(base);
    if (!childFail.ok()) {
      *fail = childFail;
      return false;
    }
    return true;
  }

  bool Top(uint64_t size, uint32_t topType, RwCheckResult* fail) {
    uint64_t pos = 0;
    while (pos < size && size - pos >= kHeader) {
      const uint32_t type = RwU32(data_ + pos);
      const uint64_t end = pos + kHeader + RwU32(data_ + pos + 4);
      if (type != topType) {  // the reader skips chunks of other types
        pos = end;
        continue;
      }
      if (end > size) return Refuse(fail, RwCheck::kChunkOutside, data_ + pos, "chunk inside its parent");
      chunks_ = 1;
      const RwChunk top{type, RwU32(data_ + pos + 4), data_ + pos + kHeader};
      if (!IsContainer(type)) return true;
      return Container(top, nullptr, 1, fail);
    }
    return Refuse(fail, RwCheck::kNoTopChunk, data_, "top chunk present");
  }

 private:
  bool Refuse(RwCheckResult* fail, RwCheck status, const uint8_t* at, const char* rule) const {
    *fail = {status, static_cast<uint64_t>(at - data_), rule};
    return false;
  }
  bool Refuse(RwCheckResult* fail, const RwRule* r, const uint8_t* at) const {
    return Refuse(fail, r->info.status, at, r->info.name);
  }
  // Only ever shrinks: no out-of-line growing path on every container's way out.
  void Truncate(size_t n) { kids_.erase(kids_.begin() + static_cast<ptrdiff_t>(n), kids_.end()); }

  const uint8_t* data_;
  const Dispatch& dispatch_;
  uint32_t chunks_ = 0;
  // The children's types of the containers on the path from the top, a run per container.
  std::vector<uint8_t> kids_;
};

}  // namespace

bool PeekChild(const RwChunk& container, uint32_t type, bool afterStruct, RwChunk* out) {
  const uint8_t* const end = container.body + container.size;
  bool structSeen = !afterStruct;
  for (const uint8_t* p = container.body; static_cast<uint64_t>(end - p) >= kHeader;) {
    const uint32_t size = RwU32(p + 4);
    if (size > static_cast<uint64_t>(end - p) - kHeader) return false;
    const uint32_t t = RwU32(p);
    if (structSeen && t == type) {
      *out = {t, size, p + kHeader};
      return true;
    }
    structSeen |= t == kRwStruct;
    p += kHeader + size;
  }
  return false;
}

RwCheckResult WalkRwFile(const uint8_t* data, uint64_t size, uint32_t topType) {
  static const Dispatch dispatch;
  Walk walk(data, dispatch);
  RwCheckResult result;
  if (data == nullptr) size = 0;
  walk.Top(size, topType, &result);
  return result;
}

}  // namespace qv::assets::rw
