/*
 * Works out the data folder in two parts: DataDirFrom applies the rule to plain inputs, and Dir
 * collects those inputs from the OS.
 */
#include "core/lifecycle/data_paths.h"

#include "platform/os_env.h"

namespace qv::core {
namespace {

// Also the size of both buffers in Dir. A reported length of 260 or more is the size needed, not
// text that was copied.
constexpr uint32_t kMaxPath = 260;

}  // namespace

std::string DataDirFrom(const char* localAppData, uint32_t localAppDataLen, const char* tempPath, uint32_t tempPathLen) {
  std::string_view base = ".";
  if (localAppData != nullptr && localAppDataLen >= 1 && localAppDataLen < kMaxPath) {
    base = std::string_view(localAppData, localAppDataLen);
  } else if (tempPath != nullptr && tempPathLen >= 1 && tempPathLen < kMaxPath) {
    base = std::string_view(tempPath, tempPathLen);
  }
  std::string dir(base);
  // back() is valid because the base has at least one character. "C:\Temp\" becomes
  // "C:\Temp\qv-plugin", with no doubled separator.
  const bool hasSeparator = dir.back() == '\\' || dir.back() == '/';
  dir.append(hasSeparator ? "qv-plugin" : "\\qv-plugin");
  return dir;
}

std::string DataPaths::Dir() {
  platform::OsEnv& os = platform::Os();
  char local[kMaxPath] = {};
  char temp[kMaxPath] = {};
  const uint32_t localLen = os.EnvironmentVariable("LOCALAPPDATA", local, kMaxPath);
  uint32_t tempLen = 0;
  if (localLen == 0 || localLen >= kMaxPath) tempLen = os.TempPath(temp, kMaxPath);
  return DataDirFrom(local, localLen, temp, tempLen);
}

std::string DataPaths::File(std::string_view name) {
  std::string path = Dir();
  path += '\\';
  path += name;
  return path;
}

}  // namespace qv::core
