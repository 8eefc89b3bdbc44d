/*
 * Fills the table front to back, a zero first word marking a free entry; once it is full, a new
 * pair gets only the periodic answer.
 */
#include "game/pair_log.h"

namespace qv::gta {

bool LogOncePerPair(uint32_t a, uint32_t b, PairLogTable& table) {
  ++table.calls;
  for (auto& entry : table.pairs) {
    if (entry[0] == a && entry[1] == b) break;
    if (entry[0] == 0) {
      entry[0] = a;
      entry[1] = b;
      return true;
    }
  }
  return table.calls % PairLogTable::kEvery == 0;
}

}  // namespace qv::gta
