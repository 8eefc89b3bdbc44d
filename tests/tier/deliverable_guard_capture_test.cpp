// The shipped module's fault guard captures its recovery point only through
// the small framed routine: the 32-bit RtlCaptureContext records its caller's
// caller through EBP, so every call of it must sit in a routine that pushes
// its own frame and returns right after, never in code that the compiler laid
// out (read from the disassembly of dist/qv-plugin.asi; needs no symbols).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* kObjdump = "i686-w64-mingw32-objdump";

std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The import address table slot of `function`, from `objdump -p`: each DLL's
// row gives its first thunk, its members follow in slot order.
uint32_t ImportSlot(const std::string& headers, const std::string& function) {
  static const std::regex kBase(R"(^ImageBase\s+([0-9a-fA-F]+)$)");
  static const std::regex kDllRow(R"(^ [0-9a-f]{8}\t[0-9a-f]{8} [0-9a-f]{8} [0-9a-f]{8} [0-9a-f]{8} ([0-9a-f]{8})$)");
  static const std::regex kMember(R"(^\t[0-9a-f]+\t\s*\d+\s+(\S+))");
  uint32_t base = 0, thunk = 0, index = 0;
  for (const std::string& l : SplitLines(headers)) {
    std::smatch m;
    if (std::regex_match(l, m, kBase)) {
      base = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    } else if (std::regex_match(l, m, kDllRow)) {
      thunk = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
      index = 0;
    } else if (std::regex_search(l, m, kMember)) {
      if (m[1] == function && base != 0 && thunk != 0) return base + thunk + 4 * index;
      ++index;
    }
  }
  return 0;
}

struct Insn {
  uint32_t address;
  std::string text;  // mnemonic and operands, spaces collapsed
};

// Lines of `objdump -d`: "  <address>:\t<bytes>\t<mnemonic operands>".
std::vector<Insn> Disassemble(const std::string& listing) {
  std::vector<Insn> out;
  for (const std::string& l : SplitLines(listing)) {
    const size_t colon = l.find(":\t");
    if (colon == std::string::npos) continue;
    const size_t tab = l.find('\t', colon + 2);
    if (tab == std::string::npos) continue;
    char* end = nullptr;
    const unsigned long address = std::strtoul(l.c_str(), &end, 16);
    if (end != l.c_str() + colon) continue;
    std::string text;
    for (size_t i = tab + 1; i < l.size(); ++i) {
      const char c = l[i];
      if (c == '<' && !text.empty() && text.back() == ' ') break;  // objdump's symbol note
      if (c == ' ' || c == '\t') {
        if (!text.empty() && text.back() != ' ') text += ' ';
      } else {
        text += c;
      }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.push_back({static_cast<uint32_t>(address), text});
  }
  return out;
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

TEST(DeliverableGuard, EveryContextCaptureGoesThroughTheFramedRoutine) {
  const std::string module = std::string(QV_DIST_DIR) + "/qv-plugin.asi";
  const uint32_t slot = ImportSlot(Capture(std::string(kObjdump) + " -p '" + module + "'"), "RtlCaptureContext");
  ASSERT_NE(slot, 0u) << module << " does not import RtlCaptureContext (or is missing: run scripts/build)";
  const std::vector<Insn> code = Disassemble(Capture(std::string(kObjdump) + " -d '" + module + "'"));
  ASSERT_GT(code.size(), 1000u);

  const std::string slotAddress = "0x" + Hex(slot);
  const std::string slotOperand = "*" + slotAddress;
  std::vector<uint32_t> routines;
  int references = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i].text.find(slotAddress) == std::string::npos) continue;
    ++references;
    ASSERT_EQ(code[i].text, "call " + slotOperand) << "the capture is reached other than by a call at 0x"
                                                    << Hex(code[i].address);
    ASSERT_GE(i, 3u);
    ASSERT_LT(i + 3, code.size());
    const std::vector<std::string> around = {code[i - 3].text, code[i - 2].text, code[i - 1].text,
                                             code[i + 1].text, code[i + 2].text, code[i + 3].text};
    const std::vector<std::string> framed = {"push %ebp",        "mov %esp,%ebp", "push 0x8(%ebp)",
                                             "xor %eax,%eax",    "pop %ebp",      "ret"};
    EXPECT_EQ(around, framed) << "a capture outside the framed routine at 0x" << Hex(code[i].address);
    routines.push_back(code[i - 3].address);
  }
  ASSERT_EQ(references, 1) << "one framed routine, one call of the capture";

  // The guard calls the routine directly.
  int callers = 0;
  // A stripped module shows the target as "0x..."; one with symbols without it.
  const std::string bare = "call " + Hex(routines[0]), prefixed = "call 0x" + Hex(routines[0]);
  for (const Insn& insn : code) callers += insn.text == bare || insn.text == prefixed;
  EXPECT_GE(callers, 1) << "no call of the framed routine at 0x" << Hex(routines[0]);
}

}  // namespace
