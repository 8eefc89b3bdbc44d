// Any JSON text the server sends: read as a script, the delivery call's string
// literal holds exactly that text and closes only at the final "');".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/cef/js_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string json(reinterpret_cast<const char*>(data), size);
  const std::string call = qv::ui::BuildDeliveryCall(json);
  const std::string head = "window.qv && qv._deliver('";
  if (call.compare(0, head.size(), head) != 0) std::abort();
  // A single-quoted literal as a script reader reads it.
  std::string value;
  size_t i = head.size();
  for (;; ++i) {
    if (i >= call.size()) std::abort();  // never closed
    const char c = call[i];
    if (c == '\'') break;
    if (c == '\n' || c == '\r') std::abort();  // a raw line break ends a literal with an error
    if (c == '\\') {
      if (++i >= call.size()) std::abort();
      switch (call[i]) {
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case '\\': value += '\\'; break;
        case '\'': value += '\''; break;
        default: std::abort();  // the builder writes no other escape
      }
      continue;
    }
    value += c;
  }
  if (call.substr(i) != "');" || value != json) std::abort();
  return 0;
}
