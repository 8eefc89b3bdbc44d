/*
 * Stands in for process memory behind the ProbeReader interface: tests plant values with the Put
 * and Fill calls, punch holes with Forget, and the capture code reads them back.
 */
#pragma once
// Sparse byte memory for probe tests: only written bytes are readable.
#include <cstdint>
#include <cstring>
#include <map>

#include "core/watchdog/hang_probe_capture.h"

namespace qv::core::test {

class FakeProbeMemory : public ProbeReader {
 public:
  bool Read(uintptr_t address, void* out, size_t n) override {
    // Failed reads count too, so a total of 0 proves that nothing was even tried.
    ++reads;
    auto* dst = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) {
      auto it = bytes_.find(address + i);
      // One missing byte fails the whole read, though the bytes before it are already copied out.
      if (it == bytes_.end()) return false;
      dst[i] = it->second;
    }
    return true;
  }
  void Put(uintptr_t address, const void* data, size_t n) {
    const auto* src = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) bytes_[address + i] = src[i];
  }
  void Put32(uintptr_t address, uint32_t v) { Put(address, &v, sizeof v); }
  void Put16(uintptr_t address, uint16_t v) { Put(address, &v, sizeof v); }
  void Fill32(uintptr_t address, size_t words, uint32_t v) {
    for (size_t i = 0; i < words; ++i) Put32(address + 4 * i, v);
  }
  void Forget(uintptr_t address, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes_.erase(address + i);
  }

  int reads = 0;

 private:
  std::map<uintptr_t, uint8_t> bytes_;
};

}  // namespace qv::core::test
