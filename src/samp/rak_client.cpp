/*
 * Builds the client's forwarding wrapper and publishes the client to the process. RPC goes through
 * the wrapper's own table, so it takes the same path as a call SA:MP makes.
 */
#include "samp/rak_client.h"

#include <atomic>

#include "samp/rak_thunks.h"

namespace kx::sdk {
namespace {

std::atomic<KXRakClient*> g_client{nullptr};

// The wrapper is part of its KXRakClient, which lives until the process ends:
// a delete through the interface must not free or reach anything.
void* KX_THISCALL WrapperDestructor(void* self, uint32_t /*flags*/) { return self; }

struct Table {
  const void* slots[kRakClientSlotCount];
  Table() {
    slots[0] = reinterpret_cast<const void*>(&WrapperDestructor);
    const void* const* thunks = ForwardingThunks();
    // Slot 0 is already the harmless destructor. Without thunks the rest become null, which Slot
    // hands on and RPC answers with false.
    for (uint32_t i = 1; i < kRakClientSlotCount; ++i) slots[i] = thunks ? thunks[i] : nullptr;
  }
};

}  // namespace

const void* const* WrapperTable() {
  static const Table table;
  return table.slots;
}

KXRakClient::KXRakClient(uint32_t interfaceObject, uint32_t table)
    : originalInterface(interfaceObject), originalVtable(table) {
  wrapper.vtable = WrapperTable();
  // Leads a thunk from the wrapper it was called on to the original object and table.
  wrapper.owner = this;
}

bool KXRakClient::RPC(uint8_t id, RakNet::BitStream* stream, int32_t priority, int32_t reliability,
                      int8_t orderingChannel, bool shiftTimestamp) {
  if (stream == nullptr) return false;
  const auto send = Slot<RpcStreamFn>(kSlotRpcStream);
  if (send == nullptr) return false;
  int32_t wideId = id;
  return send(&wrapper, &wideId, stream, priority, reliability, orderingChannel, shiftTimestamp);
}

KXRakClient* GetKXRakClient() { return g_client.load(std::memory_order_acquire); }

// Release pairs with the acquire in GetKXRakClient: a thread that sees the pointer also sees the
// finished client.
void SetKXRakClient(KXRakClient* client) { g_client.store(client, std::memory_order_release); }

}  // namespace kx::sdk
