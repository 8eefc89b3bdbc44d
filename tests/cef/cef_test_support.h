#pragma once
// A backend over the fake runtime: the game lives in a "Š" folder, the OS
// seam is a FakeOs, lines go to one recorder, the detaching flag is the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/fake_cef.h"
#include "support/fake_os.h"
#include "support/log_capture.h"
#include "support/recording_sink.h"
#include "support/scoped_checkpoint_port.h"
#include "ui/cef/browser_runtime_state.h"
#include "ui/cef/cef_backend.h"
#include "ui/cef/runtime_binding.h"

namespace qv::test {

// Where the fixture's network checkpoint "listens" (the fake runtime never connects).
inline constexpr uint16_t kFixtureCheckpointPort = 47100;

struct BackendRecord {
  static inline std::vector<std::wstring> dllDirectories;
  static inline int instanceMarker = 0;
  static inline bool bindResult = true;
  static inline int binds = 0;
};

class CefFixture : public ::testing::Test {
 protected:
  static void SetDllDirectory(const std::wstring& dir) { BackendRecord::dllDirectories.push_back(dir); }
  static void* MainInstance() { return &BackendRecord::instanceMarker; }
  static bool Bind(const std::wstring&, core::LineSink&) {
    ++BackendRecord::binds;
    return BackendRecord::bindResult;
  }

  CefFixture() {
    os_.hostFileNameW = L"C:\\Games\\\u0160\\gta_sa.exe";
    os_.threadId = 777;
    BackendRecord::dllDirectories.clear();
    BackendRecord::bindResult = true;
    BackendRecord::binds = 0;
    ui::CefBackend::ResetRuntimeForTest();
    ui::ResetRuntimeLibraryForTest();
    ui::BindProcessDetachingFlag(&detaching_);
  }
  // Pages open only while the network checkpoint listens.
  ScopedCheckpointPort checkpoint_{kFixtureCheckpointPort};
  ~CefFixture() override {
    ui::CefBackend::ResetRuntimeForTest();
    ui::ResetRuntimeLibraryForTest();
    ui::BindProcessDetachingFlag(nullptr);
  }

  // The client of the n-th created browser, as the runtime holds it.
  CefRefPtr<CefClient> ClientOf(size_t n = 0) { return cef_.creates.at(n).client; }
  // OnAfterCreated for the n-th browser.
  CefRefPtr<FakeBrowser> Attach(size_t n = 0) {
    CefRefPtr<FakeBrowser> browser = new FakeBrowser("https://page.test/index.html");
    ClientOf(n)->GetLifeSpanHandler()->OnAfterCreated(browser.get());
    return browser;
  }

  RecordingSink sink_;
  ui::CefBackendDeps deps_{&sink_, &SetDllDirectory, &MainInstance, &Bind};
  FakeOs os_;
  platform::ScopedOsBinding bindOs_{os_};
  LogCapture log_;
  FakeCef cef_;
  std::atomic<bool> detaching_{false};
};

}  // namespace qv::test
