// The shipped module loads on a Windows without its media features: no
// Media Foundation DLL is in its import table (the radio and the video
// capture bind it at run time and say when it is missing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pe_image.h"

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::vector<std::string> ImportsOf(const char* file) {
  const std::string path = std::string(QV_DIST_DIR) + "/" + file;
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_FALSE(bytes.empty()) << path << " is missing: run scripts/build first";
  qv::core::PeHeaders headers;
  qv::core::PeParseError error{};
  EXPECT_TRUE(qv::core::ParsePeHeaders(bytes.data(), bytes.size(), headers, error)) << path;
  std::vector<std::string> names;
  for (const std::string& dll : headers.importedDlls) names.push_back(Lower(dll));
  return names;
}

TEST(MediaImports, ThePluginImportsNoMediaFoundationDll) {
  const std::vector<std::string> dlls = ImportsOf("qv-plugin.asi");
  // The table was read: the module's own system imports are there.
  EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end());
  EXPECT_NE(std::find(dlls.begin(), dlls.end(), "winmm.dll"), dlls.end());
  for (const std::string& dll : dlls) {
    // mfplat, mfreadwrite, mf, mfcore, ... all ship only with the media features.
    EXPECT_NE(dll.rfind("mf", 0), 0u) << "imports " << dll << " at load time";
  }
}

}  // namespace
