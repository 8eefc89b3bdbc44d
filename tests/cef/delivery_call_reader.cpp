// Reads every byte of the call on every input, so the fuzz tier builds it
// without coverage counters or comparison tracing (see CMakeLists.txt): it is
// the harness's reader, not code under test.
#include "cef/delivery_call_reader.h"

#include <cstddef>

namespace qv::test {

bool DeliversExactly(std::string_view call, std::string_view json) {
  constexpr std::string_view kHead = "window.qv && qv._deliver('";
  if (call.substr(0, kHead.size()) != kHead) return false;
  // The literal's value is matched against the text as it is read, byte by byte.
  size_t matched = 0;
  size_t i = kHead.size();
  for (;; ++i) {
    if (i >= call.size()) return false;  // never closed
    char c = call[i];
    if (c == '\'') break;
    if (c == '\n' || c == '\r') return false;  // a raw line break ends a literal with an error
    if (c == '\\') {
      if (++i >= call.size()) return false;
      switch (call[i]) {
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case '\\': c = '\\'; break;
        case '\'': c = '\''; break;
        default: return false;  // the builder writes no other escape
      }
    }
    if (matched >= json.size() || json[matched] != c) return false;
    ++matched;
  }
  return matched == json.size() && call.substr(i) == "');";
}

}  // namespace qv::test
