#pragma once
// The chat client's local pipe and the worker's clock, behind interfaces so
// the worker's passes can be driven by a test.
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

class PresenceClock {
 public:
  virtual ~PresenceClock() = default;
  virtual void Sleep(uint32_t ms) = 0;
  virtual int64_t Now() = 0;  // seconds since 1970
  virtual uint32_t TickCount() = 0;
  virtual uint32_t ProcessId() = 0;
};

// `nameFormat` takes the pipe index as %d; the chat client's own when empty.
std::unique_ptr<PresencePipe> MakePlatformPresencePipe(const std::string& nameFormat = {});
PresenceClock& PlatformPresenceClock();

}  // namespace qv::core
