#pragma once
// Which file a local-page request may name: the URL's path, percent-decoded as
// UTF-8, must be a plain path below the served folder.
#include <string>
#include <string_view>

namespace qv::ui {

enum class LocalPathVerdict {
  Serve,
  RefusedDotsOrBackslash,  // ".." or '\' after decoding
  RefusedOther,            // a bad escape, invalid UTF-8, ':', a control byte or a name Windows reads otherwise
};

struct LocalPath {
  LocalPathVerdict verdict = LocalPathVerdict::RefusedOther;
  // For Serve: the decoded path with '\' separators, starting with '\'.
  std::string relative;
};

// Cuts at '?'; "" and "/" become "/index.html" (the root only); decodes;
// refuses ".." and '\' (the path leaves the folder or names another
// separator), ':' (drive letters, alternate data streams) and bytes 0-31 and
// 127 at any length, device names (CON, NUL, COM1, LPT1.js, ...) and names
// ending in '.' or ' '; turns '/' into '\'.
LocalPath ResolveLocalPath(std::string_view urlPath);

}  // namespace qv::ui
