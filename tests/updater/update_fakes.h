#pragma once
// In-memory stand-ins for the updater's files, network and settings, with
// failures that a test can arm per call.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/updater/update_checker.h"
#include "support/recording_sink.h"

namespace qv::test {

using Bytes = std::vector<uint8_t>;

// A PE32 DLL image (i386, DLL flag) padded with zeros to `size` bytes.
Bytes MakePeImage(size_t size, uint16_t machine = 0x14C, uint16_t characteristics = 0x2102);

class FakeFiles : public qv::core::UpdateFiles {
 public:
  std::string module = "C:\\Game\\qv-plugin.asi";
  std::string record = "C:\\Data\\qv-update-pending.sha256";
  std::map<std::string, Bytes> files;
  // Calls that fail, with the Win32 code they leave behind.
  std::map<std::string, uint32_t> renameToFails;    // keyed by target
  std::map<std::string, uint32_t> renameFromFails;  // keyed by source
  std::map<std::string, uint32_t> openFails;
  std::map<std::string, uint32_t> writeFails;
  uint32_t copyFails = 0;
  std::map<std::string, uint32_t> deleteFails;
  std::vector<std::string> ops;  // "rename a -> b", "copy a -> b", "delete a"

  std::string Text(const std::string& path) const;
  void Put(const std::string& path, const std::string& text) { files[path] = Bytes(text.begin(), text.end()); }
  bool Has(const std::string& path) const { return files.count(path) != 0; }

  std::string ModulePath() override { return module; }
  std::string DigestRecordPath(const std::string&) override { return record; }
  bool IsFile(const std::string& path) override { return Has(path); }
  bool Delete(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Copy(const std::string& from, const std::string& to) override;
  uint32_t LastError() override { return lastError_; }
  std::string ReadSmallText(const std::string& path, size_t maxBytes) override;
  bool WriteAll(const std::string& path, const uint8_t* data, size_t size, std::string& error) override;
  qv::core::BoundedRead ReadAll(const std::string& path, uint64_t minSize, uint64_t maxSize, Bytes& out) override;

 private:
  bool Fail(uint32_t code) {
    lastError_ = code;
    return false;
  }
  uint32_t lastError_ = 0;
};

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

struct LogCapture : RecordingSink {
  bool Contains(const std::string& part) const { return Count(part) > 0; }
  std::string All() const;
};

}  // namespace qv::test
