// The process-wide updater, bound to the real files, HTTP client, settings and
// log.
#include <memory>

#include "core/lifecycle/data_paths.h"
#include "core/settings/config.h"
#include "platform/http/http_get.h"
#include "core/log/line_sink.h"
#include "core/updater/update_checker.h"
#include "platform/os_env.h"

namespace qv::core {
namespace {

class HttpUpdateFetcher final : public UpdateFetcher {
 public:
  // The body is handed over just for a successful request; on failure the caller gets the error
  // text and an empty body.
  FetchResult Get(const std::string& url, uint32_t maxBytes, int32_t timeoutMs) override {
    HttpResult r = HttpGet(url, maxBytes, timeoutMs);
    FetchResult out;
    out.ok = r.ok;
    out.error = std::move(r.error);
    if (r.ok) out.body = std::move(r.body);
    return out;
  }
};

// Each call asks Config again; nothing is cached here.
class ConfigUpdateSettings final : public UpdateSettings {
 public:
  std::string ManifestUrl() override { return Config::Instance().GetString("update_url", kDefaultUpdateManifestUrl); }
  std::string FileUrl() override { return Config::Instance().GetString("update_file_url", ""); }
  bool AutoDownload() override { return Config::Instance().GetBool("update_auto_download", true); }
};

// Empty on failure or when the path fills the buffer and may be cut; the updater then skips
// installing and staging.
std::string OwnModulePath() {
  constexpr uint32_t kMaxPath = 260;
  char buf[kMaxPath + 1] = {};
  const uint32_t n = platform::RealOs().OwnModuleFileName(buf, kMaxPath);
  if (n == 0 || n >= kMaxPath) return {};
  return std::string(buf, n);
}

}  // namespace

// The fetcher and settings are declared first, so they exist before the instance that points to
// them and are destroyed after it. The empty spawner makes the constructor fall back to detached
// threads.
UpdateChecker& UpdateChecker::Instance() {
  static HttpUpdateFetcher fetcher;
  static ConfigUpdateSettings settings;
  static UpdateChecker instance(Deps{&platform::RealOs().Files(), &fetcher, &settings,
                                     &ProcessLog(),
                                     {}, &OwnModulePath, [] { return DataPaths::File(kDigestRecordFileName); }});
  return instance;
}

}  // namespace qv::core
