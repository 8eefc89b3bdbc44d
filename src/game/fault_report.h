#pragma once
// Counts faults of guarded game calls by the calling routine's name.
#include <cstdint>

namespace qv::gta {

class GtaFaultTable {
 public:
  static constexpr int kSlots = 16;

  static GtaFaultTable& Instance();

  // Counts one fault of `name` (a constant text, matched by identity) and logs
  // faults 1..5 and every 100th. Returns the name's new count. When all slots
  // hold other names, the last slot is shared.
  uint32_t Report(const char* name);
  uint32_t CountOf(const char* name) const;

 private:
  const char* names_[kSlots] = {};
  uint32_t counts_[kSlots] = {};
};

inline void ReportGtaFault(const char* name) { GtaFaultTable::Instance().Report(name); }

}  // namespace qv::gta
