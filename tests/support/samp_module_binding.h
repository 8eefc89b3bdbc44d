#pragma once
// Makes samp.dll look loaded (or not) to the SA:MP access layer for a scope.
#include <cstdint>

#include "platform/plugin_os.h"

namespace qv::test {

class ScopedSampModule {
 public:
  // base 0: samp.dll is not loaded.
  explicit ScopedSampModule(uint32_t base, uint32_t sizeOfImage = 0x300000);
  ~ScopedSampModule();
  ScopedSampModule(const ScopedSampModule&) = delete;
  ScopedSampModule& operator=(const ScopedSampModule&) = delete;

  // samp.dll appears at `base`, or goes away with 0.
  void SetBase(uint32_t base);
  // Look-ups of samp.dll so far.
  static uint32_t Lookups();

 private:
  qv::core::PluginOs os_;
  const qv::core::PluginOs* previous_;
};

}  // namespace qv::test
