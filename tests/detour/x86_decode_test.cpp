// The length decoder and the relocation planner on entry sequences the game and
// system DLLs begin with, each with its expected length and trampoline bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/minhook/relocate.h"
#include "platform/minhook/thread_ip.h"
#include "platform/minhook/x86_decode.h"

namespace {

using namespace qv::platform;
using Bytes = std::vector<uint8_t>;

// The address the source bytes are treated as starting at. It only feeds the displacement
// arithmetic: the bytes themselves sit in vectors and are never run or mapped there.
constexpr uint32_t kSource = 0x00401000;
constexpr uint32_t kTramp = 0x10000000;  // far away, so a copied displacement would be wrong

// Low byte first, as x86 stores displacements: 0x12345678 becomes 78 56 34 12.
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// Lets an expected trampoline mix fixed opcode bytes with displacements computed from kSource and
// kTramp, so no row holds a hand-calculated rel32.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// rel32 from the end of an instruction ending at trampoline offset `end` to `target`.
Bytes RelFromTramp(uint32_t target, uint32_t end) { return Le32(target - (kTramp + end)); }
// `stolen` is the source offset where execution resumes, `at` the trampoline offset where the E9
// itself begins. The two differ once a short branch has been widened: JumpBack(5, 9) ends at
// trampoline offset 14, so its displacement is 0x00401005 - 0x1000000E = 0xF0400FF7, relying on
// unsigned wraparound.
Bytes JumpBack(uint32_t stolen, uint32_t at) { return Cat({{0xE9}, RelFromTramp(kSource + stolen, at + 5)}); }

// Both sides of a trampoline comparison go through this, so that a mismatch prints as readable hex
// instead of a list of numbers.
std::string Hex(const Bytes& b) {
  std::string s;
  // Exactly two digits, the space and the terminating null.
  char buf[4];
  for (uint8_t v : b) {
    snprintf(buf, sizeof buf, "%02X ", v);
    s += buf;
  }
  return s;
}

struct LengthCase {
  const char* name;
  // May run on past the instruction: the "push ebp" row holds three bytes but expects length 1, so
  // the decoder has to stop after the first instruction.
  Bytes code;
  uint8_t length;
  // Separates instructions that need care when moved from those copied as they are. FF 15 and the
  // far call count as plain because their operands are absolute and mean the same at any address.
  InsnKind kind;
};

TEST(X86Decode, LengthsAndKindsOfPrologueInstructions) {
  // Several rows differ in one detail that changes the length. The 66 prefix cuts the immediate of
  // 81 EC from four bytes to two, giving 1+1+1+2 = 5. F7 C1 has 0 in the ModRM reg field (test)
  // and carries an imm32, while F7 D8 has 3 there (neg) and ends after two bytes. 8B 04 85 has SIB
  // base 5 with mod 0, which means no base but a disp32: 1+1+1+4 = 7.
  const LengthCase cases[] = {
      {"push ebp", {0x55, 0x8B, 0xEC}, 1, InsnKind::kPlain},
      {"mov ebp,esp", {0x8B, 0xEC}, 2, InsnKind::kPlain},
      {"mov edi,edi", {0x8B, 0xFF}, 2, InsnKind::kPlain},
      {"sub esp,8", {0x83, 0xEC, 0x08}, 3, InsnKind::kPlain},
      {"sub esp,imm32", {0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 6, InsnKind::kPlain},
      {"66 sub sp,imm16", {0x66, 0x81, 0xEC, 0x00, 0x01}, 5, InsnKind::kPlain},
      {"call rel32", {0xE8, 0x78, 0x56, 0x34, 0x12}, 5, InsnKind::kCallRel32},
      {"jmp rel32", {0xE9, 0x00, 0x00, 0x00, 0x00}, 5, InsnKind::kJmpRel32},
      {"jmp rel8", {0xEB, 0x10}, 2, InsnKind::kJmpRel8},
      {"jmp [abs]", {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}, 6, InsnKind::kJmpIndirect},
      {"call [abs]", {0xFF, 0x15, 0x00, 0x20, 0x40, 0x00}, 6, InsnKind::kPlain},
      {"jz rel8", {0x74, 0x05}, 2, InsnKind::kJccRel8},
      {"jnz rel32", {0x0F, 0x85, 0x10, 0x00, 0x00, 0x00}, 6, InsnKind::kJccRel32},
      {"ret 10h", {0xC2, 0x10, 0x00}, 3, InsnKind::kRet},
      {"ret", {0xC3}, 1, InsnKind::kRet},
      {"push imm8", {0x6A, 0xFF}, 2, InsnKind::kPlain},
      {"push imm32", {0x68, 0x78, 0x56, 0x34, 0x12}, 5, InsnKind::kPlain},
      {"mov eax,fs:[0]", {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, 6, InsnKind::kPlain},
      {"mov eax,[abs]", {0xA1, 0x00, 0x10, 0x40, 0x00}, 5, InsnKind::kPlain},
      {"mov eax,[esp+4] (SIB disp8)", {0x8B, 0x44, 0x24, 0x04}, 4, InsnKind::kPlain},
      {"mov eax,[esp] (SIB)", {0x8B, 0x04, 0x24}, 3, InsnKind::kPlain},
      {"mov eax,[esp+100h] (SIB disp32)", {0x8B, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00}, 7, InsnKind::kPlain},
      {"mov eax,[eax*4+abs] (SIB no base)", {0x8B, 0x04, 0x85, 0x00, 0x10, 0x40, 0x00}, 7, InsnKind::kPlain},
      {"mov [ebp+ecx*2-8],eax", {0x89, 0x44, 0x4D, 0xF8}, 4, InsnKind::kPlain},
      {"mov ecx,[abs] (modrm disp32)", {0x8B, 0x0D, 0x00, 0x10, 0x40, 0x00}, 6, InsnKind::kPlain},
      {"mov dword [esp+8],imm32", {0xC7, 0x44, 0x24, 0x08, 0x01, 0x00, 0x00, 0x00}, 8, InsnKind::kPlain},
      {"test ecx,imm32", {0xF7, 0xC1, 0x01, 0x00, 0x00, 0x00}, 6, InsnKind::kPlain},
      {"neg eax", {0xF7, 0xD8}, 2, InsnKind::kPlain},
      {"test byte [eax],imm8", {0xF6, 0x00, 0x01}, 3, InsnKind::kPlain},
      {"enter 10h,0", {0xC8, 0x10, 0x00, 0x00}, 4, InsnKind::kPlain},
      {"movzx eax,byte [esp+4]", {0x0F, 0xB6, 0x44, 0x24, 0x04}, 5, InsnKind::kPlain},
      {"fld dword [esp+4]", {0xD9, 0x44, 0x24, 0x04}, 4, InsnKind::kPlain},
      {"movss xmm0,[esp+4]", {0xF3, 0x0F, 0x10, 0x44, 0x24, 0x04}, 6, InsnKind::kPlain},
      {"palignr xmm0,xmm1,8", {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 6, InsnKind::kPlain},
      {"pshufb xmm0,xmm1", {0x66, 0x0F, 0x38, 0x00, 0xC1}, 5, InsnKind::kPlain},
      {"lock xadd [ecx],eax", {0xF0, 0x0F, 0xC1, 0x01}, 4, InsnKind::kPlain},
      {"call far ptr", {0x9A, 0x00, 0x10, 0x40, 0x00, 0x23, 0x00}, 7, InsnKind::kPlain},
      {"shld eax,edx,4", {0x0F, 0xA4, 0xD0, 0x04}, 4, InsnKind::kPlain},
      {"rep stosd", {0xF3, 0xAB}, 2, InsnKind::kPlain},
      {"jecxz rel8", {0xE3, 0x02}, 2, InsnKind::kLoopRel8},
  };
  for (const LengthCase& c : cases) {
    Instruction insn;
    // Stops at the first row that fails to decode, since length and kind are only worth comparing
    // after kNone.
    ASSERT_EQ(DecodeX86(c.code.data(), c.code.size(), &insn), DecodeError::kNone) << c.name;
    EXPECT_EQ(insn.length, c.length) << c.name;
    EXPECT_EQ(insn.kind, c.kind) << c.name;
  }
}

// The error tells apart bytes that end too early, opcodes not known, and forms recognised but not
// handled. Two 66 prefixes alone are kTruncated because an opcode could still follow; fifteen are
// kTooLong because x86 allows 15 bytes per instruction and no room for an opcode is left.
TEST(X86Decode, RefusesWhatItDoesNotKnowWithATypedError) {
  struct Case {
    const char* name;
    Bytes code;
    DecodeError error;
  } cases[] = {
      {"address-size prefix", {0x67, 0x8B, 0x00}, DecodeError::kUnsupportedPrefix},
      {"3DNow escape", {0x0F, 0x0F, 0xC1, 0x9E}, DecodeError::kUnknownOpcode},
      {"FF /7", {0xFF, 0xF8}, DecodeError::kUnknownOpcode},
      {"VEX (C4 with register form)", {0xC4, 0xE2, 0x79, 0x18, 0x00}, DecodeError::kUnsupportedForm},
      {"EVEX", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x00}, DecodeError::kUnsupportedForm},
      {"jmp rel16", {0x66, 0xE9, 0x00, 0x00}, DecodeError::kUnsupportedForm},
      {"xbegin", {0xC7, 0xF8, 0x00, 0x00, 0x00, 0x00}, DecodeError::kUnsupportedForm},
      {"cut call", {0xE8, 0x00, 0x00}, DecodeError::kTruncated},
      {"cut SIB", {0x8B, 0x44}, DecodeError::kTruncated},
      {"cut disp32", {0x8B, 0x04, 0x85, 0x00, 0x10}, DecodeError::kTruncated},
      {"only prefixes", {0x66, 0x66}, DecodeError::kTruncated},
      {"15 prefixes", Bytes(15, 0x66), DecodeError::kTooLong},
  };
  for (const Case& c : cases) {
    Instruction insn;
    EXPECT_EQ(DecodeX86(c.code.data(), c.code.size(), &insn), c.error) << c.name;
  }
}

struct RelocCase {
  // An owning string, because the Jcc rows build their names in a buffer that is gone by the time
  // the test reads them.
  std::string name;
  Bytes code;
  // Whole instructions covering at least the five bytes of a rel32 jump: 55 / 8B EC / 83 EC 10
  // ends at 1, 3 and 6, so 6 are taken.
  size_t stolen;
  Bytes trampoline;
};

std::vector<RelocCase> RelocCases() {
  // A relative call keeps its absolute target: 0x401008 + 0x12345678 = 0x12746680, which from
  // trampoline offset 8 is displacement 0x02746678. Rows that end in an unconditional jump or a
  // ret have no jump back, since execution never falls out of the copy. In the "C2 10 00" row the
  // CC and 90 after the ret count as stolen, yet only the three bytes of the ret are copied.
  std::vector<RelocCase> cases = {
      {"55 8B EC 83 EC 10", {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10}, 6,
       Cat({{0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10}, JumpBack(6, 6)})},
      // The stock Idle shape stays byte for byte at trampoline+0, only the call displacement moves.
      {"83 EC 08 E8 rel32", {0x83, 0xEC, 0x08, 0xE8, 0x78, 0x56, 0x34, 0x12}, 8,
       Cat({{0x83, 0xEC, 0x08, 0xE8}, RelFromTramp(kSource + 8 + 0x12345678, 8), JumpBack(8, 8)})},
      {"E9 rel32 stub", {0xE9, 0x00, 0x01, 0x00, 0x00}, 5, Cat({{0xE9}, RelFromTramp(kSource + 5 + 0x100, 5)})},
      {"E8 rel32 backwards", {0xE8, 0x00, 0xF0, 0xFF, 0xFF}, 5,
       Cat({{0xE8}, RelFromTramp(kSource + 5 - 0x1000, 5), JumpBack(5, 5)})},
      {"EB rel8 then padding", {0xEB, 0x05, 0xCC, 0xCC, 0xCC}, 5, Cat({{0xE9}, RelFromTramp(kSource + 7, 5)})},
      {"FF 25 import thunk", {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}, 6, {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}},
      {"C2 10 00 then padding", {0xC2, 0x10, 0x00, 0xCC, 0x90}, 5, {0xC2, 0x10, 0x00}},
      {"6A xx 68 imm32", {0x6A, 0xFF, 0x68, 0x78, 0x56, 0x34, 0x12}, 7,
       Cat({{0x6A, 0xFF, 0x68, 0x78, 0x56, 0x34, 0x12}, JumpBack(7, 7)})},
      {"64 A1 fs:[0]", {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, 6,
       Cat({{0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, JumpBack(6, 6)})},
      {"SIB mov eax,[esp+4] push", {0x8B, 0x44, 0x24, 0x04, 0x50}, 5,
       Cat({{0x8B, 0x44, 0x24, 0x04, 0x50}, JumpBack(5, 5)})},
      {"SIB no base", {0x8B, 0x04, 0x85, 0x00, 0x10, 0x40, 0x00}, 7,
       Cat({{0x8B, 0x04, 0x85, 0x00, 0x10, 0x40, 0x00}, JumpBack(7, 7)})},
  };
  // Each condition code, short (widened to near) and near (displacement moved).
  for (uint8_t cc = 0; cc < 16; ++cc) {
    char name[32];
    snprintf(name, sizeof name, "Jcc %X short", cc);
    // The short form is two bytes and reaches kSource + 2 + 0x10. Its near copy takes six, so with
    // the three plain bytes after it the jump back starts at 9 although only 5 bytes were stolen.
    // The condition stays in the low four bits: 74 becomes 0F 84.
    cases.push_back({name, {static_cast<uint8_t>(0x70 | cc), 0x10, 0x55, 0x8B, 0xEC}, 5,
                     Cat({{0x0F, static_cast<uint8_t>(0x80 | cc)}, RelFromTramp(kSource + 0x12, 6),
                          {0x55, 0x8B, 0xEC}, JumpBack(5, 9)})});
    snprintf(name, sizeof name, "Jcc %X near", cc);
    // 0xFFFFFF00 is -0x100, a backward branch to 0x400F06; the length stays 6 on both sides.
    cases.push_back({name, Cat({{0x0F, static_cast<uint8_t>(0x80 | cc)}, Le32(0xFFFFFF00)}), 6,
                     Cat({{0x0F, static_cast<uint8_t>(0x80 | cc)}, RelFromTramp(kSource + 6 - 0x100, 6),
                          JumpBack(6, 6)})});
  }
  return cases;
}

TEST(RelocationPlan, CopiesAndRelocatesStolenInstructions) {
  for (const RelocCase& c : RelocCases()) {
    Bytes code = c.code;
    // The padding must not leak into the plan: stolen and the trampoline bytes have to come out as
    // if the entry stood alone.
    code.resize(code.size() + 16, 0xCC);  // what follows the entry in the image
    RelocPlan plan;
    ASSERT_EQ(PlanRelocation(code.data(), code.size(), kSource, kTramp, &plan), RelocError::kNone) << c.name;
    EXPECT_EQ(plan.stolen, c.stolen) << c.name;
    EXPECT_EQ(Hex(Bytes(plan.code, plan.code + plan.codeSize)), Hex(c.trampoline)) << c.name;
  }
}

// A branch into the stolen bytes would land in the jump that replaces them: EB 01 goes to offset
// 3, 74 FE to 0, and the near jcc, ending at 7 with displacement -6, to 1. A loop has only an
// 8-bit displacement and no near form to widen to. After C2 10 00 the next bytes are code instead
// of padding, so a five-byte jump would overwrite another function.
TEST(RelocationPlan, RefusesWhatCannotBeMoved) {
  struct Case {
    const char* name;
    Bytes code;
    RelocError error;
  } cases[] = {
      {"short jump back into the stolen bytes", {0xEB, 0x01, 0xCC, 0xCC, 0xCC, 0x55}, RelocError::kBranchIntoStolen},
      {"jz onto its own start", {0x74, 0xFE, 0x55, 0x8B, 0xEC}, RelocError::kBranchIntoStolen},
      {"near jcc into the stolen bytes", {0x55, 0x0F, 0x84, 0xFA, 0xFF, 0xFF, 0xFF}, RelocError::kBranchIntoStolen},
      {"loop", {0xE2, 0x10, 0x55, 0x8B, 0xEC}, RelocError::kLoopBranch},
      {"ret followed by another function", {0xC2, 0x10, 0x00, 0x55, 0x8B, 0xEC}, RelocError::kFunctionTooShort},
      {"ret at the end of the bytes", {0xC3}, RelocError::kFunctionTooShort},
      {"unknown opcode", {0x55, 0x0F, 0x0F, 0xC1, 0x9E}, RelocError::kDecode},
      {"too few bytes", {0x55, 0x8B}, RelocError::kDecode},
  };
  for (const Case& c : cases) {
    RelocPlan plan;
    EXPECT_EQ(PlanRelocation(c.code.data(), c.code.size(), kSource, kTramp, &plan), c.error) << c.name;
  }
  RelocPlan plan;
  // push ebp and mov ebp,esp cover only three bytes, so the planner must go on to the unknown
  // opcode. It reports that instruction's start, offset 3, and passes on the decoder's own error.
  const Bytes unknown = {0x55, 0x8B, 0xEC, 0x0F, 0x0F, 0xC1, 0x9E};
  ASSERT_EQ(PlanRelocation(unknown.data(), unknown.size(), kSource, kTramp, &plan), RelocError::kDecode);
  EXPECT_EQ(plan.decodeError, DecodeError::kUnknownOpcode);
  EXPECT_EQ(plan.failOffset, 3u);
}

TEST(RelocationPlan, BoundariesPairEachStolenInstructionWithItsCopy) {
  // jz short (widened 2 -> 6), push ebp, mov ebp,esp
  const Bytes code = {0x74, 0x10, 0x55, 0x8B, 0xEC, 0xCC};
  RelocPlan plan;
  ASSERT_EQ(PlanRelocation(code.data(), code.size(), kSource, kTramp, &plan), RelocError::kNone);
  ASSERT_EQ(plan.boundaryCount, 3u);
  // Four entries for three instructions: the one at index boundaryCount holds the end offsets, 5
  // in the source and 9 in the trampoline, where the jump back begins.
  EXPECT_EQ(Bytes(plan.sourceOffset, plan.sourceOffset + 4), (Bytes{0, 2, 3, 5}));
  EXPECT_EQ(Bytes(plan.trampolineOffset, plan.trampolineOffset + 4), (Bytes{0, 6, 7, 9}));
}

TEST(ThreadIp, MovesOnlyInstructionStartsInsideTheRewrittenRange) {
  // The same tables the boundaries test expects from a widened jz: entry i of one pairs with entry
  // i of the other, the last pair being the ends.
  const uint8_t src[] = {0, 2, 3, 5};
  const uint8_t dst[] = {0, 6, 7, 9};
  const uintptr_t target = 0x401000, tramp = 0x10000000;
  // Enabling: a thread inside the target's first bytes continues in the trampoline.
  const IpMove enable{target, 5, tramp, src, dst, 4};
  EXPECT_EQ(MoveThreadIp(target + 0, enable), tramp + 0);
  // Offset 2 is src[1], so the thread continues at dst[1] = 6.
  EXPECT_EQ(MoveThreadIp(target + 2, enable), tramp + 6);
  EXPECT_EQ(MoveThreadIp(target + 3, enable), tramp + 7);
  // 5 is listed in src, but the range length excludes it. The original code there is not
  // rewritten, so the thread can carry on where it is.
  EXPECT_EQ(MoveThreadIp(target + 5, enable), target + 5) << "past the stolen bytes: untouched";
  EXPECT_EQ(MoveThreadIp(target - 1, enable), target - 1);
  EXPECT_EQ(MoveThreadIp(target + 1, enable), target + 1) << "not an instruction start";
  EXPECT_EQ(MoveThreadIp(0x500000, enable), 0x500000u);
  // Disabling: a thread inside the trampoline, including its jump back, returns to the target.
  const IpMove disable{tramp, 14, target, dst, src, 4};
  EXPECT_EQ(MoveThreadIp(tramp + 6, disable), target + 2);
  // Here the end pair is used: a thread about to run the jump back goes straight to the address
  // that jump leads to.
  EXPECT_EQ(MoveThreadIp(tramp + 9, disable), target + 5);
  EXPECT_EQ(MoveThreadIp(tramp + 14, disable), tramp + 14);
  // Offset 8 is inside the copied mov ebp,esp, which spans 7 to 9, so no source address matches
  // it.
  EXPECT_EQ(MoveThreadIp(tramp + 8, disable), tramp + 8);
}

}  // namespace
