#include "support/fake_os.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::test {

uint32_t FakeOs::CopyOut(const std::string& s, char* buf, uint32_t size) {
  if (s.empty()) return 0;
  if (s.size() + 1 > size) return static_cast<uint32_t>(s.size() + 1);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return static_cast<uint32_t>(s.size());
}

uint32_t FakeOs::EnvironmentVariable(const char* name, char* buf, uint32_t size) {
  ++environmentQueries;
  auto it = environment.find(name);
  return it == environment.end() ? 0 : CopyOut(it->second, buf, size);
}

uint32_t FakeOs::FinalPathName(const std::string& path, char* buf, uint32_t size) {
  if (!finalPath) return 0;
  return CopyOut(finalPath(path), buf, size);
}

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path p = base / ("qv-test-" + std::to_string(platform::RealOs().ProcessId()) + "-" +
                         std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      break;
    }
  }
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::File(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace qv::test
