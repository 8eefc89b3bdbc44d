/*
 * Looks up an export by name, telling a missing module from a missing export.
 */
#include <windows.h>

#include "platform/minhook/export_find.h"

namespace qv::platform {

ExportLookup FindModuleExport(const wchar_t* module, const char* name, uintptr_t* address) {
  *address = 0;
  if (!module || !name) return ExportLookup::kNoModule;
  // This takes no reference, so the address found stays valid only while the module remains
  // loaded.
  HMODULE h = GetModuleHandleW(module);
  if (!h) return ExportLookup::kNoModule;
  FARPROC p = GetProcAddress(h, name);
  if (!p) return ExportLookup::kNoExport;
  *address = reinterpret_cast<uintptr_t>(p);
  return ExportLookup::kFound;
}

}  // namespace qv::platform
