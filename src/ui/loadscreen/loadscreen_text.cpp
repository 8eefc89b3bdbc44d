#include "ui/loadscreen/loadscreen_text.h"

#include <cstdio>
#include <string>

namespace qv::ui {

std::string JsonGetString(std::string_view json, const char* key) {
  if (key == nullptr) return {};
  std::string quoted;
  quoted.reserve(std::char_traits<char>::length(key) + 2);
  quoted.append(1, '"').append(key).append(1, '"');
  const size_t at = json.find(quoted);
  if (at == std::string_view::npos) return {};
  const size_t colon = json.find(':', at + quoted.size());
  if (colon == std::string_view::npos) return {};
  const size_t open = json.find('"', colon + 1);
  if (open == std::string_view::npos) return {};
  // Runs between escapes are copied whole rather than byte by byte.
  std::string out;
  size_t i = open + 1;
  while (i < json.size()) {
    size_t end = i;
    while (end < json.size() && json[end] != '"' && json[end] != '\\') ++end;
    out.append(json.data() + i, end - i);
    if (end >= json.size() || json[end] == '"' || end + 1 >= json.size()) break;
    out.push_back(json[end + 1]);  // the escaped byte, whatever it is
    i = end + 2;
  }
  return out;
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

std::string ProgressMessage(const LoadscreenProgressFields& f) {
  // The file field is at most 95 plain bytes, so the text always fits.
  char text[320];
  const std::string file(f.file.substr(0, kLoadscreenMaxFileBytes));
  std::snprintf(text, sizeof text,
                "{\"type\":\"setProgress\",\"value\":%d,\"files\":%d,\"received\":%llu,\"total\":%llu,"
                "\"httpDone\":%u,\"httpPending\":%u,\"file\":\"%s\"}",
                f.value, f.files, f.received, f.total, f.httpDone, f.httpPending, file.c_str());
  return text;
}

}  // namespace qv::ui
