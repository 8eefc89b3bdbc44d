/*
 * Finds crash dumps left in a folder, wraps each with its report in a multipart form and hands it
 * to a CrashPoster. Accepted files are renamed, and that new name is the only record of what has
 * been sent.
 */
#include "core/crash/crash_reporter_upload.h"

#include "core/lifecycle/data_paths.h"

namespace qv::core {

// The names go in unescaped, so they must hold no quotes or line breaks.
void AppendPart(std::string& body, std::string_view name, std::string_view fileName,
                std::string_view contentType, std::string_view content) {
  body += "--";
  body += kCrashBoundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  body += name;
  body += "\"; filename=\"";
  body += fileName;
  body += "\"\r\nContent-Type: ";
  body += contentType;
  body += "\r\n\r\n";
  body += content;
  body += "\r\n";
}

std::string BuildCrashUploadBody(std::string_view report, std::string_view dump) {
  std::string body;
  body.reserve(report.size() + dump.size() + 512);
  AppendPart(body, "context", "crash.txt", "text/plain", report);
  AppendPart(body, "dump", "crash.dmp", "application/octet-stream", dump);
  // The closing line differs from a part's boundary line by its two trailing dashes.
  body += "--";
  body += kCrashBoundary;
  body += "--\r\n";
  return body;
}

std::string CrashUploadContentTypeHeader() {
  return std::string("Content-Type: multipart/form-data; boundary=") + kCrashBoundary;
}

bool IsAcceptedUploadUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// Missing, empty and oversized files all come back as an empty string, so callers cannot tell them
// apart.
std::string ReadCrashFile(platform::FileSystem& files, const std::string& path) {
  std::vector<uint8_t> bytes;
  if (files.ReadAll(path, 1, kMaxCrashFileBytes, bytes) != platform::BoundedRead::Ok) return std::string();
  return std::string(bytes.begin(), bytes.end());
}

int UploadPendingWith(const std::string& dir, const std::string& url, platform::FileSystem& files,
                      CrashPoster& poster) {
  int sent = 0;
  for (const platform::FileEntry& dumpFile : files.List(dir, kCrashFilePrefix, kCrashDumpSuffix)) {
    const std::string dumpPath = dir + "\\" + dumpFile.name;
    if (dumpPath.size() < 4) continue;
    // sizeof counts the terminator, hence the minus 1. Swapping the suffix turns "qv-crash-12.dmp"
    // into "qv-crash-12.txt".
    const std::string reportPath =
        dumpPath.substr(0, dumpPath.size() - (sizeof kCrashDumpSuffix - 1)) + kCrashReportSuffix;
    const std::string dump = ReadCrashFile(files, dumpPath);
    if (dump.empty()) continue;
    // A missing report does not hold the dump back; its part is then empty.
    const std::string report = ReadCrashFile(files, reportPath);
    // A refused dump keeps its name, so a later run finds it again.
    if (!poster.PostMultipart(url, report, dump)) continue;
    files.Replace(dumpPath, dumpPath + ".sent");
    if (!report.empty()) files.Replace(reportPath, reportPath + ".sent");
    ++sent;
  }
  return sent;
}

}  // namespace qv::core
