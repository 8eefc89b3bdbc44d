#pragma once
// The plug-in's data folder and the names of the files in it, worked out by
// one rule for every component.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::core {

inline constexpr char kLogFileName[] = "qv-plugin.log";
inline constexpr char kSettingsFileName[] = "qv-plugin.ini";
inline constexpr char kHangLogFileName[] = "qv-hang.log";
inline constexpr char kDigestRecordFileName[] = "qv-update-pending.sha256";
// The folder of the asset cache.
inline constexpr char kAssetCacheFolderName[] = "qv-cache";
// The default folder of screenshots and clips.
inline constexpr char kCaptureFolderName[] = "captures";
// Crash files, printf formats of the tick (and of a tag for the tagged dump).
inline constexpr char kCrashDumpName[] = "qv-crash-%lu.dmp";
inline constexpr char kCrashReportName[] = "qv-crash-%lu.txt";
inline constexpr char kCrashTaggedDumpName[] = "qv-crash-%s-%lu.dmp";
// What the upload looks for: "qv-crash-*.dmp"; the report is the same name with ".txt".
inline constexpr char kCrashFilePrefix[] = "qv-crash-";
inline constexpr char kCrashDumpSuffix[] = ".dmp";
inline constexpr char kCrashReportSuffix[] = ".txt";

// The rule: LOCALAPPDATA when its length is 1..259, else the temporary folder
// under the same rule, else "."; then "\qv-plugin". Lengths follow the
// GetEnvironmentVariableA / GetTempPathA contract.
std::string DataDirFrom(const char* localAppData, uint32_t localAppDataLen, const char* tempPath, uint32_t tempPathLen);

class DataPaths {
 public:
  // The data folder (no trailing separator) from the bound OS seam; asks for
  // the temporary folder only when LOCALAPPDATA is unusable. Creates nothing
  // and takes no lock, so the DLL entry may ask.
  static std::string Dir();
  // "<Dir()>\<name>".
  static std::string File(std::string_view name);
};

}  // namespace qv::core
