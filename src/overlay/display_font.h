#pragma once
// The embedded display font (League Spartan Bold, SIL Open Font License 1.1),
// compiled into the library from the fetched file so tests load the same bytes.
#include <span>

namespace qv::overlay {

std::span<const unsigned char> DisplayFontBytes();
// The embedded UI text font (Open Sans Regular, Apache License 2.0), cut
// down at build time to ASCII, Latin-1, Latin Extended-A and B, Greek,
// Cyrillic, the general punctuation, the euro sign and the arrows, as far
// as it has them: the UI font when Windows has none.
std::span<const unsigned char> UiFontBytes();
inline constexpr const char* kUiFontName = "Open Sans Regular";
// What Open Sans lacks of that list (Latin Extended-B, some Greek and
// punctuation, the arrows), cut from DejaVu Sans (Bitstream Vera licence):
// merged into whichever UI font loads, so a server's text never shows "?".
std::span<const unsigned char> UiFallbackFontBytes();

}  // namespace qv::overlay
