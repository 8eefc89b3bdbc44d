#pragma once
// A Direct3D 9 state block that holds no state, handed to SA:MP's dialog
// rendering when no real one can be had: every operation succeeds without
// doing anything, and the one static instance is never freed.
#include <cstdint>

namespace qv::gta {

struct ComGuid {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
};

inline constexpr ComGuid kIidIUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr ComGuid kIidIDirect3DStateBlock9{
    0xB07C4FE5, 0x310D, 0x4BA8, {0xA2, 0x3C, 0x4F, 0x0F, 0x20, 0x6F, 0x21, 0x8B}};

inline constexpr uint32_t kComOk = 0;
inline constexpr uint32_t kComNoInterface = 0x80004002;
inline constexpr uint32_t kComPointer = 0x80004003;
inline constexpr uint32_t kD3dErrInvalidCall = 0x8876086C;

#if defined(__i386__)
#define QV_COM_METHOD __attribute__((stdcall))
#else
#define QV_COM_METHOD
#endif

// The interface's table in slot order; Capture and Apply are ReturnZeroStub.
uint32_t QV_COM_METHOD NullStateBlockQueryInterface(void* self, const ComGuid* iid, void** out);
uint32_t QV_COM_METHOD NullStateBlockAddRef(void* self);
uint32_t QV_COM_METHOD NullStateBlockRelease(void* self);
uint32_t QV_COM_METHOD NullStateBlockGetDevice(void* self, void** device);

// The one instance as C++ sees it, and as game code sees it (a 64-bit build
// has no address the game could hold: it gets a marker no mapping holds).
void* NullStateBlockInstance();
uint32_t NullStateBlockAddress();
// Slot n of the instance's table (0..5), as an address.
uintptr_t NullStateBlockSlot(int n);

inline constexpr uint32_t kNullStateBlockMarker = 0x7FFE0F20;

}  // namespace qv::gta
