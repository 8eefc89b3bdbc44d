// No window and no Direct3D off Windows: the back ends refuse to start.
#include "overlay/overlay_backend.h"

namespace qv::overlay {
namespace {

bool NoPlatform(uintptr_t) { return false; }
void Nothing() {}
void NoDraw(ImDrawData*) {}
bool NoDecode(uintptr_t, const uint8_t*, size_t, uintptr_t*, uint32_t*, uint32_t*) { return false; }
void NoRelease(uintptr_t) {}
void NoFilter(bool) {}
void NoMessage(uintptr_t, uint32_t, uintptr_t, intptr_t) {}
bool NoKey(int32_t) { return false; }

constexpr OverlayBackend kNone{&NoPlatform, &Nothing,   &Nothing,   &NoPlatform, &Nothing, &Nothing,
                               &NoDraw,     &Nothing,   &NoDecode,  &NoRelease,  &Nothing, &Nothing,
                               &NoFilter,   &NoMessage, &NoKey};

}  // namespace

const OverlayBackend& SystemOverlayBackend() { return kNone; }

}  // namespace qv::overlay
