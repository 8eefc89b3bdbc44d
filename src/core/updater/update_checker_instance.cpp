// The process-wide updater, bound to the real files, HTTP client, settings and
// log.
#include <memory>

#include "core/settings/config.h"
#include "platform/http/http_get.h"
#include "core/log/line_sink.h"
#include "core/updater/update_checker.h"

namespace qv::core {
namespace {

class HttpUpdateFetcher final : public UpdateFetcher {
 public:
  FetchResult Get(const std::string& url, uint32_t maxBytes, int32_t timeoutMs) override {
    HttpResult r = HttpGet(url, maxBytes, timeoutMs);
    FetchResult out;
    out.ok = r.ok;
    out.error = std::move(r.error);
    if (r.ok) out.body = std::move(r.body);
    return out;
  }
};

class ConfigUpdateSettings final : public UpdateSettings {
 public:
  std::string ManifestUrl() override { return Config::Instance().GetString("update_url", kDefaultUpdateManifestUrl); }
  std::string FileUrl() override { return Config::Instance().GetString("update_file_url", ""); }
  bool AutoDownload() override { return Config::Instance().GetBool("update_auto_download", true); }
};

}  // namespace

UpdateChecker& UpdateChecker::Instance() {
  static std::unique_ptr<UpdateFiles> files = MakePlatformUpdateFiles();
  static HttpUpdateFetcher fetcher;
  static ConfigUpdateSettings settings;
  static UpdateChecker instance(Deps{files.get(), &fetcher, &settings,
                                     &ProcessLog(),
                                     {}});
  return instance;
}

}  // namespace qv::core
