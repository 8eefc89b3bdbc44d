// The API's free functions, forwarded to the bound runtime.
#include <atomic>

#include "ui/cef/stand_in/cef_runtime_binding.h"

namespace qv::ui::cef_stand_in {
namespace {

// Where the forwarded calls go. Null means nothing is bound, and Bound() then falls back to
// NoRuntime(). The pointer owns nothing, so the bound runtime has to outlive its binding.
std::atomic<Runtime*> gBound{nullptr};

// Answers while nothing is bound, so the forwarders below can call through a reference without
// testing for null. Requests to create or register something fail with false or null, and the void
// calls do nothing.
class NoRuntimeImpl final : public Runtime {
 public:
  const char* ApiHash(int) override { return ""; }
  int ExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) override { return 0; }
  bool Initialize(const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>, void*) override { return false; }
  void Shutdown() override {}
  void DoMessageLoopWork() override {}
  void EnableHighDpiSupport() override {}
  bool RegisterSchemeHandlerFactory(const CefString&, const CefString&, CefRefPtr<CefSchemeHandlerFactory>) override {
    return false;
  }
  bool ParseUrl(const CefString&, CefURLParts&) override { return false; }
  // Hands the text back undecoded and ignores the flags: "a%20b" stays "a%20b".
  CefString UriDecode(const CefString& text, bool, cef_uri_unescape_rule_t) override { return text; }
  bool CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient>, const CefString&, const CefBrowserSettings&,
                     CefRefPtr<CefDictionaryValue>, CefRefPtr<CefRequestContext>) override {
    return false;
  }
  CefRefPtr<CefStreamReader> CreateReaderForFile(const CefString&) override { return nullptr; }
  CefRefPtr<CefRequestContext> GlobalRequestContext() override { return nullptr; }
  CefRefPtr<CefRequestContext> CreateRequestContext(const CefRequestContextSettings&,
                                                    CefRefPtr<CefRequestContextHandler>) override {
    return nullptr;
  }
  CefRefPtr<CefRequestContext> ShareRequestContext(CefRefPtr<CefRequestContext>,
                                                   CefRefPtr<CefRequestContextHandler>) override {
    return nullptr;
  }
};

// A value is plain data on the library's side: no runtime needed.
class PlainValue final : public CefValue {
 public:
  bool IsValid() override { return true; }
  cef_value_type_t GetType() override { return type_; }
  // A getter answers only for its own type and otherwise gives false, 0, 0.0 or an empty string.
  // The type test matters here because int_ also holds integers: after SetInt(1), GetBool() is
  // false.
  bool GetBool() override { return type_ == VTYPE_BOOL && int_ != 0; }
  int GetInt() override { return type_ == VTYPE_INT ? int_ : 0; }
  double GetDouble() override { return type_ == VTYPE_DOUBLE ? double_ : 0.0; }
  CefString GetString() override { return type_ == VTYPE_STRING ? string_ : CefString(); }
  bool SetNull() override { return Set(VTYPE_NULL); }
  bool SetBool(bool value) override {
    int_ = value ? 1 : 0;
    return Set(VTYPE_BOOL);
  }
  bool SetInt(int value) override {
    int_ = value;
    return Set(VTYPE_INT);
  }
  bool SetDouble(double value) override {
    double_ = value;
    return Set(VTYPE_DOUBLE);
  }
  bool SetString(const CefString& value) override {
    string_ = value;
    return Set(VTYPE_STRING);
  }

 private:
  // Switches the type and leaves the other fields as they were; the type test in each getter hides
  // them. After SetInt(5) and SetDouble(2.5), int_ is still 5 but GetInt() returns 0.
  bool Set(cef_value_type_t type) {
    type_ = type;
    return true;
  }
  cef_value_type_t type_ = VTYPE_NULL;
  // Holds both the bool (as 0 or 1) and the int; type_ tells which one is meant.
  int int_ = 0;
  double double_ = 0.0;
  CefString string_;
  IMPLEMENT_REFCOUNTING(PlainValue);
};

}  // namespace

Runtime& NoRuntime() {
  // Built on the first call, which C++ makes thread-safe, so a call made during static
  // initialization also finds it ready.
  static NoRuntimeImpl runtime;
  return runtime;
}

Runtime& Bound() {
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // rebinds in between. The acquire pairs with the release in the binding's exchange and store:
  // what was written to the runtime before binding is visible here.
  Runtime* r = gBound.load(std::memory_order_acquire);
  return r != nullptr ? *r : NoRuntime();
}

// Swaps the new runtime in and keeps the old one in a single atomic step, so bindings nest: with A
// bound, binding B saves A, and ending B brings A back.
ScopedRuntimeBinding::ScopedRuntimeBinding(Runtime& runtime)
    : previous_(gBound.exchange(&runtime, std::memory_order_acq_rel)) {}
// Bindings must end in the reverse order of their start, since each puts back what it found. The
// store does not wait for calls already running in the runtime on other threads.
ScopedRuntimeBinding::~ScopedRuntimeBinding() { gBound.store(previous_, std::memory_order_release); }

}  // namespace qv::ui::cef_stand_in

using qv::ui::cef_stand_in::Bound;

// Like the other forwarders, this looks the runtime up anew on each call, so a change of binding
// takes effect with the next call. The returned pointer belongs to the runtime.
extern "C" const char* cef_api_hash(int entry) { return Bound().ApiHash(entry); }

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info) {
  return Bound().ExecuteProcess(args, application, windows_sandbox_info);
}
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info) {
  return Bound().Initialize(args, settings, application, windows_sandbox_info);
}
void CefShutdown() { Bound().Shutdown(); }
void CefDoMessageLoopWork() { Bound().DoMessageLoopWork(); }
void CefEnableHighDPISupport() { Bound().EnableHighDpiSupport(); }
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  return Bound().RegisterSchemeHandlerFactory(scheme_name, domain_name, factory);
}
// With nothing bound this returns false and leaves parts untouched.
bool CefParseURL(const CefString& url, CefURLParts& parts) { return Bound().ParseUrl(url, parts); }
CefString CefURIDecode(const CefString& text, bool convert_to_utf8, cef_uri_unescape_rule_t unescape_rule) {
  return Bound().UriDecode(text, convert_to_utf8, unescape_rule);
}
bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
  return Bound().CreateBrowser(windowInfo, client, url, settings, extra_info, request_context);
}
// Null when nothing is bound, so test the result before reading.
CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(const CefString& fileName) {
  return Bound().CreateReaderForFile(fileName);
}
CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() { return Bound().GlobalRequestContext(); }
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  return Bound().CreateRequestContext(settings, handler);
}
// The two CreateContext overloads differ in their first argument and go to separate Runtime
// methods: settings to CreateRequestContext, an existing context to ShareRequestContext.
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  return Bound().ShareRequestContext(other, handler);
}
// Does not go through Bound(), so values can be made with no runtime. The new object starts with a
// count of 0, and its conversion to the returned CefRefPtr raises that to 1.
CefRefPtr<CefValue> CefValue::Create() { return new qv::ui::cef_stand_in::PlainValue(); }
