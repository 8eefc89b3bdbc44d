/*
 * Answers each lookup with no module and a zeroed address.
 */
#include "platform/minhook/export_find.h"

namespace qv::platform {

ExportLookup FindModuleExport(const wchar_t*, const char*, uintptr_t* address) {
  *address = 0;
  return ExportLookup::kNoModule;
}

}  // namespace qv::platform
