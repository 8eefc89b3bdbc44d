/*
 * Reduces version texts to three integers and orders them numerically, so 1.10.0 ranks above
 * 1.9.5, which a text comparison would reverse.
 */
#include "core/updater/update_checker_version.h"

#include <limits>
#include <tuple>

namespace qv::core {

UpdateVersion ParseUpdateVersion(std::string_view text) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  int32_t parts[3] = {0, 0, 0};
  int index = 0;
  int32_t value = 0;
  // The index runs one past the text so that its end closes the last component as a dot would:
  // "1.2" stores the 2 at i == 3.
  for (size_t i = 0; i <= text.size() && index < 3; ++i) {
    if (i == text.size() || text[i] == '.') {
      parts[index++] = value;
      value = 0;
      continue;
    }
    const char c = text[i];
    if (c < '0' || c > '9') break;
    const int32_t digit = c - '0';
    // Tested before multiplying, so nothing overflows: 214748364 still takes a 7, giving
    // INT32_MAX, while an 8 saturates.
    value = (value > (kMax - digit) / 10) ? kMax : value * 10 + digit;
  }
  return UpdateVersion{parts[0], parts[1], parts[2]};
}

bool IsNewerVersion(std::string_view latest, std::string_view current) {
  if (latest.empty()) return false;
  const UpdateVersion a = ParseUpdateVersion(latest);
  const UpdateVersion b = ParseUpdateVersion(current);
  return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
}

}  // namespace qv::core
