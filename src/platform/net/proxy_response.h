#pragma once
// The origin's answer to an absolute-form request, on its way back: its head
// is rewritten so the client asks nothing more on this connection (the
// checkpoint judged one target for it). Pure.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform::net {

enum class ResponseHeadStep : uint8_t {
  kIncomplete,  // more bytes needed
  kRewritten,   // `out` holds the head to send; `used` bytes of the input consumed
  kPassOn,      // a 101: the rest is the new protocol's, sent unchanged
  kBad,         // no HTTP/1.x status line, or a head over the limit
};

// Reads one response head from the start of `arrived`. An interim 1xx other
// than 101 is rewritten as is and the caller reads the next head after it.
ResponseHeadStep RewriteResponseHead(std::string_view arrived, std::string* out, size_t* used, bool* interim);

}  // namespace qv::platform::net
