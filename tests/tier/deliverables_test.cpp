// The built deliverables are what the game and the browser runtime load: a
// PE32 i386 DLL and a PE32 GUI program, importing only Windows system DLLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/pe_image.h"

namespace {

using qv::core::ParsePeHeaders;
using qv::core::PeHeaders;
using qv::core::PeParseError;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsSystemDll(const std::string& name) {
  static const std::set<std::string> kSystem = {
      "kernel32.dll", "user32.dll",   "gdi32.dll",    "advapi32.dll",      "shell32.dll", "ole32.dll",
      "oleaut32.dll", "imm32.dll",    "winhttp.dll",  "ws2_32.dll",        "winmm.dll",   "dbghelp.dll",
      "psapi.dll",    "d3d9.dll",     "msvcrt.dll",   "windowscodecs.dll", "mfplat.dll",  "mfreadwrite.dll",
      "ntdll.dll",    "shlwapi.dll",  "version.dll",  "comctl32.dll",      "bcrypt.dll",  "crypt32.dll"};
  const std::string n = Lower(name);
  return kSystem.count(n) > 0 || n.rfind("api-ms-win-", 0) == 0;
}

PeHeaders LoadDeliverable(const char* file) {
  const std::string path = std::string(QV_DIST_DIR) + "/" + file;
  std::vector<uint8_t> bytes = ReadFile(path);
  PeHeaders headers;
  PeParseError error{};
  EXPECT_FALSE(bytes.empty()) << path << " is missing: run scripts/build first";
  EXPECT_TRUE(ParsePeHeaders(bytes.data(), bytes.size(), headers, error)) << path;
  return headers;
}

void ExpectOnlySystemImports(const PeHeaders& h) {
  EXPECT_FALSE(h.importedDlls.empty());
  for (const std::string& dll : h.importedDlls) EXPECT_TRUE(IsSystemDll(dll)) << "imports " << dll;
}

TEST(Deliverables, PluginIsA32BitDllImportingOnlySystemDlls) {
  PeHeaders h = LoadDeliverable("qv-plugin.asi");
  EXPECT_EQ(h.machine, qv::core::kPeMachineI386);
  EXPECT_EQ(h.optionalMagic, qv::core::kPeOptionalPe32);
  EXPECT_TRUE(h.characteristics & qv::core::kPeFileDll);
  ExpectOnlySystemImports(h);
}

TEST(Deliverables, HelperIsA32BitGuiProgramImportingOnlySystemDlls) {
  PeHeaders h = LoadDeliverable("qv-cef-helper.exe");
  EXPECT_EQ(h.machine, qv::core::kPeMachineI386);
  EXPECT_EQ(h.optionalMagic, qv::core::kPeOptionalPe32);
  EXPECT_FALSE(h.characteristics & qv::core::kPeFileDll);
  EXPECT_TRUE(h.characteristics & qv::core::kPeFileExecutable);
  EXPECT_EQ(h.subsystem, qv::core::kPeSubsystemGui);
  ExpectOnlySystemImports(h);
}

TEST(Deliverables, RuntimeDllsOfTheCompilerAreNotSystemDlls) {
  // Guards the check above: the compiler's own runtime DLLs must be refused.
  for (const char* dll : {"libstdc++-6.dll", "libgcc_s_dw2-1.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"})
    EXPECT_FALSE(IsSystemDll(dll)) << dll;
}

}  // namespace
