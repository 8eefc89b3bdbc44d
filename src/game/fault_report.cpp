#include "game/fault_report.h"

#include "core/log/log.h"

namespace qv::gta {

GtaFaultTable& GtaFaultTable::Instance() {
  static GtaFaultTable table;
  return table;
}

uint32_t GtaFaultTable::Report(const char* name) {
  int slot = kSlots - 1;
  for (int i = 0; i < kSlots; ++i) {
    if (names_[i] == name) {
      slot = i;
      break;
    }
    if (names_[i] == nullptr) {
      names_[i] = name;
      slot = i;
      break;
    }
  }
  const uint32_t n = ++counts_[slot];
  if (n <= 5 || n % 100 == 0)
    qv::core::LogF(qv::core::kLogWrn, "GTA: SEH fault in %s (#%u) - the call was skipped", name ? name : "?", n);
  return n;
}

uint32_t GtaFaultTable::CountOf(const char* name) const {
  for (int i = 0; i < kSlots; ++i)
    if (names_[i] == name) return counts_[i];
  return 0;
}

}  // namespace qv::gta
