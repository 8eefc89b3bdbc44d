#pragma once
// The upload of crash dumps left by earlier runs: each "qv-crash-*.dmp" in the
// data folder goes out with its report as one multipart form; what the
// endpoint accepts is renamed with ".sent" so it never goes out twice.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace qv::core {

inline constexpr char kCrashBoundary[] = "----qv-plugin-crash-boundary";
inline constexpr char kCrashUserAgent[] = "qv-plugin-crash/1.0";
inline constexpr size_t kMaxCrashFileBytes = 64u * 1024 * 1024;

// One part of the form: boundary line, disposition, content type, content, CR LF.
void AppendPart(std::string& body, std::string_view name, std::string_view fileName,
                std::string_view contentType, std::string_view content);
// The whole body: the report as "context", the dump as "dump", the closing line.
std::string BuildCrashUploadBody(std::string_view report, std::string_view dump);
std::string CrashUploadContentTypeHeader();

// Only https: a dump holds process memory (chat, names, server addresses).
bool IsAcceptedUploadUrl(std::string_view url);

class CrashPoster {
 public:
  virtual ~CrashPoster() = default;
  // True for an answer in 200..299.
  virtual bool PostMultipart(const std::string& url, const std::string& report,
                             const std::string& dump) = 0;
};

// A dump or report of 1..64 MiB that reads whole; else empty.
std::string ReadCrashFile(platform::FileSystem& files, const std::string& path);

// Sends each "qv-crash-*.dmp" in `dir` with its report; returns the number of
// dumps the endpoint accepted.
int UploadPendingWith(const std::string& dir, const std::string& url, platform::FileSystem& files,
                      CrashPoster& poster);

}  // namespace qv::core
