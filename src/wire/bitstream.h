#pragma once
// The bit stream that SA:MP's RakNet hands around, written for this plug-in.
//
// Wire rules: fields follow each other with no padding, each byte enters the
// stream most significant bit first, multi-byte values are little-endian, a
// float is its raw IEEE-754 bits, a bool is one bit. After an odd number of
// bits every following byte straddles two stream bytes.
//
// Objects of this class are handed to samp.dll, so in a 32-bit process the
// data members have the kit's layout exactly (checked at compile time in
// bitstream.cpp): bits used, bits allocated, read offset, data pointer, copy
// flag, then the 256-byte inline buffer. Do not add, remove or reorder members
// and do not add virtual functions.
//
// Every read checks what is left first: a read that wants more bits than
// remain returns false and leaves both the target and the read position as
// they were. Nothing here throws.
#include <cstddef>
#include <cstdint>

namespace RakNet {

class BitStream {
 public:
  static constexpr uint32_t kInlineBytes = 256;
  // Bit counts must fit the kit's signed 32-bit fields.
  static constexpr uint32_t kMaxBytes = 0x0FFFFFFFu;

  // Empty stream; the first 256 bytes go to the inline buffer.
  BitStream();
  // Empty stream with room for `initialBytes` reserved up front.
  explicit BitStream(uint32_t initialBytes);
  // A stream over `length` bytes, read position 0, all bits used.
  // copy = true: the stream works on its own copy.
  // copy = false: the stream reads and rewrites the caller's bytes in place;
  // it never grows, reallocates or frees them, so a write past their end fails.
  // A null pointer gives an empty stream.
  BitStream(const unsigned char* bytes, uint32_t length, bool copy);
  // Deep copy of the used bits and both positions.
  BitStream(const BitStream& other);
  BitStream& operator=(const BitStream&) = delete;
  ~BitStream();

  // ---- size and positions (in bits unless named bytes)
  uint32_t GetNumberOfBitsUsed() const { return static_cast<uint32_t>(bitsUsed_); }
  uint32_t GetNumberOfBytesUsed() const { return (GetNumberOfBitsUsed() + 7u) / 8u; }
  uint32_t GetNumberOfUnreadBits() const { return static_cast<uint32_t>(bitsUsed_ - readOffset_); }
  uint32_t GetNumberOfBitsAllocated() const { return static_cast<uint32_t>(bitsAllocated_); }
  uint32_t GetReadOffset() const { return static_cast<uint32_t>(readOffset_); }
  // Refused (false, nothing moves) past the used bits.
  bool SetReadOffset(uint32_t bits);
  void ResetReadPointer() { readOffset_ = 0; }
  // The write position is the end of the stream: writing at an earlier
  // position makes the stream end behind what was written.
  uint32_t GetWriteOffset() const { return GetNumberOfBitsUsed(); }
  // Refused past the allocated bits. The read position is pulled back when it
  // would lie past the new end.
  bool SetWriteOffset(uint32_t bits);
  void ResetWritePointer() { SetWriteOffset(0); }
  // Empties the stream (both positions 0); a stream over foreign bytes keeps
  // them and rewrites them from the start.
  void Reset();
  // Skips stop at the end: false when fewer bits were left than asked for.
  bool IgnoreBits(uint32_t bits);
  bool IgnoreBytes(uint32_t bytes);

  unsigned char* GetData() const { return data_; }
  // False for a stream over the caller's bytes.
  bool OwnsData() const { return copyData_; }

  // The width follows the argument type: a plain int literal is an int32_t
  // (32 bits), so spell narrower fields as uint8_t{...} or uint16_t{...}.

  // ---- writes: false only when a stream over foreign bytes is full or the
  // buffer cannot grow; nothing is written then.
  bool Write(bool value);  // one bit
  bool Write(uint8_t value);
  bool Write(int8_t value);
  bool Write(uint16_t value);
  bool Write(int16_t value);
  bool Write(uint32_t value);
  bool Write(int32_t value);
  // Raw bits, copied from the caller's object: a float passed by value would
  // go through an x87 register in a 32-bit build, which quiets a signalling NaN.
  bool Write(const float& value);
  bool Write(const char* bytes, uint32_t count);
  // Appends all used bits of another stream.
  bool Write(const BitStream& other);
  // A pointer on its own would silently become a one-bit bool.
  bool Write(const void*) = delete;
  bool Write0() { return Write(false); }
  bool Write1() { return Write(true); }
  // Appends `bits` bits from `bytes`. Whole bytes come first; of a trailing
  // partial byte the low bits are taken when rightAligned, else the high bits.
  bool WriteBits(const unsigned char* bytes, uint32_t bits, bool rightAligned = true);
  // SA:MP's compressed unsigned 32-bit encoding (the RPC payload length in
  // its packet framing): from the top byte down to byte 1 a zero byte is a
  // 1-bit; the first non-zero byte is a 0-bit followed by that byte and all
  // lower ones in memory order. Byte 0 alone: a 1-bit and its low nibble when
  // the high nibble is zero, else a 0-bit and the byte.
  bool WriteCompressed(uint32_t value);

  // ---- reads: false when the stream runs short; target and position unchanged.
  bool Read(bool& value);
  bool Read(uint8_t& value);
  bool Read(int8_t& value);
  bool Read(uint16_t& value);
  bool Read(int16_t& value);
  bool Read(uint32_t& value);
  bool Read(int32_t& value);
  bool Read(float& value);  // bit copy, NaN payloads kept
  bool Read(char* out, uint32_t count);
  // Reads `bits` bits into `out`; of a trailing partial byte the bits land in
  // the low bits of the last byte when rightAligned, else in its high bits
  // (the rest of that byte is cleared).
  bool ReadBits(unsigned char* out, uint32_t bits, bool rightAligned = true);
  bool ReadCompressed(uint32_t& value);

 private:
  friend struct BitStreamLayout;

  bool ReserveBits(uint32_t extraBits);
  void PutBits(uint8_t highAligned, uint32_t count);
  uint8_t GetBits(uint32_t position, uint32_t count) const;
  void ReleaseOwnedHeap();

  // The kit's layout, in this order.
  int bitsUsed_;
  int bitsAllocated_;
  int readOffset_;
  unsigned char* data_;
  bool copyData_;
  unsigned char inlineData_[kInlineBytes];
};

}  // namespace RakNet
