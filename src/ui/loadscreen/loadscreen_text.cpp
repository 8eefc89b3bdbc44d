#include "ui/loadscreen/loadscreen_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace qv::ui {

namespace {

// The first `c` in [from, end), or end.
const char* Find(const char* from, const char* end, char c) {
  const void* hit = std::memchr(from, c, static_cast<size_t>(end - from));
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

}  // namespace

std::string JsonGetString(std::string_view json, const char* key) {
  std::string out;
  JsonGetString(json, key, out);
  return out;
}

void JsonGetString(std::string_view json, const char* key, std::string& out) {
  out.clear();
  if (key == nullptr) return;
  // The first quote that opens "key": quotes are found with memchr, and the
  // closing quote is tested before the key's bytes, so most quotes cost one
  // byte compare.
  const size_t n = std::strlen(key);
  if (json.size() < n + 2) return;
  const char* const begin = json.data();
  const char* const end = begin + json.size();
  const char* q = Find(begin, end, '"');
  while (q != end) {
    if (static_cast<size_t>(end - q) < n + 2) return;  // no later quote has room either
    if (q[n + 1] == '"' && std::memcmp(q + 1, key, n) == 0) break;
    q = Find(q + 1, end, '"');
  }
  if (q == end) return;
  const char* const colon = Find(q + n + 2, end, ':');
  if (colon == end) return;
  const char* const open = Find(colon + 1, end, '"');
  if (open == end) return;
  // Runs between escapes are found with memchr and copied whole; the next
  // quote and the next backslash are each looked up again only once passed.
  const char* p = open + 1;
  const char* quote = Find(p, end, '"');
  const char* escape = Find(p, end, '\\');
  while (p < end) {
    const char* const stop = std::min(quote, escape);
    out.append(p, static_cast<size_t>(stop - p));
    if (stop == end || stop == quote || stop + 1 == end) break;
    out.push_back(stop[1]);  // the escaped byte, whatever it is
    p = stop + 2;
    if (quote < p) quote = Find(p, end, '"');
    if (escape < p) escape = Find(p, end, '\\');
  }
}

namespace {

bool LinkStartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsFileFieldByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '/' || c == '-';
}

}  // namespace

bool IsPlainWebLink(std::string_view link) {
  if (link.size() > kLoadscreenMaxLinkBytes) return false;
  if (!LinkStartsWithNoCase(link, "http://") && !LinkStartsWithNoCase(link, "https://")) return false;
  for (char c : link) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || c == '"' || c == '\'') return false;
  }
  return true;
}

std::string_view ProgressFileField(std::string_view path) {
  if (path.size() > kLoadscreenMaxFileBytes) return {};
  for (char c : path) {
    if (!IsFileFieldByte(c)) return {};
  }
  return path;
}

void ProgressMessage(const LoadscreenProgressFields& f, std::string& out) {
  // The file field is at most 95 plain bytes, so the text always fits.
  char text[320];
  const std::string_view file = f.file.substr(0, kLoadscreenMaxFileBytes);
  const int n = std::snprintf(text, sizeof text,
                              "{\"type\":\"setProgress\",\"value\":%d,\"files\":%d,\"received\":%llu,"
                              "\"total\":%llu,\"httpDone\":%u,\"httpPending\":%u,\"file\":\"%.*s\"}",
                              f.value, f.files, f.received, f.total, f.httpDone, f.httpPending,
                              static_cast<int>(file.size()), file.data());
  out.assign(text, n > 0 ? std::min(static_cast<size_t>(n), sizeof text - 1) : 0);
}

}  // namespace qv::ui
