// The built deliverables are what the game and the browser runtime load: a
// PE32 i386 DLL and a PE32 GUI program, importing only Windows system DLLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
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
      "ntdll.dll",    "shlwapi.dll",  "version.dll",  "comctl32.dll",      "bcrypt.dll",  "crypt32.dll",
      "dwmapi.dll"};  // ImGui's Win32 back end (desktop composition queries)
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

// The application manifest (resource type 24, id 1) of a PE32 file, walked
// through the resource directory; empty when there is none.
std::string ManifestOf(const std::vector<uint8_t>& f) {
  auto u16 = [&](size_t o) -> uint32_t { return o + 2 <= f.size() ? f[o] | f[o + 1] << 8 : 0; };
  auto u32 = [&](size_t o) -> uint32_t { return o + 4 <= f.size() ? u16(o) | u16(o + 2) << 16 : 0; };
  const size_t pe = u32(0x3C);
  const uint32_t sections = u16(pe + 6), optSize = u16(pe + 20);
  const size_t opt = pe + 24;
  const uint32_t rsrcRva = u32(opt + 96 + 2 * 8);  // data directory 2
  if (rsrcRva == 0) return {};
  auto fileOffset = [&](uint32_t rva) -> size_t {
    for (uint32_t i = 0; i < sections; ++i) {
      const size_t sh = opt + optSize + i * 40;
      const uint32_t va = u32(sh + 12), rawSize = u32(sh + 16), raw = u32(sh + 20);
      if (rva >= va && rva < va + rawSize) return raw + (rva - va);
    }
    return f.size();
  };
  const size_t root = fileOffset(rsrcRva);
  // Level n: the entry with `id` (or the first when id is 0), its offset below the root.
  auto child = [&](size_t dir, uint32_t id) -> uint32_t {
    const uint32_t count = u16(dir + 12) + u16(dir + 14);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t e = dir + 16 + i * 8;
      if (id == 0 || u32(e) == id) return u32(e + 4);
    }
    return 0;
  };
  const uint32_t types = child(root, 24);
  if (!(types & 0x80000000u)) return {};
  const uint32_t names = child(root + (types & 0x7FFFFFFFu), 1);
  if (!(names & 0x80000000u)) return {};
  const uint32_t data = child(root + (names & 0x7FFFFFFFu), 0);
  if (data & 0x80000000u) return {};
  const size_t entry = root + data;
  const size_t at = fileOffset(u32(entry)), size = u32(entry + 4);
  if (at + size > f.size()) return {};
  return std::string(f.begin() + at, f.begin() + at + size);
}

TEST(Deliverables, HelperIsA32BitGuiProgramImportingOnlySystemDlls) {
  PeHeaders h = LoadDeliverable("qv-cef-helper.exe");
  EXPECT_EQ(h.machine, qv::core::kPeMachineI386);
  EXPECT_EQ(h.optionalMagic, qv::core::kPeOptionalPe32);
  EXPECT_FALSE(h.characteristics & qv::core::kPeFileDll);
  EXPECT_TRUE(h.characteristics & qv::core::kPeFileExecutable);
  EXPECT_EQ(h.subsystem, qv::core::kPeSubsystemGui);
  ExpectOnlySystemImports(h);
  // Built on the stand-in, the helper has no runtime to import.
  for (const std::string& dll : h.importedDlls) EXPECT_NE(Lower(dll), "libcef.dll");
  // It runs at the caller's level: no elevation is requested.
  const std::string manifest = ManifestOf(ReadFile(std::string(QV_DIST_DIR) + "/qv-cef-helper.exe"));
  EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
  EXPECT_EQ(manifest.find("highestAvailable"), std::string::npos);
  EXPECT_EQ(manifest.find("uiAccess=\"true\""), std::string::npos);
}

TEST(Deliverables, RuntimeDllsOfTheCompilerAreNotSystemDlls) {
  // Guards the check above: the compiler's own runtime DLLs must be refused.
  for (const char* dll : {"libstdc++-6.dll", "libgcc_s_dw2-1.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"})
    EXPECT_FALSE(IsSystemDll(dll)) << dll;
}

// --- what the code of the deliverable does, read with the target's binutils ---

std::string Dist(const char* file) { return std::string(QV_DIST_DIR) + "/" + file; }

std::string Run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// Symbol name -> address, from nm's "addr type name" lines.
std::map<std::string, uint32_t> Symbols(const std::string& file) {
  std::map<std::string, uint32_t> out;
  std::istringstream in(Run(std::string(QV_MINGW32_NM) + " '" + file + "'"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string addr, type, name;
    if (fields >> addr >> type >> name && (type == "T" || type == "t" || type == "B" || type == "b"))
      out[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
  }
  return out;
}

struct Insn {
  uint32_t at = 0;
  std::string op;    // mnemonic
  std::string args;  // operands as objdump prints them
};

std::vector<Insn> Disassemble(const std::string& file) {
  std::vector<Insn> out;
  std::istringstream in(Run(std::string(QV_MINGW32_OBJDUMP) + " -d --no-show-raw-insn '" + file + "'"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos || colon == 0) continue;
    const std::string addr = line.substr(0, colon);
    if (addr.find_first_not_of(" 0123456789abcdef") != std::string::npos) continue;
    Insn insn;
    insn.at = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
    std::istringstream rest(line.substr(colon + 2));
    rest >> insn.op;
    std::getline(rest >> std::ws, insn.args);
    out.push_back(insn);
  }
  return out;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// The name of the function that holds `at`: the nearest code symbol at or below it.
std::string FunctionAt(const std::map<std::string, uint32_t>& symbols, uint32_t at) {
  std::string best;
  uint32_t bestAt = 0;
  for (const auto& [name, addr] : symbols)
    if (addr <= at && addr >= bestAt && name.rfind(".text", 0) != 0) best = name, bestAt = addr;
  return best;
}

TEST(Deliverables, PluginFunctionsWithBuffersCheckTheirCanaryAndFailIntoTheModulesOwnRoutine) {
  const std::string asi = Dist("qv-plugin.asi");
  const auto symbols = Symbols(asi + ".debug");
  ASSERT_TRUE(symbols.count("___stack_chk_fail")) << "no failure routine in " << asi << ".debug";
  ASSERT_TRUE(symbols.count("___stack_chk_guard"));
  const std::string fail = Hex(symbols.at("___stack_chk_fail"));
  const std::string guard = Hex(symbols.at("___stack_chk_guard"));
  const std::vector<Insn> code = Disassemble(asi);
  ASSERT_FALSE(code.empty());

  // Every call of the failure routine is reached from a canary check: the
  // frame's copy minus the global guard, not zero -> fail.
  std::map<uint32_t, size_t> byAddress;
  for (size_t i = 0; i < code.size(); ++i) byAddress[code[i].at] = i;
  // Where the canary checks jump to, gathered once: the listing has hundreds
  // of thousands of instructions and the routine is called from hundreds of places.
  std::set<std::string> checkTargets;
  for (size_t i = 1; i < code.size(); ++i)
    if (code[i].op == "jne" && code[i - 1].op == "sub" && code[i - 1].args.rfind(guard + ",", 0) == 0)
      checkTargets.insert(code[i].args);
  std::set<std::string> protectedFunctions;
  size_t calls = 0;
  for (size_t at = 0; at < code.size(); ++at) {
    const Insn& insn = code[at];
    if (insn.op != "call" || insn.args != fail || FunctionAt(symbols, insn.at) == "___stack_chk_fail_local")
      continue;
    ++calls;
    // The check may land a few straight-line instructions ahead of the call
    // (an x87 register popped first, say).
    std::set<std::string> landings = {Hex(insn.at)};
    for (size_t j = at; j-- > 0 && at - j <= 3;) {
      const std::string& op = code[j].op;
      if (op[0] == 'j' || op == "ret" || op == "call") break;
      landings.insert(Hex(code[j].at));
    }
    const bool checked = std::any_of(landings.begin(), landings.end(),
                                     [&](const std::string& landing) { return checkTargets.count(landing) != 0; });
    EXPECT_TRUE(checked) << "call of the failure routine at " << Hex(insn.at) << " follows no canary check";
    protectedFunctions.insert(FunctionAt(symbols, insn.at));
  }
  EXPECT_GT(calls, 50u) << "the plug-in is not built with a stack protector";
  // Two functions with local character buffers.
  // (Matched by prefix: parameter types and the compiler's clone suffixes may vary.)
  for (const std::string fn : {"__ZN2qv4core13CrashReporter11WriteGsDumpEv", "__ZN2qv4core12_GLOBAL__N_18SinkLineE"}) {
    const bool found = std::any_of(protectedFunctions.begin(), protectedFunctions.end(),
                                   [&](const std::string& name) { return name.rfind(fn, 0) == 0; });
    EXPECT_TRUE(found) << fn << " is not protected";
  }

  // The failure routine is the module's own: it hands over to the crash reporter.
  ASSERT_TRUE(symbols.count("__ZN2qv4core13CrashReporter11OnGsFailureEjj"));
  const std::string onGs = Hex(symbols.at("__ZN2qv4core13CrashReporter11OnGsFailureEjj"));
  bool handsOver = false;
  for (size_t i = byAddress.at(symbols.at("___stack_chk_fail")); i < code.size() && !handsOver; ++i) {
    if (code[i].op == "ret") break;
    handsOver = code[i].op == "call" && code[i].args == onGs;
  }
  EXPECT_TRUE(handsOver) << "the failure routine does not reach CrashReporter::OnGsFailure";
}

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The bytes of one section, from objdump's hex dump.
std::vector<uint8_t> SectionBytes(const std::string& file, const char* section) {
  std::vector<uint8_t> out;
  std::istringstream in(Run(std::string(QV_MINGW32_OBJDUMP) + " -s -j " + section + " '" + file + "'"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[0] != ' ') continue;
    std::istringstream fields(line.substr(0, 45));
    std::string addr, group;
    fields >> addr;
    while (fields >> group)
      for (size_t i = 0; i + 1 < group.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(group.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(Deliverables, ShipStrippedWithTheirSymbolsInALinkedDebugFile) {
  for (const char* file : {"qv-plugin.asi", "qv-cef-helper.exe"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = ReadFile(Dist(file));
    PeHeaders h = LoadDeliverable(file);
    // The file header's symbol count is zero once stripped (the pointer may
    // still lead to the string table that holds long section names).
    ASSERT_GE(bytes.size(), h.peOffset + 24u);
    uint32_t symbolCount = 0;
    std::memcpy(&symbolCount, bytes.data() + h.peOffset + 16, 4);
    EXPECT_EQ(symbolCount, 0u);

    // The debug link names the file beside it and carries that file's CRC.
    const std::vector<uint8_t> link = SectionBytes(Dist(file), ".gnu_debuglink");
    const std::string debugName = std::string(file) + ".debug";
    ASSERT_GE(link.size(), debugName.size() + 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(link.data())), debugName);
    uint32_t crc = 0;
    std::memcpy(&crc, link.data() + link.size() - 4, 4);
    const std::vector<uint8_t> debug = ReadFile(Dist(debugName.c_str()));
    ASSERT_FALSE(debug.empty()) << debugName << " is missing";
    EXPECT_EQ(crc, Crc32(debug));
    EXPECT_FALSE(Symbols(Dist(debugName.c_str())).empty());
  }
}

// "file:line" of an address, as the target's addr2line reads the debug file.
std::string SourceLineOf(const std::string& debug, uint32_t at) {
  return Run(std::string(QV_MINGW32_ADDR2LINE) + " -e '" + debug + "' " + Hex(at));
}

// A crash report gives an address in the stripped DLL; its .debug must turn our
// own functions' addresses into a source file and a line, not just a name.
TEST(Deliverables, OurFunctionAddressesResolveToASourceFileAndLine) {
  const std::string debug = Dist("qv-plugin.asi.debug");
  const auto symbols = Symbols(debug);
  struct Case {
    const char* symbol;
    const char* file;
  };
  for (const Case& c : {Case{"__ZN2qv4core10HmacSha256EPKvjS2_j", "/src/platform/hmac_sha256.cpp:"},
                        Case{"__ZN2qv4core14Sha256CompressENS0_12Sha256EngineEPjPKhj", "/src/platform/sha256.cpp:"},
                        Case{"__ZN2qv5fixes10SampDialog13GetDialogRectEPiS2_S2_S2_",
                             "/src/fixes/samp_dialog/samp_dialog.cpp:"}}) {
    SCOPED_TRACE(c.symbol);
    ASSERT_TRUE(symbols.count(c.symbol)) << "not in " << debug;
    const std::string where = SourceLineOf(debug, symbols.at(c.symbol));
    const size_t file = where.find(c.file);
    ASSERT_NE(file, std::string::npos) << where;
    EXPECT_GT(std::atoi(where.c_str() + file + std::strlen(c.file)), 0) << "no line: " << where;
  }
}

}  // namespace
