// The check every detour site passes before it is hooked, and its byte dump.
#include <cstring>

#include "platform/code_patch.h"
#include "platform/game_memory.h"
#include "platform/memory_region_walk.h"
#include "render/postfx/postfx.h"

namespace qv::render {
namespace {

// Sizes the stack buffers of both methods below; ReadSite refuses a longer site before a byte is
// copied.
constexpr uint32_t kMaxSiteBytes = 16;

// E9 and EB are relative jumps, 68 pushes an immediate address, and FF 25 jumps through a pointer.
// The length test keeps b[1] from being read on a one-byte site, and b[0] relies on ReadSite
// having refused length zero.
bool AlreadyAJump(const uint8_t* b, uint32_t n) {
  return b[0] == 0xE9 || b[0] == 0xEB || b[0] == 0x68 || (n >= 2 && b[0] == 0xFF && b[1] == 0x25);
}

bool ReadSite(uint32_t address, uint32_t length, uint8_t* out) {
  return length != 0 && length <= kMaxSiteBytes && platform::RangePasses(address, length, platform::kReadMaskAny) &&
         platform::Mem().Read(address, out, length);
}

}  // namespace

bool PostFX::ValidateHookSite(uint32_t address, const uint8_t* signature, uint32_t length, const char** reason,
                              uint8_t* code) {
  uint8_t found[kMaxSiteBytes];
  uint8_t c = 0;
  if (!ReadSite(address, length, found)) {
    c = 1;
  } else if (AlreadyAJump(found, length)) {
    // Tested before the signature, so a site that is already redirected reports 2 rather than a
    // plain mismatch, 3.
    c = 2;
  } else if (std::memcmp(found, signature, length) != 0) {
    c = 3;
  }
  // Both outputs are optional, and success writes them too: a null reason and code 0.
  if (reason != nullptr) *reason = c != 0 ? ReflectionStatusText(c) : nullptr;
  if (code != nullptr) *code = c;
  return c == 0;
}

void PostFX::LogHookSiteBytes(const char* name, uint32_t address, uint32_t length) {
  uint8_t found[kMaxSiteBytes];
  if (!ReadSite(address, length, found)) return;
  Log(core::kLogWrn, "PostFX: %s @ 0x%08X found: %s", name, address, platform::HexBytes(found, length).c_str());
}

}  // namespace qv::render
