// No system code pages here: the table stands in.
#include "wire/cp1250.h"

namespace qv::network {

bool ConvertCp1250ToUtf8(std::string_view bytes, std::string& out) {
  if (bytes.empty()) return false;
  out = Cp1250ToUtf8FromTable(bytes);
  return true;
}

}  // namespace qv::network
