#pragma once
// One row of an ordered table (attach, start-up, the managers' Init, shutdown)
// and the runner the stopping tables share. `Run` is the table's own record of
// what its rows reach (the plug-in, the table's deps, its fault guard).
#include <cstdint>
#include <span>

namespace qv::core {

template <class Run>
struct OrderRow {
  uint8_t number;  // the row's number in its order
  const char* label;
  bool (*run)(Run& run);  // false: the rows after it do not run
};

// Runs the rows in order; returns the number of the row that stopped, or 0
// when every row ran.
template <class Run>
int RunRows(std::span<const OrderRow<Run>> rows, Run& run) {
  for (const OrderRow<Run>& row : rows) {
    if (!row.run(run)) return row.number;
  }
  return 0;
}

}  // namespace qv::core
