#pragma once
// The chat client's local pipe, behind an interface so the worker's passes
// can be driven by a test.
#include <cstdint>
#include <memory>
#include <string>

namespace qv::core {

class PresencePipe {
 public:
  virtual ~PresencePipe() = default;
  // Opens client pipe number `index` (0..9); false when nobody listens there.
  virtual bool Open(int index) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // One write call; true only when every byte went out.
  virtual bool Write(const uint8_t* data, uint32_t size) = 0;
  // Bytes waiting to be read, without consuming them.
  virtual bool Peek(uint32_t& available) = 0;
  virtual bool Read(uint8_t* buffer, uint32_t size, uint32_t& got) = 0;
};

// `nameFormat` takes the pipe index as %d; the chat client's own when empty.
std::unique_ptr<PresencePipe> MakePlatformPresencePipe(const std::string& nameFormat = {});

}  // namespace qv::core
