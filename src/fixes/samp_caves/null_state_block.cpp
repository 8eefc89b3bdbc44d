/*
 * Implements a COM object by hand: a static object whose first word points to a table of six
 * function addresses. Callers reach the functions through that table, and reference counting has
 * no effect on the object's lifetime.
 */
#include "fixes/samp_caves/null_state_block.h"

#include <cstring>

#include "game/return_zero_stub.h"

namespace qv::gta {
namespace {

class NullStateBlock {
 public:
  static NullStateBlock& Instance() {
    static NullStateBlock block;
    return block;
  }
  const uintptr_t* table() const { return table_; }

 private:
  // The slot order is fixed by the IDirect3DStateBlock9 interface. Capture sits in slot 4, byte
  // offset 0x10 in a 32-bit build, which is the offset the dialog cave calls.
  NullStateBlock() {
    table_[0] = reinterpret_cast<uintptr_t>(&NullStateBlockQueryInterface);
    table_[1] = reinterpret_cast<uintptr_t>(&NullStateBlockAddRef);
    table_[2] = reinterpret_cast<uintptr_t>(&NullStateBlockRelease);
    table_[3] = reinterpret_cast<uintptr_t>(&NullStateBlockGetDevice);
    table_[4] = qv::fixes::ReturnZeroStub();
    table_[5] = qv::fixes::ReturnZeroStub();
  }
  // The object's first word is its table, as for every COM object.
  const uintptr_t* vtable_ = table_;
  // vtable_ points into the object itself, so a copy would still use the first object's table.
  uintptr_t table_[6];
};

bool SameGuid(const ComGuid& a, const ComGuid& b) { return std::memcmp(&a, &b, sizeof(ComGuid)) == 0; }

}  // namespace

uint32_t QV_COM_METHOD NullStateBlockQueryInterface(void*, const ComGuid* iid, void** out) {
  if (out == nullptr) return kComPointer;
  if (iid != nullptr && (SameGuid(*iid, kIidIUnknown) || SameGuid(*iid, kIidIDirect3DStateBlock9))) {
    *out = NullStateBlockInstance();
    return kComOk;
  }
  *out = nullptr;
  return kComNoInterface;
}

uint32_t QV_COM_METHOD NullStateBlockAddRef(void*) { return 1; }
// A constant 1 tells callers that references remain, however many releases they make.
uint32_t QV_COM_METHOD NullStateBlockRelease(void*) { return 1; }

uint32_t QV_COM_METHOD NullStateBlockGetDevice(void*, void** device) {
  if (device != nullptr) *device = nullptr;
  return kD3dErrInvalidCall;
}

void* NullStateBlockInstance() { return &NullStateBlock::Instance(); }

uint32_t NullStateBlockAddress() {
#if defined(__i386__)
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(NullStateBlockInstance()));
#else
  return kNullStateBlockMarker;
#endif
}

uintptr_t NullStateBlockSlot(int n) { return n >= 0 && n < 6 ? NullStateBlock::Instance().table()[n] : 0; }

}  // namespace qv::gta
