/*
 * Posts pending crash dumps to an upload address over HTTP and logs how many went out.
 * UploadPending gives the folder, the file access and a poster object to UploadPendingWith; the
 * poster leads back to PostMultipart, which builds one request from a report and its dump and
 * judges it by the status.
 */
#include <cstdio>

#include "core/crash/crash_reporter.h"
#include "platform/http/http_get.h"
#include "platform/os_env.h"

namespace qv::core {
namespace {

// The endpoint's answer is not used: only its status counts.
constexpr uint32_t kUploadAnswerMaxBytes = 65536;
// The stack's own time-outs: a large dump may take long to send.
constexpr int32_t kUploadTimeoutMs = 0;

class HttpCrashPoster : public CrashPoster {
 public:
  bool PostMultipart(const std::string& url, const std::string& report,
                     const std::string& dump) override {
    return CrashReporter::PostMultipart(url, report, dump);
  }
};

}  // namespace

bool CrashReporter::PostMultipart(const std::string& url, const std::string& report,
                                  const std::string& dump) {
  // Checked before the body is built, so a refused address costs neither a copy of the dump nor a
  // request.
  if (!IsAcceptedUploadUrl(url)) return false;
  const std::string body = BuildCrashUploadBody(report, dump);
  const std::string header = CrashUploadContentTypeHeader();
  HttpRequest post;
  post.userAgent = kCrashUserAgent;
  post.headers = header;
  post.body = body;
  const HttpResult r = HttpPost(url, post, kUploadAnswerMaxBytes, kUploadTimeoutMs);
  // 200 and 299 both count as sent; a redirect status such as 302 does not.
  return r.status >= 200 && r.status <= 299;
}

void CrashReporter::UploadPending(const std::string& dataDir, const std::string& url, LineSink& sink) {
  HttpCrashPoster poster;
  const int sent = UploadPendingWith(dataDir, url, platform::RealOs().Files(), poster);
  if (sent == 0) return;
  char line[96];
  std::snprintf(line, sizeof line, "CrashReporter: uploaded %d pending crash dump(s)", sent);
  sink.Line(kLogInf, line);
}

}  // namespace qv::core
