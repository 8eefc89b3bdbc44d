#pragma once
// KXRakClient: our stand-in for SA:MP's RakNet client interface. Its embedded
// wrapper is an interface object of its own whose slots 1..54 forward each call
// unchanged to the same slot of SA:MP's table with SA:MP's object as `this`,
// so calls through it pass our detours like SA:MP's own calls.
#include <cstddef>
#include <cstdint>

#include "samp/rak_interface.h"

namespace kx::sdk {

class KXRakClient {
 public:
  struct Wrapper : local_RakClientInterface {
    KXRakClient* owner;
  };

  // `table` is the interface's table of virtual functions as read now.
  KXRakClient(uint32_t interfaceObject, uint32_t table);
  KXRakClient(const KXRakClient&) = delete;
  KXRakClient& operator=(const KXRakClient&) = delete;

  // Sends through wrapper slot 25 with a pointer to the id widened to 32 bits
  // (SA:MP may read four bytes there). False for a null stream, or where no
  // forwarding code exists (a 64-bit build).
  bool RPC(uint8_t id, RakNet::BitStream* stream, int32_t priority, int32_t reliability, int8_t orderingChannel,
           bool shiftTimestamp);

  // The wrapper as SA:MP's code would hold the interface.
  local_RakClientInterface* Interface() { return &wrapper; }
  // A wrapper slot as a typed function; null where no forwarding code exists.
  template <class Fn>
  Fn Slot(uint32_t slot) const {
    return slot < kRakClientSlotCount ? reinterpret_cast<Fn>(const_cast<void*>(wrapper.vtable[slot])) : nullptr;
  }

  // The thunks read these at fixed offsets (0, 4; the wrapper at 8 with its
  // owner at +4): keep them first and in this order. Checked in the x86 tier.
  uint32_t originalInterface;
  uint32_t originalVtable;
  Wrapper wrapper;
};


// The process-wide client; null until InitRakNetHooks created one.
KXRakClient* GetKXRakClient();
void SetKXRakClient(KXRakClient* client);

// The wrapper's table: slot 0 its destructor, 1..54 the forwarding thunks
// (null in a build without 32-bit x86 code).
const void* const* WrapperTable();

}  // namespace kx::sdk
