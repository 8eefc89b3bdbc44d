#pragma once
// The one fake line sink: records each line with its level, in order. A
// second face (HangFace) records into the same list with `hang` set, for the
// watchdog's log-plus-hang-log sink.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/line_sink.h"

namespace qv::test {

struct RecordedLine {
  core::LogLevel level;
  std::string text;
  bool hang = false;
};

class RecordingSink : public core::LineSink {
 public:
  RecordingSink() = default;
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  void Line(core::LogLevel level, std::string_view text) override {
    (owner_ != nullptr ? owner_->lines : lines).push_back({level, std::string(text), owner_ != nullptr});
  }

  // Lines written to this face go into this recorder's list marked `hang`.
  RecordingSink& HangFace() {
    if (!hangFace_) {
      hangFace_ = std::make_unique<RecordingSink>();
      hangFace_->owner_ = this;
    }
    return *hangFace_;
  }

  // Lines holding `needle`.
  int Count(std::string_view needle) const {
    int n = 0;
    for (const auto& l : lines) n += l.text.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }
  // A line with exactly this level and text.
  bool Has(core::LogLevel level, std::string_view text) const {
    for (const auto& l : lines) {
      if (l.level == level && l.text == text) return true;
    }
    return false;
  }

  std::vector<RecordedLine> lines;

 private:
  RecordingSink* owner_ = nullptr;
  std::unique_ptr<RecordingSink> hangFace_;
};

}  // namespace qv::test
