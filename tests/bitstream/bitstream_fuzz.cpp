// Arbitrary bytes through every read kind, ReadString8 and ReadFiniteFloat: reads never run
// past the end, a failed read moves nothing, and what was read re-encodes to
// the same bits (the same value for the compressed and text fields).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/fuzz_exact_block.h"
#include "support/fuzz_oracle.h"
#include "wire/protocol.h"
#include "wire/bitstream.h"

namespace {

using RakNet::BitStream;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

enum Kind : uint8_t { kBool, kU8, kI8, kU16, kI16, kU32, kI32, kF32, kBytes, kBits, kCompressed, kString, kFinite, kSkip, kKinds };

struct Record {
  Kind kind;
  uint32_t bits;       // raw bits taken from the input (exact kinds)
  uint32_t inStart;    // where they started in the input
  uint32_t outStart;   // where their re-encoding starts in the output
  uint32_t value;      // compressed value
  std::string text;    // repaired text
};

// The widest exact field: 15 bytes.
constexpr uint32_t kMaxExactBits = 15 * 8;
using ExactBits = std::array<uint8_t, kMaxExactBits / 8 + 1>;

// The target's longest input (its MAX_LEN).
constexpr size_t kMaxInput = 1492;

// Copies `bits` bits at `start` of a stream into a left-aligned buffer.
QV_FUZZ_ORACLE ExactBits BitsAt(BitStream& s, uint32_t start, uint32_t bits) {
  Check(bits <= kMaxExactBits);
  ExactBits out{};
  const uint32_t saved = s.GetReadOffset();
  Check(s.SetReadOffset(start));
  Check(s.ReadBits(out.data(), bits, false));
  s.SetReadOffset(saved);
  return out;
}

// Reads one field of `kind` and appends its re-encoding; false when the read failed.
bool ReadAndReencode(BitStream& in, BitStream& out, Kind kind, uint8_t op, Record& r) {
  switch (kind) {
    case kBool: { bool v = true; if (!in.Read(v)) return false; out.Write(v); return true; }
    case kU8: { uint8_t v = 0; if (!in.Read(v)) return false; out.Write(v); return true; }
    case kI8: { int8_t v = 0; if (!in.Read(v)) return false; out.Write(v); return true; }
    case kU16: { uint16_t v = 0; if (!in.Read(v)) return false; out.Write(v); return true; }
    case kI16: { int16_t v = 0; if (!in.Read(v)) return false; out.Write(v); return true; }
    case kU32: { uint32_t v = 0; if (!in.Read(v)) return false; out.Write(v); return true; }
    case kI32: { int32_t v = 0; if (!in.Read(v)) return false; out.Write(v); return true; }
    case kF32: { float v = 0; if (!in.Read(v)) return false; out.Write(v); return true; }
    case kBytes: {
      char buf[16];
      const uint32_t n = op >> 4;
      if (!in.Read(buf, n)) return false;
      out.Write(buf, n);
      return true;
    }
    case kBits: {
      uint8_t buf[4];
      const uint32_t n = op >> 3;  // up to 31 bits
      const bool right = (op & 4) != 0;
      if (!in.ReadBits(buf, n, right)) return false;
      out.WriteBits(buf, n, right);
      return true;
    }
    case kCompressed: {
      if (!in.ReadCompressed(r.value)) return false;
      out.WriteCompressed(r.value);
      return true;
    }
    case kString: {
      if (!qv::network::ReadString8(&in, r.text, static_cast<uint8_t>(op | 0x0F))) return false;
      Check(qv::network::LooksLikeUtf8(r.text));
      // A repaired text may outgrow the field; then it is not re-encoded.
      if (!qv::network::WriteString8(&out, r.text)) r.kind = kSkip;
      return true;
    }
    case kFinite: {
      float v = 0;
      if (!qv::network::ReadFiniteFloat(&in, v)) return false;
      Check(v == v && v - v == 0.0f);  // finite
      out.Write(v);
      return true;
    }
    default: {
      const uint32_t before = in.GetReadOffset();
      const bool whole = in.IgnoreBits(op >> 4);
      Check(in.GetReadOffset() <= in.GetNumberOfBitsUsed());
      Check(whole == (before + (op >> 4) <= in.GetNumberOfBitsUsed()));
      r.kind = kSkip;
      return true;
    }
  }
}


// Kept across inputs: its room is allocated once, not per input.
std::vector<Record> records;

// Reads the re-encoding back: each exact field gives the same bits as the
// input did, each compressed or text field the same value.
QV_FUZZ_ORACLE void CheckReencoding(BitStream& in, BitStream& out) {
  for (const Record& r : records) {
    if (r.kind == kSkip) continue;
    Check(out.SetReadOffset(r.outStart));
    if (r.kind == kCompressed) {
      uint32_t v = ~r.value;
      Check(out.ReadCompressed(v) && v == r.value);
    } else if (r.kind == kString) {
      static std::string text;
      Check(qv::network::ReadString8(&out, text, 255) && text == r.text);
    } else {
      Check(BitsAt(in, r.inStart, r.bits) == BitsAt(out, r.outStart, r.bits));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;  // one datagram at most
  // First byte: how many of the following bytes are the operation script.
  const size_t scriptLength = data[0] < size - 1 ? data[0] : size - 1;
  const uint8_t* script = data + 1;
  const uint8_t* payload = script + scriptLength;
  const uint32_t payloadLength = static_cast<uint32_t>(size - 1 - scriptLength);

  // Half the time the stream works on a foreign copy of the bytes in place,
  // held in a block of exactly their size.
  static qv::test::ExactBlock foreignBlock(kMaxInput);
  uint8_t* const foreign = const_cast<uint8_t*>(foreignBlock.Hold(payload, payloadLength));
  const bool inPlace = scriptLength > 0 && (script[0] & 1);
  BitStream in(inPlace ? foreign : payload, payloadLength, !inPlace);
  Check(in.GetNumberOfBytesUsed() == payloadLength);
  BitStream out;

  for (size_t i = 0; i < scriptLength; ++i) {
    const uint8_t op = script[i];
    Record r{static_cast<Kind>(op % kKinds), 0, in.GetReadOffset(), out.GetNumberOfBitsUsed(), 0, {}};
    if (!ReadAndReencode(in, out, r.kind, op, r)) {
      Check(in.GetReadOffset() == r.inStart);
      continue;
    }
    Check(in.GetReadOffset() <= in.GetNumberOfBitsUsed());
    r.bits = in.GetReadOffset() - r.inStart;
    records.push_back(std::move(r));
  }

  CheckReencoding(in, out);
  if (inPlace && payloadLength != 0) Check(in.GetData() == foreign);
  // The texts go with the input that made them: an input that leaves more
  // allocations than it freed is run again under the leak check.
  records.clear();
  return 0;
}
