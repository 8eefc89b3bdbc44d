#pragma once
// Points the SA:MP access layer's process-wide log into a temporary data
// folder (kept for the whole test program, since the log fixes its file on
// its first line) and reads back what a test wrote.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/os_env.h"

namespace qv::test {

class SdkLogCapture {
 public:
  SdkLogCapture();
  ~SdkLogCapture();
  SdkLogCapture(const SdkLogCapture&) = delete;
  SdkLogCapture& operator=(const SdkLogCapture&) = delete;

  // Text written to the layer's log since construction.
  std::string Text() const;
  size_t Count(const std::string& part) const;

 private:
  size_t start_ = 0;
  std::unique_ptr<qv::platform::ScopedOsBinding> binding_;
};

}  // namespace qv::test
