#pragma once
// The UTS 46 mapping a browser runs a host through before it reads it as an
// address or a name: case folded, compatibility forms (full-width, circled,
// mathematical letters and digits, other full stops) replaced, "ignored" code
// points (zero-width and soft hyphen among them) removed. The table is the
// standard's own data, generated at build time (scripts/gen-uts46-table).
#include <string>
#include <string_view>

namespace qv::platform {

enum class HostMapResult {
  kOk,
  kDisallowed,  // a code point the standard disallows in a host
  kBadUtf8,     // not UTF-8: a browser reads it as U+FFFD, which is disallowed
};

// `host` is UTF-8 (percent escapes already decoded); `out` gets the mapped
// UTF-8 text, no normalisation step needed: every valid code point of the
// table is its own NFC (the generator checks it).
HostMapResult MapHostUts46(std::string_view host, std::string* out);

// The Unicode version of the table, for the log.
const char* HostMappingUnicodeVersion();

}  // namespace qv::platform
