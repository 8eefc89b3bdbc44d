/*
 * Maps real executable memory at samp.dll's address and fills it so that code under test can read,
 * call and patch it. Map has to succeed before Lay, which may then be run again to start afresh
 * with another build. Calls into the planted stubs reach fakes that log them under a mutex, and
 * the getters hand back copies taken under the same mutex. The layout chosen by the last Lay also
 * decides which routine addresses are returned.
 */
#include "support/sim_samp_image.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>

#include "samp/samp_offsets.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace qv::test {
namespace {

using kx::sdk::SampVersion;

bool g_mapped = false;
// Never Unknown, since Lay replaces that with R3; the address getters rely on this when they
// dereference the offsets.
SampVersion g_layout = SampVersion::R3;
std::mutex g_callsMutex;
std::vector<SimSampImage::AddEntryCall> g_addEntry;
std::vector<SimSampImage::SendCommandCall> g_sendCommand;

uint8_t* At(uint32_t a) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(a)); }
void Put32(uint32_t a, uint32_t v) { std::memcpy(At(a), &v, 4); }

#if defined(__i386__)
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void __attribute__((thiscall)) FakeAddEntry(void* chat, int32_t type, const char* text, const char* prefix,
                                            uint32_t textColour, uint32_t prefixColour) {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  // The texts are copied into strings, so they outlive the caller's buffers. Null is stored as
  // "(null)" because a std::string cannot be built from a null pointer.
  g_addEntry.push_back({Addr(chat), type, text ? text : "(null)", prefix ? prefix : "(null)", textColour,
                        prefixColour, Addr(__builtin_frame_address(0))});
}

void __attribute__((thiscall)) FakeSendCommand(void* input, const char* text) {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  g_sendCommand.push_back({Addr(input), text ? text : "(null)"});
}

// mov eax, fake ; jmp eax
void PlantStub(uint32_t at, const void* fake) {
  // The target is absolute, so the distance between stub and fake does not matter.
  At(at)[0] = 0xB8;
  Put32(at + 1, Addr(fake));
  At(at)[5] = 0xFF;
  At(at)[6] = 0xE0;
}
#endif

}  // namespace

bool SimSampImage::Map() {
  if (g_mapped) return true;
  if (sizeof(void*) != 4) return false;
  void* want = At(kBase);
  void* got = mmap(want, kSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                   -1, 0);
  if (got == MAP_FAILED) return false;
  // A kernel that does not know the no-replace flag treats the address as a hint and may map
  // elsewhere. Such a mapping is given back, as the offsets only work at the exact base.
  if (got != want) {
    munmap(got, kSize);
    return false;
  }
  g_mapped = true;
  return true;
}

void SimSampImage::Lay(SampVersion build) {
  // A test may have left pages read-only, and the fill below would fault on them.
  SetProtection(kBase, kSize, PROT_READ | PROT_WRITE | PROT_EXEC);
  // Filling with int3 makes a jump to an unplanted address trap at once.
  std::memset(At(kBase), 0xCC, kSize);
  g_layout = build == SampVersion::Unknown ? SampVersion::R3 : build;
  const kx::sdk::BuildOffsets& o = *kx::sdk::OffsetsFor(g_layout);
  uint32_t stampAt = 0x120, stamp = 0x5C0B4244;  // one past R3's: no build of the layer
  // Compares with the build asked for, not g_layout; otherwise an Unknown image would get R3's
  // stamp.
  for (const auto& s : kx::sdk::kBuildStamps)
    if (s.build == build) stampAt = s.imageOffset, stamp = s.word;
  std::memset(At(kBase), 0, 0x1000);
  std::memcpy(At(kBase), "MZ", 2);
  Put32(kBase + 0x3C, stampAt - 8);
  std::memcpy(At(kBase + stampAt - 8), "PE\0\0\x4C\x01\x05\x00", 8);
  Put32(kBase + stampAt, stamp);
  Put32(kBase + stampAt + 8, 0x210200E0);
  // Clears the int3 fill from the objects, so that fields not set here read as zero or null.
  std::memset(At(kNetGame), 0, 0x1000);
  std::memset(At(kChat), 0, 0x100);
  std::memset(At(kInput), 0, 0x100);
  Put32(kBase + o.sampInfo, kNetGame);
  Put32(kBase + o.chatInfo, kChat);
#if defined(__i386__)
  PlantStub(kBase + o.chatAddEntry, reinterpret_cast<const void*>(&FakeAddEntry));
  PlantStub(kBase + o.record.sendCommand, reinterpret_cast<const void*>(&FakeSendCommand));
#endif
  std::lock_guard<std::mutex> lock(g_callsMutex);
  g_addEntry.clear();
  g_sendCommand.clear();
}

uint32_t SimSampImage::SendCommandAddress() { return kBase + kx::sdk::OffsetsFor(g_layout)->record.sendCommand; }
uint32_t SimSampImage::AddEntryAddress() { return kBase + kx::sdk::OffsetsFor(g_layout)->chatAddEntry; }

bool SimSampImage::SetProtection(uint32_t address, size_t size, int prot) {
  // The end is checked by subtraction, because address + size could wrap around in 32 bits.
  if (!g_mapped || size == 0 || address < kBase || address - kBase >= kSize || size > kBase + kSize - address)
    return false;
  // Protection works on whole pages, so the range is widened at both ends: 2 bytes at 0x10001FFF
  // change the pages from 0x10001000 up to 0x10003000.
  const uintptr_t first = address & ~uintptr_t{0xFFF};
  const uintptr_t end = (static_cast<uintptr_t>(address) + size + 0xFFF) & ~uintptr_t{0xFFF};
  return mprotect(reinterpret_cast<void*>(first), end - first, prot) == 0;
}

std::vector<SimSampImage::AddEntryCall> SimSampImage::AddEntryCalls() {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  return g_addEntry;
}

std::vector<SimSampImage::SendCommandCall> SimSampImage::SendCommandCalls() {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  return g_sendCommand;
}

}  // namespace qv::test
