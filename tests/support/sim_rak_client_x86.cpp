/*
 * Puts a callable fake of the RakNet client into the mapped image and logs what reaches it.
 * Install lays the image, plants the stubs and writes the pointers, after which a call runs from
 * the net-game slot through the interface object, the table entry and the stub to a double. The
 * doubles append to one shared call list, and Receive also takes packets from a queue that the
 * test fills. Neither container has a lock, so calls and reads from different threads must not
 * overlap.
 */
#include "support/sim_rak_client.h"

#include <cstring>
#include <utility>

#include "samp/rak_interface.h"
#include "wire/bitstream.h"
#include "samp/samp_offsets.h"
#include "support/samp_module_binding.h"

namespace qv::test {
namespace {

using Call = SimRakClient::Call;

uint32_t W(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void Record(uint32_t slot, void* self, std::vector<uint32_t> args, std::vector<uint8_t> bytes = {}) {
  SimRakClient::Calls().push_back({slot, W(self), std::move(args), std::move(bytes)});
}

// Copies the bytes during the call, so the record stays valid after the sender reuses or destroys
// its stream. A null stream gives an empty record.
std::vector<uint8_t> StreamBytes(RakNet::BitStream* s) {
  if (s == nullptr) return {};
  return std::vector<uint8_t>(s->GetData(), s->GetData() + s->GetNumberOfBytesUsed());
}

// Slots without a signature of their own take two words.
template <uint32_t N>
uint32_t KX_THISCALL Generic(void* self, uint32_t a, uint32_t b) {
  // Under thiscall the callee pops its stack arguments, so a slot that lands here must be called
  // with exactly two words or the caller's stack ends up off balance.
  Record(N, self, {a, b});
  // The result tells the caller which slot it reached: slot 5 returns 0x1005.
  return 0x1000 + N;
}

bool KX_THISCALL Connect(void* self, const char* host, uint16_t sp, uint16_t cp, uint32_t a, uint32_t b) {
  // The host must be a terminated string, and its bytes are kept without the terminator: "abc"
  // records three.
  Record(kx::sdk::kSlotConnect, self, {W(host), sp, cp, a, b}, std::vector<uint8_t>(host, host + std::strlen(host)));
  return true;
}
void KX_THISCALL Disconnect(void* self, uint32_t block, uint8_t channel) {
  Record(kx::sdk::kSlotDisconnect, self, {block, channel});
}
bool KX_THISCALL SendStream(void* self, RakNet::BitStream* s, int32_t pri, int32_t rel, int8_t ch) {
  // The channel passes through uint8_t so that it is not sign-extended: -1 is recorded as 0xFF,
  // while a priority of -1 becomes 0xFFFFFFFF.
  Record(kx::sdk::kSlotSendStream, self, {W(s), uint32_t(pri), uint32_t(rel), uint32_t(uint8_t(ch))}, StreamBytes(s));
  return true;
}
bool KX_THISCALL SendData(void* self, const char* data, int32_t len, int32_t pri, int32_t rel, int8_t ch) {
  // The length is recorded as passed, but a negative one copies no bytes.
  Record(kx::sdk::kSlotSendData, self, {W(data), uint32_t(len), uint32_t(pri), uint32_t(rel), uint32_t(uint8_t(ch))},
         std::vector<uint8_t>(data, data + (len > 0 ? len : 0)));
  return true;
}
void* KX_THISCALL Receive(void* self) {
  // Recorded before the queue is checked, so a poll that finds nothing still shows up in the call
  // list.
  Record(kx::sdk::kSlotReceive, self, {});
  auto& q = SimRakClient::PendingPackets();
  if (q.empty()) return nullptr;
  void* p = q.front();
  q.pop_front();
  return p;
}
// Records the pointer and frees nothing; the packet's memory stays with whoever queued it.
void KX_THISCALL Deallocate(void* self, void* packet) { Record(kx::sdk::kSlotDeallocatePacket, self, {W(packet)}); }
template <uint32_t Slot>
bool KX_THISCALL RpcStream(void* self, int32_t* id, RakNet::BitStream* s, int32_t pri, int32_t rel, int8_t ch,
                           bool shift) {
  // The last word is no stack argument but the id read through the pointer during the call, since
  // the pointer may no longer be valid when a test looks. The id pointer must therefore not be
  // null.
  Record(Slot, self, {W(id), W(s), uint32_t(pri), uint32_t(rel), uint32_t(uint8_t(ch)), shift, uint32_t(*id)},
         StreamBytes(s));
  return true;
}
bool KX_THISCALL RpcData(void* self, int32_t* id, const char* data, uint32_t bits, int32_t pri, int32_t rel, int8_t ch,
                         bool shift) {
  // The size is in bits and is rounded up to whole bytes: 9 bits copy (9 + 7) / 8 = 2 bytes.
  Record(kx::sdk::kSlotRpcData, self,
         {W(id), W(data), bits, uint32_t(pri), uint32_t(rel), uint32_t(uint8_t(ch)), shift, uint32_t(*id)},
         std::vector<uint8_t>(data, data + (bits + 7) / 8));
  return true;
}
bool KX_THISCALL HandleRpc(void* self, const char* data, int32_t len, uint32_t address, uint32_t port) {
  // The data pointer is left out of the words, so args[0] is the length.
  Record(SimRakClient::kHandleRpcSlot, self, {uint32_t(len), address, port},
         std::vector<uint8_t>(data, data + (len > 0 ? len : 0)));
  return true;
}

template <size_t... I>
void FillGeneric(const void** table, std::index_sequence<I...>) {
  ((table[I] = reinterpret_cast<const void*>(&Generic<I>)), ...);
}

// `mov eax, target ; jmp eax`
void PlantStub(uint32_t at, const void* target) {
  // Writes seven bytes, which fit the 16-byte spacing of the stubs. The jump leaves ecx and the
  // stack as the caller set them, so the double sees the original object and arguments and returns
  // straight to the caller.
  uint8_t* p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(at));
  p[0] = 0xB8;
  const uint32_t t = W(target);
  std::memcpy(p + 1, &t, 4);
  p[5] = 0xFF;
  p[6] = 0xE0;
}

kx::sdk::SampVersion g_build = kx::sdk::SampVersion::Unknown;
std::vector<uint8_t> g_handleStock;

}  // namespace

std::vector<Call>& SimRakClient::Calls() {
  static std::vector<Call> calls;
  return calls;
}

std::deque<void*>& SimRakClient::PendingPackets() {
  static std::deque<void*> packets;
  return packets;
}

std::vector<uint8_t> SimRakClient::HandleRpcStock() { return g_handleStock; }

uint32_t SimRakClient::HandleRpcStub() {
  const kx::sdk::BuildOffsets* o = kx::sdk::OffsetsFor(g_build);
  // Zero means the build has no such routine to plant, and Install then skips that stub.
  return o && o->handleRpcPacket ? SimSampImage::kBase + o->handleRpcPacket : 0;
}

bool SimRakClient::Install(kx::sdk::SampVersion build) {
  if (!SimSampImage::Map()) return false;
  // Lay refills the whole range, so it has to run before any pointer or stub is written here.
  SimSampImage::Lay(build);
  g_build = build;
  auto put = [](uint32_t at, uint32_t v) { std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(at)), &v, 4); };
  const kx::sdk::BuildOffsets* o = kx::sdk::OffsetsFor(build);
  if (o == nullptr) return false;
  put(SimSampImage::kNetGame + o->rakClientSlot, kInterface);
  put(kInterface, kTable);

  const void* doubles[kx::sdk::kRakClientSlotCount] = {};
  // The generic doubles go in first; the assignments below then replace those whose signatures are
  // known.
  FillGeneric(doubles, std::make_index_sequence<kx::sdk::kRakClientSlotCount>());
  doubles[kx::sdk::kSlotConnect] = reinterpret_cast<const void*>(&Connect);
  doubles[kx::sdk::kSlotDisconnect] = reinterpret_cast<const void*>(&Disconnect);
  doubles[kx::sdk::kSlotSendStream] = reinterpret_cast<const void*>(&SendStream);
  doubles[kx::sdk::kSlotSendData] = reinterpret_cast<const void*>(&SendData);
  doubles[kx::sdk::kSlotReceive] = reinterpret_cast<const void*>(&Receive);
  doubles[kx::sdk::kSlotDeallocatePacket] = reinterpret_cast<const void*>(&Deallocate);
  doubles[kx::sdk::kSlotRpcStream] = reinterpret_cast<const void*>(&RpcStream<kx::sdk::kSlotRpcStream>);
  doubles[kx::sdk::kSlotRpcData] = reinterpret_cast<const void*>(&RpcData);
  doubles[kx::sdk::kSlotRpcStreamAlt] = reinterpret_cast<const void*>(&RpcStream<kx::sdk::kSlotRpcStreamAlt>);
  for (uint32_t slot = 0; slot < kx::sdk::kRakClientSlotCount; ++slot) {
    PlantStub(StubOf(slot), doubles[slot]);
    put(kTable + 4 * slot, StubOf(slot));
  }
  if (HandleRpcStub() != 0) {
    PlantStub(HandleRpcStub(), reinterpret_cast<const void*>(&HandleRpc));
    const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(HandleRpcStub()));
    // Five bytes cover the whole `mov eax, imm32`, so the copy ends on an instruction boundary.
    g_handleStock.assign(p, p + 5);
  }

  // Being static, the binding is made by the first Install that gets this far and is kept by later
  // ones.
  static ScopedSampModule loaded(SimSampImage::kBase);
  Calls().clear();
  return true;
}

}  // namespace qv::test
