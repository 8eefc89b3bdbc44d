/*
 * Implements the recording browser runtime and its helper objects. Calls into the runtime are
 * noted by name, their arguments are copied into public records, and the answer comes from a
 * scripted field, so a refused call is still on record. Request contexts keep preferences in the
 * one context at the root of their sharing chain. File readers load real files into memory.
 */
#include "support/fake_cef.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/utf.h"

namespace qv::test {
namespace {

// A whole file read at open; reads come from memory.
class MemoryReader : public CefStreamReader {
 public:
  explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
  // Whole items only: with 10 bytes, the position at 4 and items of 4 bytes, asking for 5 yields 1
  // item and leaves the position at 8. The subtraction cannot wrap, because Read and Seek keep the
  // position within the buffer.
  size_t Read(void* ptr, size_t size, size_t n) override {
    // Also guards the division below.
    if (size == 0) return 0;
    const size_t items = std::min(n, (bytes_.size() - pos_) / size);
    bytes_.copy(static_cast<char*>(ptr), items * size, pos_);
    pos_ += items * size;
    return items;
  }
  int Seek(int64_t offset, int whence) override {
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(pos_)
                                                                     : static_cast<int64_t>(bytes_.size());
    const int64_t to = base + offset;
    // The end itself is a valid position. A refused seek leaves the position where it was.
    if (to < 0 || to > static_cast<int64_t>(bytes_.size())) return -1;
    pos_ = static_cast<size_t>(to);
    return 0;
  }
  int64_t Tell() override { return static_cast<int64_t>(pos_); }
  // Reports the end as soon as the position reaches it, without a read having to fail first; an
  // empty file is at its end from the start.
  int Eof() override { return pos_ >= bytes_.size() ? 1 : 0; }
  bool MayBlock() override { return false; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  IMPLEMENT_REFCOUNTING(MemoryReader);
};

std::string Utf8(const cef_string_t& s) { return CefString(&s).ToString(); }

}  // namespace

// Defined here because the header only forward-declares FakeBrowser before FakeHost. The browser
// holds its host by reference count and the host points back with a plain pointer, which avoids a
// cycle, so this may be called only while the browser lives.
CefRefPtr<CefBrowser> FakeHost::GetBrowser() { return owner_; }

bool FakeCommandLine::HasSwitch(const CefString& name) {
  const std::string n = name.ToString();
  return std::any_of(switches.begin(), switches.end(), [&](const auto& s) { return s.first == n; });
}

// The first of several equal switches wins. A switch appended without a value also gives an empty
// string; HasSwitch tells it from a missing one.
CefString FakeCommandLine::GetSwitchValue(const CefString& name) {
  const std::string n = name.ToString();
  for (const auto& s : switches) {
    if (s.first == n) return s.second;
  }
  return CefString();
}

CefRefPtr<CefValue> FakeRequestContext::GetPreference(const CefString& name) {
  // Looked up with find, since operator[] would add an entry and make HasPreference true for a
  // name nobody set.
  const auto it = Storage().preferences.find(name.ToString());
  return it == Storage().preferences.end() ? nullptr : it->second;
}

// Both refusals come before the store, so a failed call leaves the earlier value in place; `error`
// is written only on failure.
bool FakeRequestContext::SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) {
  if (!value) {
    error = "no value";
    return false;
  }
  if (name.ToString() == Storage().refusedPreference) {
    error = "fixed by policy";
    return false;
  }
  // A copy, as the runtime keeps the value and not the caller's object.
  CefRefPtr<CefValue> kept = CefValue::Create();
  switch (value->GetType()) {
    case VTYPE_BOOL: kept->SetBool(value->GetBool()); break;
    case VTYPE_INT: kept->SetInt(value->GetInt()); break;
    case VTYPE_DOUBLE: kept->SetDouble(value->GetDouble()); break;
    case VTYPE_STRING: kept->SetString(value->GetString()); break;
    default: break;
  }
  Storage().preferences[name.ToString()] = kept;
  return true;
}

std::string FakeRequestContext::PreferenceText(const std::string& name) {
  CefRefPtr<CefValue> v = GetPreference(name);
  if (!v) return "";
  switch (v->GetType()) {
    case VTYPE_BOOL: return v->GetBool() ? "true" : "false";
    case VTYPE_INT: return std::to_string(v->GetInt());
    case VTYPE_STRING: return v->GetString().ToString();
    // Reached by doubles too, so a preference that is set but has no text form here still differs
    // from an unset one.
    default: return "?";
  }
}

CefRefPtr<FakeRequestContext> FakeCef::MakeGlobalContext() {
  // Without a storage context it is its own storage, the root that sharing contexts lead to.
  CefRefPtr<FakeRequestContext> c = new FakeRequestContext(nullptr, nullptr);
  c->global = true;
  return c;
}

CefRefPtr<CefRequestContext> FakeCef::CreateRequestContext(const CefRequestContextSettings&,
                                                           CefRefPtr<CefRequestContextHandler> handler) {
  Note("CefRequestContext::CreateContext(settings)");
  if (!createContextResult) return nullptr;
  // No storage is passed, so this context starts with empty preferences of its own. The list keeps
  // a reference to it, so a test can inspect it after the caller lets go.
  contexts.push_back(new FakeRequestContext(nullptr, handler));
  return contexts.back().get();
}

CefRefPtr<CefRequestContext> FakeCef::ShareRequestContext(CefRefPtr<CefRequestContext> other,
                                                          CefRefPtr<CefRequestContextHandler> handler) {
  Note("CefRequestContext::CreateContext(other)");
  if (!createContextResult || !other) return nullptr;
  // Every context this runtime hands out is one of its own.
  CefRefPtr<FakeRequestContext> storage = static_cast<FakeRequestContext*>(other.get());
  // Sharing can be chained: if C shares B and B shares A, Storage() walks from C to A, and a
  // preference set through any of them is seen by all three.
  contexts.push_back(new FakeRequestContext(storage, handler));
  return contexts.back().get();
}

// Matches the whole recorded name, and gives 0 throughout while recordCalls is off.
int FakeCef::Count(const std::string& name) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

int FakeCef::ExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> app, void* sandbox) {
  Note("CefExecuteProcess");
  executeInstance = args.instance;
  // Only whether an app was passed is kept here, whereas Initialize keeps the app itself.
  executeApp = static_cast<bool>(app);
  executeSandbox = sandbox != nullptr;
  return executeProcessResult;
}

bool FakeCef::Initialize(const CefMainArgs& args, const CefSettings& s, CefRefPtr<CefApp> app, void* sandbox) {
  Note("CefInitialize");
  initInstance = args.instance;
  // Holds a reference, so the app stays alive for callbacks as long as this record does.
  initApp = app;
  initSandbox = sandbox != nullptr;
  settings.noSandbox = s.no_sandbox;
  // Only the string conversions are skipped when text is off; the numeric settings are recorded
  // either way.
  if (recordText) {
    settings.browserSubprocessPath = Utf8(s.browser_subprocess_path);
    settings.cachePath = Utf8(s.cache_path);
    settings.logFile = Utf8(s.log_file);
    settings.resourcesDirPath = Utf8(s.resources_dir_path);
    settings.localesDirPath = Utf8(s.locales_dir_path);
  }
  settings.multiThreadedMessageLoop = s.multi_threaded_message_loop;
  settings.externalMessagePump = s.external_message_pump;
  settings.windowlessRenderingEnabled = s.windowless_rendering_enabled;
  settings.logSeverity = s.log_severity;
  settings.backgroundColor = s.background_color;
  return initializeResult;
}

void FakeCef::DoMessageLoopWork() {
  Note("CefDoMessageLoopWork");
  // Runs after the call is noted, so the callback already finds this pump in `calls`. The check is
  // needed because calling an empty std::function throws.
  if (onPump) onPump();
}

bool FakeCef::RegisterSchemeHandlerFactory(const CefString& scheme, const CefString& domain,
                                           CefRefPtr<CefSchemeHandlerFactory> factory) {
  Note("CefRegisterSchemeHandlerFactory");
  // An entry is added in both cases, so the number of schemes and their factories stay readable
  // without the names.
  if (recordText)
    schemes.push_back({scheme.ToString(), domain.ToString(), factory});
  else
    schemes.push_back({{}, {}, factory});
  return registerResult;
}

bool FakeCef::ParseUrl(const CefString& url, CefURLParts& parts) { return FakeParseUrl(url.ToString(), parts); }

CefString FakeCef::UriDecode(const CefString& text, bool convertToUtf8, cef_uri_unescape_rule_t rules) {
  (void)convertToUtf8;
  const cef_string_t* units = text.GetStruct();
  // Works on the browser units directly, with no round trip through UTF-8. A string without a
  // buffer becomes an empty view.
  return FakeUriDecodeUnits(units->str != nullptr ? CefUnits(units->str, units->length) : CefUnits(), rules);
}

// Only records the request: no browser is made and no client callback fires, so a test that wants
// one calls the recorded client itself.
bool FakeCef::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                            const CefBrowserSettings& s, CefRefPtr<CefDictionaryValue> extraInfo,
                            CefRefPtr<CefRequestContext> requestContext) {
  Note("CefBrowserHost::CreateBrowser");
  RecordedBrowserCreate c;
  c.windowless = windowInfo.windowless_rendering_enabled;
  c.sharedTexture = windowInfo.shared_texture_enabled;
  c.externalBeginFrame = windowInfo.external_begin_frame_enabled;
  c.hasParent = windowInfo.parent_window != nullptr;
  c.client = client;
  if (recordText) c.url = url.ToString();
  c.frameRate = s.windowless_frame_rate;
  c.extraInfo = static_cast<bool>(extraInfo);
  c.requestContext = static_cast<bool>(requestContext);
  c.context = requestContext;
  creates.push_back(std::move(c));
  return createBrowserResult;
}

CefRefPtr<CefStreamReader> FakeCef::CreateReaderForFile(const CefString& fileName) {
  Note("CefStreamReader::CreateForFile");
  const std::string path = fileName.ToString();
  // Noted before the file is looked at, with the separators as the caller wrote them, so failed
  // opens are listed as well.
  openedFiles.push_back(path);
  std::string native = path;
  // Forward slashes work on Windows too, while elsewhere a backslash would be part of a file name.
  std::replace(native.begin(), native.end(), '\\', '/');
  std::error_code ec;
  // The error_code overload returns false on a missing path or a failed query instead of throwing.
  if (!std::filesystem::is_regular_file(native, ec)) return nullptr;  // a folder is no file
  FILE* f = std::fopen(native.c_str(), "rb");
  if (f == nullptr) return nullptr;
  std::string bytes;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  // The file is already closed and fully copied, so later changes to it, or its removal, do not
  // affect the reader.
  return new MemoryReader(std::move(bytes));
}

}  // namespace qv::test
