#pragma once
// The embedded display font (League Spartan Bold, SIL Open Font License 1.1),
// compiled into the library from the fetched file so tests load the same bytes.
#include <span>

namespace qv::overlay {

std::span<const unsigned char> DisplayFontBytes();

}  // namespace qv::overlay
