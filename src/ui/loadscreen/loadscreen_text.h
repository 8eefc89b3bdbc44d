#pragma once
// The loading screen's text rules: the flat key reader for page messages,
// the links a page may hand to the shell, the file names the progress shows,
// and the two messages the page receives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::ui {

// A link longer than this is refused; so is any path the shell would get
// that the page could stretch without bound.
inline constexpr size_t kLoadscreenMaxLinkBytes = 512;
// The progress message's file field stays this short (longer paths send "").
inline constexpr size_t kLoadscreenMaxFileBytes = 95;

// The string value of the first "key" anywhere in the text: no parser, no
// escape decoding (a backslash copies the next byte as is). A value that is
// not a string yields the next string after the key; "" when there is none.
std::string JsonGetString(std::string_view json, const char* key);
// The same into `out` (its old text replaced, its block kept).
void JsonGetString(std::string_view json, const char* key, std::string& out);

// http:// or https:// (any case), no byte 0..31, no '"' or '\'', at most 512 bytes.
bool IsPlainWebLink(std::string_view link);

// The path itself when it is at most 95 bytes of A-Z a-z 0-9 _ . / -, else "".
std::string_view ProgressFileField(std::string_view path);

struct LoadscreenProgressFields {
  int value = 0;  // 0..100
  int files = 0;
  unsigned long long received = 0, total = 0;
  unsigned httpDone = 0, httpPending = 0;
  std::string_view file;  // already passed through ProgressFileField
};
// The setProgress message into `out` (its old text replaced, its block kept).
void ProgressMessage(const LoadscreenProgressFields& f, std::string& out);
inline constexpr const char* kLoadscreenReadyMessage = "{\"type\":\"ready\"}";

}  // namespace qv::ui
