#pragma once
// What a server may name as an HTTP asset source. The base and each relative
// path come off the wire and end up in a request line, so both are held to a
// narrow grammar rather than filtered for known tricks.
#include <string>
#include <string_view>

namespace qv::assets {

// A base is accepted when it starts with exactly "http://" or "https://", has
// a host, and holds no "@", "\", "?", "#", space or control byte. `out` gets
// it without trailing slashes.
bool AcceptBaseUrl(std::string_view base, std::string* out);

// A path is one or more segments joined by single "/", each of unreserved
// characters or %XX escapes; an escape may not decode to ".", "/", "\" or a
// control byte, and no segment is "." or "..".
bool AcceptRelativePath(std::string_view path);

}  // namespace qv::assets
