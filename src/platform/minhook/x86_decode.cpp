#include "platform/minhook/x86_decode.h"

#include <array>

namespace qv::platform {
namespace {

// Operand shape of an opcode, as flags.
enum : uint8_t {
  kNone = 0,
  kModRm = 1 << 0,
  kImm8 = 1 << 1,
  kImm16 = 1 << 2,
  kImmZ = 1 << 3,    // 32 bits, 16 with the operand-size prefix
  kFarPtr = 1 << 4,  // 32-bit offset (16 with 66) plus a 16-bit selector
  kMoffs = 1 << 5,   // a 32-bit absolute address
  kBad = 1 << 7,     // not decoded
};

constexpr std::array<uint8_t, 256> BuildOneByte() {
  std::array<uint8_t, 256> t{};
  // ALU blocks 00-3F: op r/m,r  op r,r/m  op al,ib  op eax,iz; 26/2E/36/3E are prefixes.
  for (int base = 0x00; base < 0x40; base += 8) {
    t[base + 0] = t[base + 1] = t[base + 2] = t[base + 3] = kModRm;
    t[base + 4] = kImm8;
    t[base + 5] = kImmZ;
    t[base + 6] = t[base + 7] = kNone;  // push/pop seg, daa/das/aaa/aas, prefixes handled earlier
  }
  // 40-5F inc/dec/push/pop reg, 60/61 pusha/popa
  t[0x62] = kModRm;  // bound (mod=11 is EVEX, refused in code)
  t[0x63] = kModRm;  // arpl
  t[0x68] = kImmZ;
  t[0x69] = kModRm | kImmZ;
  t[0x6A] = kImm8;
  t[0x6B] = kModRm | kImm8;
  for (int i = 0x70; i <= 0x7F; ++i) t[i] = kImm8;  // Jcc rel8
  t[0x80] = kModRm | kImm8;
  t[0x81] = kModRm | kImmZ;
  t[0x82] = kModRm | kImm8;
  t[0x83] = kModRm | kImm8;
  for (int i = 0x84; i <= 0x8F; ++i) t[i] = kModRm;
  t[0x9A] = kFarPtr;
  t[0xA0] = t[0xA1] = t[0xA2] = t[0xA3] = kMoffs;
  t[0xA8] = kImm8;
  t[0xA9] = kImmZ;
  for (int i = 0xB0; i <= 0xB7; ++i) t[i] = kImm8;
  for (int i = 0xB8; i <= 0xBF; ++i) t[i] = kImmZ;
  t[0xC0] = t[0xC1] = kModRm | kImm8;
  t[0xC2] = kImm16;
  t[0xC4] = t[0xC5] = kModRm;  // les/lds (mod=11 is VEX, refused in code)
  t[0xC6] = kModRm | kImm8;
  t[0xC7] = kModRm | kImmZ;
  t[0xC8] = kImm16 | kImm8;  // enter
  t[0xCA] = kImm16;
  t[0xCD] = kImm8;
  t[0xD0] = t[0xD1] = t[0xD2] = t[0xD3] = kModRm;
  t[0xD4] = t[0xD5] = kImm8;
  t[0xD6] = kBad;  // undocumented
  for (int i = 0xD8; i <= 0xDF; ++i) t[i] = kModRm;  // x87
  for (int i = 0xE0; i <= 0xE7; ++i) t[i] = kImm8;   // loop/jecxz rel8, in/out imm8
  t[0xE8] = t[0xE9] = kImmZ;
  t[0xEA] = kFarPtr;
  t[0xEB] = kImm8;
  t[0xF6] = t[0xF7] = kModRm;  // immediate only for /0 and /1, added in code
  t[0xFE] = t[0xFF] = kModRm;
  return t;
}

constexpr std::array<uint8_t, 256> BuildTwoByte() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kModRm;  // most of the map is op r,r/m
  const uint8_t plain[] = {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0E, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
                           0x37, 0x77, 0xA0, 0xA1, 0xA2, 0xA8, 0xA9, 0xAA};
  for (uint8_t op : plain) t[op] = kNone;
  for (int i = 0xC8; i <= 0xCF; ++i) t[i] = kNone;  // bswap
  for (int i = 0x80; i <= 0x8F; ++i) t[i] = kImmZ;  // Jcc rel32
  const uint8_t withImm8[] = {0x70, 0x71, 0x72, 0x73, 0xA4, 0xAC, 0xBA, 0xC2, 0xC4, 0xC5, 0xC6};
  for (uint8_t op : withImm8) t[op] = kModRm | kImm8;
  t[0x3A] = kModRm | kImm8;  // three-byte map 0F 3A: third byte, ModRM, imm8 (handled in code)
  const uint8_t unknown[] = {0x04, 0x0A, 0x0C, 0x0F, 0x24, 0x25, 0x26, 0x27, 0x36, 0x39, 0x3B,
                             0x3C, 0x3D, 0x3E, 0x3F, 0x7A, 0x7B, 0xA6, 0xA7};
  for (uint8_t op : unknown) t[op] = kBad;
  return t;
}

constexpr auto kOneByte = BuildOneByte();
constexpr auto kTwoByte = BuildTwoByte();

bool IsPrefix(uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

// Bytes taken by the ModRM byte itself, an optional SIB and the displacement
// (32-bit addressing). Returns 0 when the bytes end too soon.
size_t ModRmLength(const uint8_t* p, size_t avail) {
  if (avail < 1) return 0;
  const uint8_t modrm = p[0];
  const uint8_t mod = modrm >> 6;
  const uint8_t rm = modrm & 7;
  size_t len = 1;
  if (mod == 3) return len;
  if (rm == 4) {
    if (avail < 2) return 0;
    const uint8_t base = p[1] & 7;
    len += 1;
    if (mod == 0 && base == 5) len += 4;
  } else if (mod == 0 && rm == 5) {
    len += 4;
  }
  if (mod == 1) len += 1;
  if (mod == 2) len += 4;
  return len <= avail ? len : 0;
}

int32_t ReadLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

DecodeError DecodeX86(const uint8_t* code, size_t avail, Instruction* out) {
  Instruction insn;
  if (avail > 15) avail = 15;
  size_t pos = 0;
  bool opsize16 = false;
  while (pos < avail && IsPrefix(code[pos])) {
    if (code[pos] == 0x67) return DecodeError::kUnsupportedPrefix;
    if (code[pos] == 0x66) opsize16 = true;
    ++pos;
  }
  if (pos >= avail) return pos >= 15 ? DecodeError::kTooLong : DecodeError::kTruncated;
  insn.prefixCount = static_cast<uint8_t>(pos);

  uint8_t flags;
  uint8_t op = code[pos++];
  if (op == 0x0F) {
    if (pos >= avail) return DecodeError::kTruncated;
    op = code[pos++];
    insn.twoByte = true;
    flags = kTwoByte[op];
    if (op == 0x38 || op == 0x3A) {  // three-byte maps: the third byte selects, then ModRM
      if (pos >= avail) return DecodeError::kTruncated;
      ++pos;
    }
  } else {
    flags = kOneByte[op];
  }
  insn.opcode = op;
  if (flags & kBad) return DecodeError::kUnknownOpcode;

  if (flags & kModRm) {
    if (pos >= avail) return DecodeError::kTruncated;
    const uint8_t modrm = code[pos];
    const uint8_t mod = modrm >> 6;
    const uint8_t reg = (modrm >> 3) & 7;
    if (!insn.twoByte) {
      // In 32-bit code these encodings with a register operand are VEX/EVEX/XOP.
      if ((op == 0x62 || op == 0xC4 || op == 0xC5) && mod == 3) return DecodeError::kUnsupportedForm;
      if (op == 0x8F && reg != 0) return DecodeError::kUnsupportedForm;
      if ((op == 0xC6 || op == 0xC7) && reg != 0) return DecodeError::kUnsupportedForm;  // xabort/xbegin
      if ((op == 0xF6 || op == 0xF7) && reg < 2) flags |= (op == 0xF6) ? kImm8 : kImmZ;
      if (op == 0xFF) {
        if (reg == 7) return DecodeError::kUnknownOpcode;
        if (reg == 4 || reg == 5) insn.kind = InsnKind::kJmpIndirect;
      }
      if (op == 0xFE && reg > 1) return DecodeError::kUnknownOpcode;
    }
    const size_t m = ModRmLength(code + pos, avail - pos);
    if (m == 0) return DecodeError::kTruncated;
    pos += m;
  }

  // Relative branches: record where the displacement sits.
  const bool branchZ = (!insn.twoByte && (op == 0xE8 || op == 0xE9)) || (insn.twoByte && op >= 0x80 && op <= 0x8F);
  if (branchZ && opsize16) return DecodeError::kUnsupportedForm;  // rel16 truncates EIP

  size_t imm = 0;
  if (flags & kImm8) imm += 1;
  if (flags & kImm16) imm += 2;
  if (flags & kImmZ) imm += opsize16 ? 2 : 4;
  if (flags & kFarPtr) imm += (opsize16 ? 2 : 4) + 2;
  if (flags & kMoffs) imm += 4;
  if (pos + imm > avail) return (pos + imm > 15) ? DecodeError::kTooLong : DecodeError::kTruncated;

  if (!insn.twoByte) {
    if (op >= 0x70 && op <= 0x7F) insn.kind = InsnKind::kJccRel8;
    else if (op >= 0xE0 && op <= 0xE3) insn.kind = InsnKind::kLoopRel8;
    else if (op == 0xEB) insn.kind = InsnKind::kJmpRel8;
    else if (op == 0xE9) insn.kind = InsnKind::kJmpRel32;
    else if (op == 0xE8) insn.kind = InsnKind::kCallRel32;
    else if (op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCF) insn.kind = InsnKind::kRet;
    else if (op == 0xEA) insn.kind = InsnKind::kJmpIndirect;
  } else if (op >= 0x80 && op <= 0x8F) {
    insn.kind = InsnKind::kJccRel32;
  }
  if (insn.IsRelative()) {
    insn.relOffset = static_cast<uint8_t>(pos);
    insn.rel = (imm == 1) ? static_cast<int8_t>(code[pos]) : ReadLe32(code + pos);
  }
  pos += imm;
  insn.length = static_cast<uint8_t>(pos);
  *out = insn;
  return DecodeError::kNone;
}

const char* DecodeErrorName(DecodeError e) {
  switch (e) {
    case DecodeError::kNone: return "none";
    case DecodeError::kTruncated: return "truncated";
    case DecodeError::kUnknownOpcode: return "unknown opcode";
    case DecodeError::kUnsupportedPrefix: return "unsupported prefix";
    case DecodeError::kUnsupportedForm: return "unsupported form";
    case DecodeError::kTooLong: return "too long";
  }
  return "?";
}

}  // namespace qv::platform
