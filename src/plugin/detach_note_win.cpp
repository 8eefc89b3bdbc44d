/*
 * Appends bytes to a file that already exists; a partial write counts as failure.
 */
#include <windows.h>

#include "plugin/detach_note.h"

namespace qv::core {

bool AppendToExistingFile(const char* path, const char* data, size_t n) {
  // Write sharing lets this open succeed while another handle is writing the file.
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(h, data, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(h);
  return ok && written == n;
}

}  // namespace qv::core
