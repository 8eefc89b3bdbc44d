// Arbitrary bytes through every inbound asset decoder and the URL policy: no
// read past the end, counts never trusted for allocation, and every accepted
// URL part meets the grammar it was accepted under.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assets/asset_codec.h"
#include "assets/url_policy.h"
#include "wire/bitstream.h"

namespace {

// A trap works in builds where assert is compiled out, and the fuzzer records it as a crash with
// the input that caused it.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

// The first byte picks the decoder by its remainder modulo 7 and the rest is the message body, so
// one corpus covers all the cases.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::assets;
  // Without this, data[0] would be read past the end and size - 1 would wrap around.
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const uint32_t len = static_cast<uint32_t>(size - 1);
  RakNet::BitStream bs(body, len, true);
  switch (data[0] % 7) {
    case 0: {
      ManifestMsg m = DecodeManifest(bs);
      // The count is only what the message announces. Fewer entries may follow, never more, and
      // complete requires both to match.
      Check(m.entries.size() <= m.count);
      Check(!m.complete || m.entries.size() == m.count);
      break;
    }
    case 1: {
      XferBeginMsg m;
      // Three ids of 4 bytes, a kind byte, size and chunk count of 4 each, a 32-byte hash and a
      // flag byte make 54.
      if (DecodeXferBegin(bs, &m)) Check(len >= 54 && m.meta.chunkSize == kChunkSize);
      break;
    }
    case 2: {
      XferChunkMsg m;
      // The header is 4 + 4 + 2 = 10 bytes, and the payload it announces must really be there.
      if (DecodeXferChunk(bs, &m) == ChunkDecode::kOk) Check(m.length >= 1 && m.length <= kMaxChunkPayload && len >= 10u + m.length);
      break;
    }
    case 3: {
      uint32_t id = 0;
      if (DecodeCancel(bs, &id)) Check(len >= 4);
      break;
    }
    case 4: {
      XferUrlMsg m = DecodeXferUrl(bs);
      Check(m.entries.size() <= m.count);
      for (const UrlEntry& e : m.entries) {
        Check(!e.path.empty() && e.path.size() <= 255);
        // The answer is ignored: the call is made to run the path check on decoded text.
        AcceptRelativePath(e.path);
      }
      std::string base;
      if (!m.base.empty() && AcceptBaseUrl(m.base, &base)) Check(base.size() <= m.base.size());
      break;
    }
    case 5: {
      ApplyMsg m;
      if (DecodeApply(bs, &m)) Check(m.entityKind <= 3);
      break;
    }
    case 6: {
      // The view has no terminator, so the policy must respect its length.
      const std::string_view text(reinterpret_cast<const char*>(body), len);
      std::string base;
      if (AcceptBaseUrl(text, &base)) {
        Check(base.rfind("http://", 0) == 0 || base.rfind("https://", 0) == 0);
        Check(base.find_first_of("@\\?# ") == std::string::npos);
        Check(base.back() != '/');
      }
      if (AcceptRelativePath(text)) {
        // Walks the segments between slashes: "a/../b" yields "a", ".." and "b", and the middle
        // one would trap. The last segment has no slash after it and ends the loop.
        for (size_t start = 0;;) {
          const size_t slash = text.find('/', start);
          const std::string_view seg = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
          Check(seg != "." && seg != "..");
          if (slash == std::string_view::npos) break;
          start = slash + 1;
        }
        Check(text.front() != '/' && text.back() != '/' && text.find("//") == std::string_view::npos);
        Check(text.find('\\') == std::string_view::npos);
      }
      break;
    }
  }
  return 0;
}
