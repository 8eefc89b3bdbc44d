#pragma once
// An UpdateChecker wired to the fakes, with helpers for manifests and builds.
#include <functional>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "core/updater/update_checker.h"
#include "updater/update_fakes.h"

namespace qv::test {

inline std::string HexOf(const Bytes& b) { return qv::core::DigestToHex(qv::core::Sha256::Hash(b.data(), b.size())); }

struct UpdateRig {
  static constexpr const char* kManifestUrl = "https://updates.example/version.json";
  static constexpr const char* kFileUrl = "https://updates.example/qv-plugin-1.1.0.asi";

  std::string module = "C:\\Game\\qv-plugin.asi";
  std::string record = "C:\\Data\\qv-update-pending.sha256";
  FakeFiles files;
  FakeFetcher fetcher;
  FakeSettings settings;
  UpdateLogCapture log;
  std::vector<std::function<void()>> spawned;
  qv::core::UpdateChecker uc{qv::core::UpdateChecker::Deps{
      &files, &fetcher, &settings, &log, [this](std::function<void()> t) { spawned.push_back(std::move(t)); },
      [this] { return module; }, [this] { return record; }}};

  const std::string m = module;
  const Bytes current = Bytes(70000, 0xCC);

  UpdateRig() { files.files[m] = current; }

  // A manifest text; a null member is left out.
  static std::string Manifest(const char* latest, const char* file, const std::string* sha, const char* size) {
    std::string t = "{";
    if (latest) t += std::string("\"latest\": \"") + latest + "\", ";
    t += "\"url\": \"https://example/changes\", \"notes\": \"fixes\"";
    if (file) t += std::string(", \"file\": \"") + file + "\"";
    if (sha) t += ", \"sha256\": \"" + *sha + "\"";
    if (size) t += std::string(", \"size\": ") + size;
    return t + "}";
  }
  // Serves `build` at kFileUrl with a manifest that proves it.
  void Offer(const Bytes& build, const char* latest = "1.1.0") {
    const std::string sha = HexOf(build);
    fetcher.Reply(kManifestUrl, Manifest(latest, kFileUrl, &sha, std::to_string(build.size()).c_str()));
    fetcher.Reply(kFileUrl, build);
  }
  // A build already staged from an earlier run, with its digest recorded.
  void StagePending(const Bytes& build, const std::string& version, bool recorded = true) {
    files.files[m + ".pending"] = build;
    if (!version.empty()) files.Put(m + ".pending.ver", version + "\r\n");
    if (recorded) files.Put(record, HexOf(build));
  }
};

}  // namespace qv::test
