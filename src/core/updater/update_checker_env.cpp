/*
 * Turns a failed Win32 call into one line of text; an overlong name pushes the code out of the
 * buffer.
 */
#include "core/updater/update_checker_env.h"

#include <cstdio>

namespace qv::core {

std::string Win32ErrorText(const std::string& what, uint32_t code) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s failed (Win32 %lu)", what.c_str(), static_cast<unsigned long>(code));
  return buf;
}

}  // namespace qv::core
