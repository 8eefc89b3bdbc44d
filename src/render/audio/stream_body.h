#pragma once
// A live station's response as our own HTTP client opened and checked it,
// read as it arrives: the media stack decodes these bytes and requests
// nothing itself.
#include <cstdint>
#include <string>

namespace qv::render {

class StreamBody {
 public:
  virtual ~StreamBody() = default;
  // Up to `size` bytes; *got is 0 at the end of the body. False on a failed
  // or cancelled read.
  virtual bool Read(uint8_t* out, uint32_t size, uint32_t* got) = 0;
  // The length the response announced; -1 when it announced none (a live stream).
  virtual int64_t Length() const = 0;
  // The response's Content-Type, empty when none: the decoder's hint.
  virtual const std::string& ContentType() const = 0;
  // The URL that answered: the decoder's other hint (its extension).
  virtual const std::string& Url() const = 0;
};

}  // namespace qv::render
