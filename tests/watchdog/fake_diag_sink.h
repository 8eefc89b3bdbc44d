/*
 * Keeps diagnostic lines in arrival order, each with its level and hang-log flag, so a test can
 * inspect them after the call.
 */
#pragma once
#include <string>
#include <vector>

#include "core/watchdog/watchdog_sink.h"

namespace qv::core::test {

struct DiagLine {
  uint8_t level;
  std::string text;
  bool hang;
};

class RecordingSink : public DiagSink {
 public:
  void Line(uint8_t level, const char* text, bool toHangLog) override {
    lines.push_back({level, text, toHangLog});
  }
  int Count(const std::string& needle) const {
    int n = 0;
    // A line counts once, however often the text occurs in it.
    for (const auto& l : lines) n += l.text.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<DiagLine> lines;
};

}  // namespace qv::core::test
