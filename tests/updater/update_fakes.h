/*
 * Lets a test script what the updater downloads and which settings it reads, then inspect the
 * requests and log lines that result. Replies are set by URL before the checker runs; Bytes,
 * FakeFiles and RecordingSink come from the shared test support.
 */
#pragma once
// Stand-ins for the updater's network and settings; its files are FakeFiles.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/updater/update_checker.h"
#include "support/fake_files.h"
#include "support/recording_sink.h"

namespace qv::test {


// A PE32 DLL image (i386, DLL flag) padded with zeros to `size` bytes.
Bytes MakePeImage(size_t size, uint16_t machine = 0x14C, uint16_t characteristics = 0x2102);

// A second Reply for the same URL replaces the first. Get notes the URL before looking it up, so
// failed fetches count as requests too, and it ignores its two numeric arguments.
class FakeFetcher : public qv::core::UpdateFetcher {
 public:
  std::map<std::string, qv::core::FetchResult> replies;
  std::vector<std::string> requested;

  void Reply(const std::string& url, const std::string& body) {
    qv::core::FetchResult r;
    r.ok = true;
    r.body.assign(body.begin(), body.end());
    replies[url] = r;
  }
  void Reply(const std::string& url, const Bytes& body) {
    qv::core::FetchResult r;
    r.ok = true;
    r.body = body;
    replies[url] = r;
  }
  qv::core::FetchResult Get(const std::string& url, uint32_t, int32_t) override {
    requested.push_back(url);
    auto it = replies.find(url);
    if (it != replies.end()) return it->second;
    qv::core::FetchResult r;
    r.error = "request failed (host unreachable / TLS / timeout)";
    return r;
  }
};

class FakeSettings : public qv::core::UpdateSettings {
 public:
  std::string manifestUrl = "https://updates.example/version.json";
  std::string fileUrl;
  bool autoDownload = true;
  std::string ManifestUrl() override { return manifestUrl; }
  std::string FileUrl() override { return fileUrl; }
  bool AutoDownload() override { return autoDownload; }
};

// Contains matches part of a line at any level.
struct UpdateLogCapture : RecordingSink {
  bool Contains(const std::string& part) const { return Count(part) > 0; }
  std::string All() const;
};

}  // namespace qv::test
