/*
 * Backs the simulated image with one anonymous mapping at a fixed address and edits raw x86 code
 * in it. Map has to succeed first: until then the protection calls refuse and Clear does nothing,
 * while Write, Read and the Plant routines touch the addresses directly. The Plant routines build
 * their bytes locally and store them through Write, which does not lift page protection.
 */
#include "support/sim_game_image.h"

#include <sys/mman.h>

#include <cstring>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace qv::test {
namespace {
bool g_mapped = false;

bool SetProtection(uint32_t address, size_t size, int prot) {
  if (!g_mapped || size == 0 || address < SimGameImage::kBase || address >= SimGameImage::kEnd ||
      size > SimGameImage::kEnd - address)
    return false;
  uintptr_t first = address & ~uintptr_t{SimGameImage::kPageSize - 1};
  // Rounds the end up so a range straddling a page edge covers both pages: 0x401FFE with size 4
  // gives 0x401000 to 0x403000.
  uintptr_t end = (static_cast<uintptr_t>(address) + size + SimGameImage::kPageSize - 1) &
                  ~uintptr_t{SimGameImage::kPageSize - 1};
  return mprotect(reinterpret_cast<void*>(first), end - first, prot) == 0;
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
}  // namespace

bool SimGameImage::Map() {
  if (g_mapped) return true;
  if (sizeof(void*) != 4) return false;  // the addresses only exist as such in a 32-bit process
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(kBase));
  void* got = mmap(want, kEnd - kBase, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED) return false;
  // A kernel that does not know the no-replace flag takes the address as a hint and may map
  // elsewhere; such a mapping is of no use here and is released.
  if (got != want) {
    munmap(got, kEnd - kBase);
    return false;
  }
  // Set before Clear, which returns early while this is false.
  g_mapped = true;
  Clear();
  return true;
}

bool SimGameImage::IsMapped() { return g_mapped; }

void SimGameImage::Clear() {
  if (!g_mapped) return;
  // Comes before the fill because memset would fault on pages left read-execute.
  Unprotect(kBase, kEnd - kBase);
  std::memset(At(kBase), 0xCC, kEnd - kBase);
}

void SimGameImage::Write(uint32_t address, std::initializer_list<uint8_t> bytes) {
  Write(address, bytes.begin(), bytes.size());
}

void SimGameImage::Write(uint32_t address, const uint8_t* bytes, size_t count) {
  std::memcpy(At(address), bytes, count);
}

std::vector<uint8_t> SimGameImage::Read(uint32_t address, size_t count) {
  return std::vector<uint8_t>(At(address), At(address) + count);
}

bool SimGameImage::WriteProtect(uint32_t address, size_t size) {
  return SetProtection(address, size, PROT_READ | PROT_EXEC);
}

bool SimGameImage::Unprotect(uint32_t address, size_t size) {
  return SetProtection(address, size, PROT_READ | PROT_WRITE | PROT_EXEC);
}

void SimGameImage::PlantReturn(uint32_t address, uint32_t value, uint16_t popBytes) {
  uint8_t code[8] = {0xB8, 0, 0, 0, 0, 0xC2, 0, 0};  // mov eax, imm32 ; ret imm16
  Put32(code + 1, value);
  std::memcpy(code + 6, &popBytes, 2);
  Write(address, code, sizeof(code));
}

void SimGameImage::PlantJump(uint32_t address, const void* target) {
  uint8_t code[5] = {0xE9};
  // The displacement counts from the byte after the 5-byte jump, and unsigned wraparound covers
  // backward jumps: from 0x401000 to 0x400000 it is 0xFFFFEFFB.
  uint32_t rel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target)) - (address + 5);
  Put32(code + 1, rel);
  Write(address, code, sizeof(code));
}

std::vector<uint8_t> SimGameImage::RecordEspPrologue(uint32_t espSlot) {
  std::vector<uint8_t> code = {0x89, 0x25, 0, 0, 0, 0};  // mov [espSlot], esp
  Put32(code.data() + 2, espSlot);
  return code;
}

void SimGameImage::PlantEspRecorder(uint32_t address, uint32_t espSlot, const void* target) {
  std::vector<uint8_t> prologue = RecordEspPrologue(espSlot);
  Write(address, prologue.data(), prologue.size());
  PlantJump(address + static_cast<uint32_t>(prologue.size()), target);
}

}  // namespace qv::test
