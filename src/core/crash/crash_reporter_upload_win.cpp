#include <windows.h>
#include <winhttp.h>

#include <cstdio>

#include "core/crash/crash_reporter.h"

namespace qv::core {
namespace {

class WinCrashFiles : public CrashFiles {
 public:
  std::vector<std::string> ListDumps(const std::string& dir) override {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\qv-crash-*.dmp").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const std::string name = fd.cFileName;
      // The pattern also matches through short names; keep true ".dmp" files only.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0) names.push_back(name);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
  }
  std::string ReadFileBytes(const std::string& path) override {
    return CrashReporter::ReadFileBytes(path);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
};

class WinHttpPoster : public CrashPoster {
 public:
  bool PostMultipart(const std::string& url, const std::string& report,
                     const std::string& dump) override {
    return CrashReporter::PostMultipart(url, report, dump);
  }
};

struct HttpHandle {
  HINTERNET h = nullptr;
  ~HttpHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

}  // namespace

std::string CrashReporter::ReadFileBytes(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && size.QuadPart >= 1 &&
      static_cast<uint64_t>(size.QuadPart) <= kMaxCrashFileBytes) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
        got != bytes.size())
      bytes.clear();
  }
  CloseHandle(h);
  return bytes;
}

bool CrashReporter::PostMultipart(const std::string& url, const std::string& report,
                                  const std::string& dump) {
  if (!IsAcceptedUploadUrl(url)) return false;
  std::wstring wurl(url.begin(), url.end());
  wchar_t host[257] = {};
  wchar_t path[1025] = {};
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.lpszHostName = host;
  uc.dwHostNameLength = 256;
  uc.lpszUrlPath = path;
  uc.dwUrlPathLength = 1024;
  uc.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) return false;
  if (uc.nScheme != INTERNET_SCHEME_HTTPS) return false;

  std::string body = BuildCrashUploadBody(report, dump);
  const std::string header = CrashUploadContentTypeHeader();
  const std::wstring wheader(header.begin(), header.end());
  const std::string agent = kCrashUserAgent;
  const std::wstring wagent(agent.begin(), agent.end());

  HttpHandle session{WinHttpOpen(wagent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (session.h == nullptr) return false;
  HttpHandle connect{WinHttpConnect(session.h, host, uc.nPort, 0)};
  if (connect.h == nullptr) return false;
  HttpHandle request{WinHttpOpenRequest(connect.h, L"POST", path, nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)};
  if (request.h == nullptr) return false;
  if (!WinHttpSendRequest(request.h, wheader.c_str(), static_cast<DWORD>(-1), body.data(),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(request.h, nullptr))
    return false;
  DWORD status = 0;
  DWORD len = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &len, WINHTTP_NO_HEADER_INDEX))
    return false;
  return status >= 200 && status <= 299;
}

void CrashReporter::UploadPending(const std::string& dataDir, const std::string& url, LineSink& sink) {
  WinCrashFiles files;
  WinHttpPoster poster;
  const int sent = UploadPendingWith(dataDir, url, files, poster);
  if (sent == 0) return;
  char line[96];
  std::snprintf(line, sizeof line, "CrashReporter: uploaded %d pending crash dump(s)", sent);
  sink.Line(kLogInf, line);
}

}  // namespace qv::core
