/*
 * Stands in for the real present chain with free functions whose only effects are on RowTrace's
 * static state. A test sets the knobs there, hands TestRows() to the code under test, then reads
 * the trace to see which callbacks ran and in what order. Since that state is shared by the whole
 * program, Reset belongs before each case.
 */
#pragma once
// Present rows that note each call in one trace; a row can be told to throw.
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os_env.h"
#include "render/d3d9/present_rows.h"

namespace qv::test {

struct RowTrace {
  static inline std::vector<std::string> trace;
  static inline int faultingRow = 0;       // chain id that throws; 0 none
  // Indexed by chain id, which runs from 1 to 6, so it takes seven slots and slot 0 goes unread.
  static inline int64_t rowTicks[7] = {};  // perf ticks each chain row spends
  static inline bool overlayInitialised = true;
  static inline bool recording = false;
  static inline std::atomic<int64_t>* perfCounter = nullptr;  // the fake OS counter rows move
  // Leaves perfCounter attached as it was; only the knobs and the trace go back to their defaults.
  static void Reset() {
    trace.clear();
    faultingRow = 0;
    for (int64_t& t : rowTicks) t = 0;
    overlayInitialised = true;
    recording = false;
  }
};

template <int Id>
void ChainRow(uintptr_t) {
  RowTrace::trace.push_back("c" + std::to_string(Id));
  if (RowTrace::perfCounter != nullptr) *RowTrace::perfCounter += RowTrace::rowTicks[Id];
  // Thrown last, so a faulting row still leaves its mark: with faultingRow 3 and rowTicks[3] 50,
  // "c3" is traced and the counter gains 50 first.
  if (RowTrace::faultingRow == Id) throw std::runtime_error("row fault");
}
template <int Id>
void ReleaseRowFn() {
  RowTrace::trace.push_back("r" + std::to_string(Id));
}
inline void PrepareRow(uintptr_t) { RowTrace::trace.push_back("prepare"); }
inline void OverlayInit(uintptr_t) { RowTrace::trace.push_back("overlay init"); }
// Answers from the flag and leaves no trace entry; OverlayInit does not set the flag, so a test
// decides the answer itself.
inline bool OverlayInitialised() { return RowTrace::overlayInitialised; }
inline void OverlayImages() { RowTrace::trace.push_back("overlay images"); }
inline void OverlayShutdown() { RowTrace::trace.push_back("overlay shutdown"); }
inline bool Recording() { return RowTrace::recording; }

inline const render::PresentRows& TestRows() {
  static const render::PresentRows rows{
      {0, "prepare", &PrepareRow},
      {{1, "c1", &ChainRow<1>},
       {2, "c2", &ChainRow<2>},
       {3, "c3", &ChainRow<3>},
       {4, "c4", &ChainRow<4>},
       {5, "c5", &ChainRow<5>},
       {6, "c6", &ChainRow<6>}},
      {{1, "r1", &ReleaseRowFn<1>},
       {2, "r2", &ReleaseRowFn<2>},
       {3, "r3", &ReleaseRowFn<3>},
       {4, "r4", &ReleaseRowFn<4>},
       {5, "r5", &ReleaseRowFn<5>},
       {6, "r6", &ReleaseRowFn<6>},
       {7, "r7", &ReleaseRowFn<7>}},
      {&OverlayInit, &OverlayInitialised, &OverlayImages, &OverlayShutdown},
      &Recording};
  return rows;
}

}  // namespace qv::test
