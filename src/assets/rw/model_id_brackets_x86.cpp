// The bracket detours as the game calls them: the vehicle in ecx, each
// routine's own stack arguments popped on return.
#include "assets/rw/model_id_brackets.h"

namespace qv::assets::rw {

namespace {
template <int I>
uint32_t __attribute__((thiscall)) Thiscall0(uint32_t v) {
  return BracketBody(I, v, 0, 0, 0);
}
template <int I>
uint32_t __attribute__((thiscall)) Thiscall2(uint32_t v, uint32_t a, uint32_t b) {
  return BracketBody(I, v, a, b, 0);
}
template <int I>
uint32_t __attribute__((thiscall)) Thiscall3(uint32_t v, uint32_t a, uint32_t b, uint32_t c) {
  return BracketBody(I, v, a, b, c);
}
}  // namespace

void* BracketDetour(int index) {
  static void* const kDetours[kBracketCount] = {
      reinterpret_cast<void*>(&Thiscall0<0>), reinterpret_cast<void*>(&Thiscall2<1>),
      reinterpret_cast<void*>(&Thiscall0<2>), reinterpret_cast<void*>(&Thiscall3<3>),
      reinterpret_cast<void*>(&Thiscall3<4>), reinterpret_cast<void*>(&Thiscall0<5>),
      reinterpret_cast<void*>(&Thiscall0<6>), reinterpret_cast<void*>(&Thiscall0<7>)};
  return kDetours[index];
}

}  // namespace qv::assets::rw
