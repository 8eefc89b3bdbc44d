/*
 * Creates a folder and its missing parents from the root downwards, using the virtual Exists and
 * CreateFolder that each platform supplies, and stops at the first parent that cannot be made.
 */
#include "platform/file_system.h"

namespace qv::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the part no one can create: "C:", "\\server\share" or a leading separator.
size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t i = 2;
    for (int parts = 0; parts < 2 && i < path.size(); ++parts) {
      while (i < path.size() && !IsSeparator(path[i])) ++i;
      if (parts == 0 && i < path.size()) ++i;
    }
    return i;
  }
  if (path.size() >= 2 && path[1] == ':') return 2;
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

bool FileSystem::CreateFolderTree(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  const std::string folder = path.substr(0, end);
  const size_t root = RootLength(folder);
  if (folder.size() <= root) return !folder.empty() && Exists(folder);
  // Starts past the separator behind the root: for "C:\a\b" the root is 2 long, the scan meets a
  // separator at 4, makes "C:\a" and leaves the last folder to the final call.
  for (size_t i = root + 1; i < folder.size(); ++i) {
    if (!IsSeparator(folder[i]) || IsSeparator(folder[i - 1])) continue;
    const std::string parent = folder.substr(0, i);
    if (!Exists(parent) && !CreateFolder(parent)) return false;
  }
  return CreateFolder(folder);
}

}  // namespace qv::platform
