#include "support/samp_module_binding.h"

#include <strings.h>

#include <atomic>

namespace qv::test {
namespace {

std::atomic<uint32_t> g_base{0};
std::atomic<uint32_t> g_size{0};
std::atomic<uint32_t> g_lookups{0};

bool FindModule(const char* name, uint32_t* base, uint32_t* size) {
  if (name == nullptr || strcasecmp(name, "samp.dll") != 0) return false;
  ++g_lookups;
  const uint32_t b = g_base.load();
  if (b == 0) return false;
  *base = b;
  *size = g_size.load();
  return true;
}

}  // namespace

ScopedSampModule::ScopedSampModule(uint32_t base, uint32_t sizeOfImage) : os_(qv::core::RealPluginOs()) {
  g_base = base;
  g_size = sizeOfImage;
  g_lookups = 0;
  os_.findModule = &FindModule;
  previous_ = qv::core::BindPluginOs(&os_);
}

ScopedSampModule::~ScopedSampModule() {
  qv::core::BindPluginOs(previous_);
  g_base = 0;
}

void ScopedSampModule::SetBase(uint32_t base) { g_base = base; }

uint32_t ScopedSampModule::Lookups() { return g_lookups.load(); }

}  // namespace qv::test
