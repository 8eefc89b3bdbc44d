/*
 * A message buffer addressed by bits: writes append at the used-bit count, reads advance an offset
 * of their own, and both may begin in the middle of a byte. Within a byte the high bit comes
 * first, and numbers of several bytes go low byte first. Writes reserve room before they store
 * anything, and a failed typed read leaves the read offset where it was. Small contents sit in an
 * inline buffer and larger ones in heap memory the stream owns, while a stream over borrowed bytes
 * neither grows nor frees them.
 */
#include "wire/bitstream.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace RakNet {

// samp.dll reads these fields by offset.
struct BitStreamLayout {
#if UINTPTR_MAX == 0xFFFFFFFFu
  static_assert(sizeof(int) == 4 && sizeof(void*) == 4);
  static_assert(offsetof(BitStream, bitsUsed_) == 0);
  static_assert(offsetof(BitStream, bitsAllocated_) == 4);
  static_assert(offsetof(BitStream, readOffset_) == 8);
  static_assert(offsetof(BitStream, data_) == 12);
  static_assert(offsetof(BitStream, copyData_) == 16);
  static_assert(offsetof(BitStream, inlineData_) == 17);
  static_assert(sizeof(BitStream) == 276);
#endif
  // Bit counts are kept as int, so the largest byte size times 8 has to fit one.
  static_assert(BitStream::kMaxBytes <= static_cast<uint32_t>(INT_MAX) / 8u);
};

namespace {

constexpr int kInlineBits = static_cast<int>(BitStream::kInlineBytes * 8u);

// The high `count` bits of a byte.
constexpr uint8_t HighMask(uint32_t count) { return static_cast<uint8_t>(0xFFu << (8u - count)); }

// Must stay in step with WriteCompressed, which reserves this many bits. For 256 the two zero top
// bytes take a flag each, a third flag ends the run and two bytes follow: 2 + 1 + 16 = 19.
constexpr uint32_t CompressedBitCount(uint32_t value) {
  for (uint32_t top = 3; top >= 1; --top) {
    if (((value >> (top * 8u)) & 0xFFu) != 0) return (3u - top) + 1u + (top + 1u) * 8u;
  }
  // Three flags for the zero upper bytes, then a flag with 4 bits for values under 16, or a flag
  // with 8 bits for the others.
  return 3u + ((value & 0xF0u) == 0 ? 5u : 9u);
}
static_assert(CompressedBitCount(0) == 8 && CompressedBitCount(16) == 12 && CompressedBitCount(256) == 19);

}  // namespace

BitStream::BitStream()
    : bitsUsed_(0), bitsAllocated_(kInlineBits), readOffset_(0), data_(inlineData_), copyData_(true), inlineData_{} {}

BitStream::BitStream(uint32_t initialBytes) : BitStream() {
  // Sizes that fit inline or exceed the limit are ignored, leaving a normal empty stream that
  // grows on demand.
  if (initialBytes > kInlineBytes && initialBytes <= kMaxBytes) ReserveBits(initialBytes * 8u);
}

// A stream over someone else's bytes never uses its inline buffer (it is not
// grown), so only the other cases pay for clearing it: one is built for every
// message received.
BitStream::BitStream(const unsigned char* bytes, uint32_t length, bool copy)
    : bitsUsed_(0), bitsAllocated_(kInlineBits), readOffset_(0), data_(inlineData_), copyData_(true) {
  // Null, empty or oversized input gives an empty stream that owns its buffer, even when no copy
  // was asked for.
  const bool valid = bytes != nullptr && length != 0 && length <= kMaxBytes;
  if (!copy && valid) {
    // The bytes are borrowed and must outlive the stream. If the write offset is moved back, later
    // writes change them in place.
    data_ = const_cast<unsigned char*>(bytes);
    copyData_ = false;
    bitsAllocated_ = static_cast<int>(length * 8u);
    bitsUsed_ = bitsAllocated_;
    return;
  }
  // A copy that fits inline: only the bytes past it need clearing.
  const uint32_t kept = valid && length <= kInlineBytes ? length : 0;
  if (kept != 0) std::memcpy(inlineData_, bytes, kept);
  std::memset(inlineData_ + kept, 0, kInlineBytes - kept);
  if (!valid) return;
  // A valid length that did not fit inline. If the heap block cannot be had, the stream stays
  // empty.
  if (kept == 0) {
    if (!ReserveBits(length * 8u)) return;
    std::memcpy(data_, bytes, length);
  }
  bitsUsed_ = static_cast<int>(length * 8u);
}

BitStream::BitStream(const BitStream& other) : BitStream() {
  const uint32_t bytes = other.GetNumberOfBytesUsed();
  // The copy owns its bytes even when the source only borrowed them. A failed allocation leaves it
  // empty, with both offsets at 0.
  if (bytes == 0 || !ReserveBits(bytes * 8u)) return;
  std::memcpy(data_, other.data_, bytes);
  bitsUsed_ = other.bitsUsed_;
  readOffset_ = other.readOffset_;
}

BitStream::~BitStream() { ReleaseOwnedHeap(); }

void BitStream::ReleaseOwnedHeap() {
  // Only a heap block is freed, not inline or borrowed bytes. data_ still points at the freed
  // block afterwards, so this suits the end of the stream's life.
  if (copyData_ && data_ != inlineData_) std::free(data_);
}

// On failure the buffer, its contents and both offsets are unchanged, so callers can just return
// false.
bool BitStream::ReserveBits(uint32_t extraBits) {
  // Summed in 64 bits, so a huge request cannot wrap round and seem to fit.
  const uint64_t need = static_cast<uint64_t>(static_cast<uint32_t>(bitsUsed_)) + extraBits;
  if (need <= static_cast<uint64_t>(static_cast<uint32_t>(bitsAllocated_))) return true;
  // Someone else's buffer is never grown.
  if (!copyData_) return false;
  const uint64_t needBytes = (need + 7u) / 8u;
  if (needBytes > kMaxBytes) return false;
  // Doubling keeps a run of small appends from reallocating at each step. A larger single need
  // takes precedence, and the limit caps the result.
  uint64_t newBytes = static_cast<uint64_t>(static_cast<uint32_t>(bitsAllocated_)) / 8u * 2u;
  if (newBytes < needBytes) newBytes = needBytes;
  if (newBytes > kMaxBytes) newBytes = kMaxBytes;
  const size_t oldBytes = static_cast<uint32_t>(bitsAllocated_) / 8u;
  unsigned char* grown = nullptr;
  // The inline buffer is part of the object and cannot go to realloc, so the first growth copies
  // it into a new block.
  if (data_ == inlineData_) {
    grown = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(newBytes)));
    if (grown == nullptr) return false;
    std::memcpy(grown, inlineData_, oldBytes);
  } else {
    grown = static_cast<unsigned char*>(std::realloc(data_, static_cast<size_t>(newBytes)));
    // A failed realloc leaves the old block valid, and data_ still points to it.
    if (grown == nullptr) return false;
  }
  // Bytes past the end are never left undefined: they could be sent after a
  // forward SetWriteOffset.
  std::memset(grown + oldBytes, 0, static_cast<size_t>(newBytes) - oldBytes);
  data_ = grown;
  bitsAllocated_ = static_cast<int>(newBytes * 8u);
  return true;
}

bool BitStream::SetReadOffset(uint32_t bits) {
  if (bits > GetNumberOfBitsUsed()) return false;
  readOffset_ = static_cast<int>(bits);
  return true;
}

bool BitStream::SetWriteOffset(uint32_t bits) {
  // The end may move forward over bits not yet written, but only within the memory already
  // allocated.
  if (bits > GetNumberOfBitsAllocated()) return false;
  bitsUsed_ = static_cast<int>(bits);
  // Keeps the read position from lying past the new end.
  if (readOffset_ > bitsUsed_) readOffset_ = bitsUsed_;
  return true;
}

// The buffer is kept for reuse, whatever its size, and its old bytes are not cleared.
void BitStream::Reset() {
  bitsUsed_ = 0;
  readOffset_ = 0;
}

bool BitStream::IgnoreBits(uint32_t bits) {
  const uint32_t left = GetNumberOfUnreadBits();
  if (bits > left) {
    // Skipping too far moves to the end, so reads after a failed skip fail too instead of going on
    // from the old place.
    readOffset_ = bitsUsed_;
    return false;
  }
  readOffset_ += static_cast<int>(bits);
  return true;
}

bool BitStream::IgnoreBytes(uint32_t bytes) {
  // The product with 8 could wrap to a small number. The largest value exceeds what can be unread,
  // so the skip fails and moves to the end.
  if (bytes > kMaxBytes) return IgnoreBits(UINT32_MAX);
  return IgnoreBits(bytes * 8u);
}

// ---- bit primitives

// Writes the high `count` (1..8) bits of `highAligned` at the write position;
// neighbouring bits of the stream bytes are kept. Room must be reserved.
void BitStream::PutBits(uint8_t highAligned, uint32_t count) {
  const uint32_t pos = static_cast<uint32_t>(bitsUsed_);
  const uint32_t index = pos >> 3;
  const uint32_t shift = pos & 7u;
  const uint8_t mask = HighMask(count);
  const uint8_t value = highAligned & mask;
  // Writing the bits 101 at position 6 has shift 6: this line puts 10 into the last two bits of
  // the byte, and the spill below puts the remaining 1 at the top of the next.
  data_[index] = static_cast<uint8_t>((data_[index] & ~(mask >> shift)) | (value >> shift));
  if (shift + count > 8u) {
    const uint8_t spillMask = static_cast<uint8_t>(mask << (8u - shift));
    data_[index + 1] = static_cast<uint8_t>((data_[index + 1] & ~spillMask) | static_cast<uint8_t>(value << (8u - shift)));
  }
  bitsUsed_ += static_cast<int>(count);
}

// The `count` (1..8) bits at `position`, high-aligned. The caller checked
// that they lie within the used bits.
uint8_t BitStream::GetBits(uint32_t position, uint32_t count) const {
  const uint32_t index = position >> 3;
  const uint32_t shift = position & 7u;
  uint8_t value = static_cast<uint8_t>(data_[index] << shift);
  // The next byte is touched only when the bits reach into it, since it may lie past the buffer.
  if (shift + count > 8u) value = static_cast<uint8_t>(value | (data_[index + 1] >> (8u - shift)));
  return static_cast<uint8_t>(value & HighMask(count));
}

bool BitStream::WriteBits(const unsigned char* bytes, uint32_t bits, bool rightAligned) {
  if (bits == 0) return true;
  // Room for the whole run is reserved up front, so a write is stored completely or not at all.
  if (bytes == nullptr || !ReserveBits(bits)) return false;
  const uint32_t whole = bits / 8u;
  const uint32_t tail = bits % 8u;
  if ((bitsUsed_ & 7) == 0) {
    std::memcpy(data_ + (bitsUsed_ >> 3), bytes, whole);
    bitsUsed_ += static_cast<int>(whole * 8u);
  } else if (whole != 0) {
    // Each byte straddles two stream bytes; the bits around the run are kept.
    const uint32_t shift = static_cast<uint32_t>(bitsUsed_) & 7u;
    unsigned char* dst = data_ + (bitsUsed_ >> 3);
    // Starts with the bits already written in the first byte; after that, carry holds the low bits
    // of the previous source byte, moved to the top.
    uint8_t carry = static_cast<uint8_t>(dst[0] & HighMask(shift));
    for (uint32_t i = 0; i < whole; ++i) {
      dst[i] = static_cast<uint8_t>(carry | (bytes[i] >> shift));
      carry = static_cast<uint8_t>(bytes[i] << (8u - shift));
    }
    // Stays within the reserved room: with a shift above 0 the run ends inside this byte, whose
    // remaining low bits are kept.
    dst[whole] = static_cast<uint8_t>(carry | (dst[whole] & (0xFFu >> shift)));
    bitsUsed_ += static_cast<int>(whole * 8u);
  }
  if (tail != 0) {
    const uint8_t last = bytes[whole];
    // PutBits takes high-aligned bits, so a right-aligned tail moves up first: the 3-bit value 5
    // (0x05) becomes 0xA0.
    PutBits(rightAligned ? static_cast<uint8_t>(last << (8u - tail)) : last, tail);
  }
  return true;
}

bool BitStream::ReadBits(unsigned char* out, uint32_t bits, bool rightAligned) {
  if (bits == 0) return true;
  // Checked before anything is copied, so a failed read changes neither the output nor the offset.
  if (out == nullptr || bits > GetNumberOfUnreadBits()) return false;
  const uint32_t whole = bits / 8u;
  const uint32_t tail = bits % 8u;
  uint32_t pos = static_cast<uint32_t>(readOffset_);
  if ((pos & 7u) == 0) {
    std::memcpy(out, data_ + (pos >> 3), whole);
    pos += whole * 8u;
  } else if (whole != 0) {
    const uint32_t shift = pos & 7u;
    const unsigned char* src = data_ + (pos >> 3);
    // src[i + 1] stays within the used bits, because at a shift above 0 the last byte read ends
    // inside it.
    for (uint32_t i = 0; i < whole; ++i) out[i] = static_cast<uint8_t>((src[i] << shift) | (src[i + 1] >> (8u - shift)));
    pos += whole * 8u;
  }
  if (tail != 0) {
    const uint8_t last = GetBits(pos, tail);
    // The bits of the last output byte outside the tail come out as 0. Right-aligned, the three
    // bits 101 give 5; otherwise they give 0xA0.
    out[whole] = rightAligned ? static_cast<uint8_t>(last >> (8u - tail)) : last;
    pos += tail;
  }
  readOffset_ = static_cast<int>(pos);
  return true;
}

// ---- typed writes

bool BitStream::Write(bool value) {
  if (!ReserveBits(1)) return false;
  PutBits(value ? 0x80u : 0u, 1);
  return true;
}

bool BitStream::Write(uint8_t value) { return WriteBits(&value, 8); }
bool BitStream::Write(int8_t value) { return Write(static_cast<uint8_t>(value)); }

bool BitStream::Write(uint16_t value) {
  // Split by shifts, so the order on the wire is low byte first whatever the host's byte order.
  const unsigned char bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return WriteBits(bytes, 16);
}
bool BitStream::Write(int16_t value) { return Write(static_cast<uint16_t>(value)); }

bool BitStream::Write(uint32_t value) {
  const unsigned char bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return WriteBits(bytes, 32);
}
bool BitStream::Write(int32_t value) { return Write(static_cast<uint32_t>(value)); }

bool BitStream::Write(const float& value) {
  uint32_t raw;
  std::memcpy(&raw, &value, sizeof raw);
  return Write(raw);
}

bool BitStream::Write(const char* bytes, uint32_t count) {
  // Checked before the multiplication, which could otherwise wrap to a small bit count.
  if (count > kMaxBytes) return false;
  return WriteBits(reinterpret_cast<const unsigned char*>(bytes), count * 8u);
}

bool BitStream::Write(const BitStream& other) {
  if (&other == this) {
    // Appending to itself: take a snapshot first, growth may move the buffer.
    const BitStream copy(other);
    return WriteBits(copy.data_, copy.GetNumberOfBitsUsed(), false);
  }
  // Takes the other stream's used bits from its start, whatever its read offset.
  return WriteBits(other.data_, other.GetNumberOfBitsUsed(), false);
}

bool BitStream::WriteCompressed(uint32_t value) {
  const unsigned char bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  // Reserving the exact size once keeps a failed write whole.
  if (!ReserveBits(CompressedBitCount(value))) return false;
  // A 1 flag stands for a zero byte, from the top down; the first non-zero byte gets a 0 flag and
  // is sent with those below it. 0x1234 goes out as 1, 1, 0, then 0x34 and 0x12, 19 bits in all.
  for (uint32_t top = 3; top >= 1; --top) {
    if (bytes[top] == 0) {
      PutBits(0x80, 1);
      continue;
    }
    PutBits(0, 1);
    return WriteBits(bytes, (top + 1u) * 8u);
  }
  // Only the lowest byte is left. The value 5 is sent as three 1 flags, a fourth for the short
  // form and then 0101, 8 bits in all.
  if ((bytes[0] & 0xF0u) == 0) {
    PutBits(0x80, 1);
    PutBits(static_cast<uint8_t>(bytes[0] << 4), 4);
  } else {
    PutBits(0, 1);
    PutBits(bytes[0], 8);
  }
  return true;
}

// ---- typed reads

bool BitStream::Read(bool& value) {
  if (GetNumberOfUnreadBits() < 1u) return false;
  value = GetBits(static_cast<uint32_t>(readOffset_), 1) != 0;
  ++readOffset_;
  return true;
}

bool BitStream::Read(uint8_t& value) { return ReadBits(&value, 8); }

bool BitStream::Read(int8_t& value) {
  uint8_t raw;
  if (!Read(raw)) return false;
  value = static_cast<int8_t>(raw);
  return true;
}

bool BitStream::Read(uint16_t& value) {
  unsigned char bytes[2];
  if (!ReadBits(bytes, 16)) return false;
  value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

bool BitStream::Read(int16_t& value) {
  uint16_t raw;
  if (!Read(raw)) return false;
  value = static_cast<int16_t>(raw);
  return true;
}

bool BitStream::Read(uint32_t& value) {
  unsigned char bytes[4];
  if (!ReadBits(bytes, 32)) return false;
  value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
          (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

bool BitStream::Read(int32_t& value) {
  uint32_t raw;
  if (!Read(raw)) return false;
  value = static_cast<int32_t>(raw);
  return true;
}

bool BitStream::Read(float& value) {
  uint32_t raw;
  if (!Read(raw)) return false;
  // Bit copy: going through an x87 register could quiet a signalling NaN.
  std::memcpy(&value, &raw, sizeof value);
  return true;
}

bool BitStream::Read(char* out, uint32_t count) {
  if (count > kMaxBytes) return false;
  return ReadBits(reinterpret_cast<unsigned char*>(out), count * 8u);
}

bool BitStream::ReadCompressed(uint32_t& value) {
  // The flags are read one at a time and move the offset, so a message cut short has to be wound
  // back to here. The caller's value is then untouched as well.
  const int start = readOffset_;
  unsigned char bytes[4] = {0, 0, 0, 0};
  for (uint32_t top = 3; top >= 1; --top) {
    bool zero;
    if (!Read(zero)) {
      readOffset_ = start;
      return false;
    }
    // The byte is known to be zero and the array already holds 0 for it.
    if (zero) continue;
    if (!ReadBits(bytes, (top + 1u) * 8u)) {
      readOffset_ = start;
      return false;
    }
    value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
            (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
  }
  bool nibble;
  // The flag picks the width of the lowest byte: 4 bits if set, 8 if not.
  if (!Read(nibble) || !ReadBits(bytes, nibble ? 4u : 8u)) {
    readOffset_ = start;
    return false;
  }
  value = bytes[0];
  return true;
}

}  // namespace RakNet
