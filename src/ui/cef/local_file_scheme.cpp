/*
 * Answers a browser request for a local page with a stream over a file on disk. The URL's path
 * goes through ResolveLocalPath, and only a Serve verdict is joined to LocalWebRoot and opened. A
 * refusal or a missing file returns null, and the type sent with the stream comes from the
 * extension.
 */
#include "ui/cef/local_file_scheme.h"

#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "include/cef_parser.h"
#include "include/cef_stream.h"
#include "include/wrapper/cef_stream_resource_handler.h"
#include "ui/cef/local_host.h"
#include "ui/cef/local_path_rule.h"
#include "ui/cef/log_text.h"

namespace qv::ui {

std::string LocalWebRoot;

const char* LocalFileSchemeFactory::MimeTypeFor(const std::string& path) {
  static constexpr struct {
    const char* ext;
    const char* mime;
  } kTypes[] = {{"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
                {"css", "text/css"},         {"json", "application/json"}, {"png", "image/png"},
                {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},       {"svg", "image/svg+xml"},
                {"webm", "video/webm"},      {"woff2", "font/woff2"}};
  // The last dot of the whole path counts: "\a.b\page" gives "b\page", which matches no entry and
  // takes the default. The match is case-sensitive, so "PNG" takes the default too.
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = path.substr(dot + 1);
    for (const auto& t : kTypes) {
      if (ext == t.ext) return t.mime;
    }
  }
  return "application/octet-stream";
}

CefRefPtr<CefResourceHandler> LocalFileSchemeFactory::Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                             const CefString&, CefRefPtr<CefRequest> request) {
  // With an empty root the join below would leave "\index.html", a path from the current drive's
  // root.
  if (LocalWebRoot.empty() || !request) return nullptr;
  CefURLParts parts;
  if (!CefParseURL(request->GetURL(), parts)) return nullptr;
  const LocalPath path = ResolveLocalPath(CefString(&parts.path).ToString());
  if (path.verdict == LocalPathVerdict::RefusedDotsOrBackslash) {
    core::LogF(core::kLogWrn, "CefBackend: refused a local-scheme path containing '..' or '\\'");
    return nullptr;
  }
  if (path.verdict != LocalPathVerdict::Serve) {
    core::LogF(core::kLogWrn,
               "CefBackend: refused a local-scheme path that is not a plain file path (bad escape, ':' or control "
               "byte)");
    return nullptr;
  }
  // The relative part brings its own leading '\', so nothing is put between the two.
  const std::string file = LocalWebRoot + path.relative;
  CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForFile(file);
  if (!reader) {
    core::LogF(core::kLogWrn, "CefBackend: https://%s%.200s -> file not found (%.180s)", kLocalHost,
               LogSafeText(path.relative).c_str(), LogSafeText(file).c_str());
    return nullptr;
  }
  return new CefStreamResourceHandler(MimeTypeFor(path.relative), reader);
}

}  // namespace qv::ui
