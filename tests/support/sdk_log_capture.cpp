/*
 * Reads back only what is logged after construction: the constructor binds a shared fake
 * environment, turns logging on and notes the file's size, and Text returns what lies past that
 * mark.
 */
#include "support/sdk_log_capture.h"

#include "samp/sdk_log.h"
#include "support/fake_os.h"

namespace qv::test {
namespace {

struct CaptureOs {
  TempFolder folder;
  FakeOs os;
  CaptureOs() {
    os.environment["LOCALAPPDATA"] = folder.Path();
    os.hostFileName = "C:\\Games\\GTA San Andreas\\gta_sa.exe";
  }
};

// The function-local static keeps the folder alive after a capture ends, so later captures find
// the same file.
CaptureOs& Shared() {
  static CaptureOs shared;
  return shared;
}

}  // namespace

SdkLogCapture::SdkLogCapture() : binding_(std::make_unique<qv::platform::ScopedOsBinding>(Shared().os)) {
  kx::sdk::SetLogEnabled(true);
  start_ = ReadWholeFile(qv::platform::NativePath(kx::sdk::SdkLog::Instance().Path())).size();
}

SdkLogCapture::~SdkLogCapture() = default;

std::string SdkLogCapture::Text() const {
  const std::string path = kx::sdk::SdkLog::Instance().Path();
  if (path.empty()) return {};
  const std::string all = ReadWholeFile(qv::platform::NativePath(path));
  return all.size() > start_ ? all.substr(start_) : std::string();
}

size_t SdkLogCapture::Count(const std::string& part) const {
  const std::string text = Text();
  size_t n = 0;
  // Matches do not overlap: "aa" counts once in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace qv::test
