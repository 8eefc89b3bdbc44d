#pragma once
// The delivery fuzz's check: the call read back as a script reader reads it.
#include <string_view>

namespace qv::test {

// True when `call` is the delivery prefix, one single-quoted literal whose
// value is exactly `json`, and "');" after it, with no raw line break in the
// literal and no escape the builder does not write.
bool DeliversExactly(std::string_view call, std::string_view json);

}  // namespace qv::test
