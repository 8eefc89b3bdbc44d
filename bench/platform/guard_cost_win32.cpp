// What the fault guard costs on Windows when nothing faults: ns per guarded
// call, per 4-byte game-memory read through the production Mem() binding (one
// guard per read), and per read when one guard covers a whole object of 16
// reads. Run in the win32 tier:
//   scripts/wine32-run build/win32/wineprefix build/win32/bench/platform/qv_guard_cost_win32.exe
// or in the win64 tier:
//   WINEPREFIX=$PWD/build/win64/wineprefix wine build/win64/bench/platform/qv_guard_cost_win32.exe
// (Google Benchmark is not built for this target; a plain timed loop instead.)
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace {

// Game addresses are 32-bit: on 64-bit Windows the object must sit below 4 GiB.
volatile uint32_t* LowObject() {
  for (uintptr_t at = 0x10000000; at < 0x80000000; at += 0x01000000) {
    void* p = VirtualAlloc(reinterpret_cast<void*>(at), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p) {
      auto* object = static_cast<volatile uint32_t*>(p);
      for (uint32_t k = 0; k < 16; ++k) object[k] = k + 1;
      return object;
    }
  }
  return nullptr;
}

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f) {
  return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

template <class F>
double NsPer(int count, F&& body) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  body(count / 10);  // warm-up
  QueryPerformanceCounter(&a);
  body(count);
  QueryPerformanceCounter(&b);
  return Seconds(a, b, f) * 1e9 / count;
}

}  // namespace

int main() {
  constexpr int kCount = 2000000;
  volatile uint32_t* const object = LowObject();
  if (!object) {
    std::printf("no page below 4 GiB for the object\n");
    return 1;
  }
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
  volatile uint32_t sink = 0;

  const double call = NsPer(kCount, [&](int n) {
    for (int i = 0; i < n; ++i) qv::platform::RunGuarded([&] { sink = sink + 1; });
  });
  const double read = NsPer(kCount, [&](int n) {
    for (int i = 0; i < n; ++i) {
      uint32_t v = 0;
      qv::platform::Mem().Read(base + 4u * (i & 15), &v, 4);
      sink = v;
    }
  });
  const double perObject = NsPer(kCount / 16, [&](int n) {
    for (int i = 0; i < n; ++i) {
      qv::platform::RunGuarded([&] {
        uint32_t sum = 0;
        for (int k = 0; k < 16; ++k) sum += object[k];
        sink = sum;
      });
    }
  }) / 16;
  const double raw = NsPer(kCount, [&](int n) {
    for (int i = 0; i < n; ++i) sink = object[i & 15];
  });
  std::printf("guarded call, nothing faults:            %8.1f ns\n", call);
  std::printf("Mem().Read of 4 bytes (one guard each):  %8.1f ns\n", read);
  std::printf("4-byte read, one guard per 16 reads:     %8.1f ns per read\n", perObject);
  std::printf("4-byte read, unguarded:                  %8.1f ns\n", raw);
  return 0;
}
