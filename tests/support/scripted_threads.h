#pragma once
// A scripted stand-in for the process's other threads: the first `unheld`
// freezes cannot hold them (nothing is reported), each later Freeze reports the
// next list of instruction pointers (the last list repeats), and the freezes,
// thaws and pauses are counted. ScopedThreadsBinding makes it what code
// writes see through Threads().
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/frozen_write.h"

namespace qv::test {

class ScriptedThreadHold : public qv::platform::ThreadHold {
 public:
  ScriptedThreadHold() = default;
  explicit ScriptedThreadHold(std::vector<std::vector<uint64_t>> looks) : looks_(std::move(looks)) {}

  std::optional<std::span<const uint64_t>> Freeze() override {
    ++freezes;
    frozen = true;
    if (freezes <= unheld) return std::nullopt;
    if (looks_.empty()) return std::span<const uint64_t>{};
    const size_t i = next_ < looks_.size() ? next_++ : looks_.size() - 1;
    return std::span<const uint64_t>(looks_[i]);
  }
  void Thaw() override {
    ++thaws;
    frozen = false;
  }
  void Pause() override { ++pauses; }

  int unheld = 0;
  int freezes = 0;
  int thaws = 0;
  int pauses = 0;
  bool frozen = false;

 private:
  std::vector<std::vector<uint64_t>> looks_;
  size_t next_ = 0;
};

class ScopedThreadsBinding {
 public:
  explicit ScopedThreadsBinding(qv::platform::ThreadHold& hold) : previous_(qv::platform::BindThreads(&hold)) {}
  ~ScopedThreadsBinding() { qv::platform::BindThreads(previous_); }
  ScopedThreadsBinding(const ScopedThreadsBinding&) = delete;
  ScopedThreadsBinding& operator=(const ScopedThreadsBinding&) = delete;

 private:
  qv::platform::ThreadHold* previous_;
};

}  // namespace qv::test
