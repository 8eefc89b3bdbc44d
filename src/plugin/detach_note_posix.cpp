/*
 * Appends to a file without creating it, and reports success only if one write took every byte.
 */
#include <fcntl.h>
#include <unistd.h>

#include "plugin/detach_note.h"

namespace qv::core {

bool AppendToExistingFile(const char* path, const char* data, size_t n) {
  const int fd = open(path, O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  const ssize_t w = write(fd, data, n);
  close(fd);
  return w == static_cast<ssize_t>(n);
}

}  // namespace qv::core
