/*
 * Runs the overlay singleton without a game or a GPU. SetUp clears the shared recorders, prepares
 * the fake window, device, memory pages and settings, binds the recording owners and then resets
 * the singleton; TearDown undoes the bindings. A test calls InitOverlay, then Frame, and reads
 * g_drawn for the order in which the owners were called. The recorders are globals because the
 * owner tables are built from lambdas without captures, which can reach nothing else.
 */
#pragma once
// The overlay on the headless harness: a fake OS with the game window, a fake
// device whose creation parameters name it, simulated game memory with the
// menu, pause and freeze bytes, a private settings file and the fake back
// ends; recording owners note what the frame drew, in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "network/owner_rows/model_preview_view.h"
#include "overlay/input_freeze.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "support/fake_d3d_device.h"
#include "support/fake_os.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"
#include "support/overlay_game_pages.h"
#include "support/sim_memory.h"

namespace qv::overlay::testing {

inline std::vector<std::string> g_drawn;
inline int g_saveAlls = 0;
inline bool g_browserCapture = false;
inline render::ModelPreviewState g_previewState = render::ModelPreviewState::Idle;

inline void Note(const char* what) { g_drawn.emplace_back(what); }

// The entries are matched to the struct's fields by position, so a new owner must be inserted here
// at the same place.
inline const OverlayOwners kRecordingOwners{
    [] { return g_browserCapture; },
    [](uint32_t, uintptr_t, intptr_t) { return false; },
    [] { return false; },
    [](uint32_t, bool, bool, bool) { return false; },
    [] { Note("worldscreens-shutdown"); },
    [] { Note("nui-shutdown"); },
    [] { Note("cef-shutdown"); },
    [] { Note("window-body"); },
    [] { Note("download"); },
    [] { Note("server-hud"); },
    [] { Note("toasts"); },
    [] { Note("update-banner"); },
    [] { Note("damage-numbers"); },
    [] { Note("nametags"); },
    [] { Note("status-hud"); },
    [] { Note("combat-log"); },
};
inline const render::ModelPreviewView kRecordingPreview{
    [] { return g_previewState; },
    [](bool) { Note("preview-close"); },
    [](float, bool) { Note("preview-window"); },
};

class OverlayTest : public ::testing::Test {
 protected:
  static constexpr uintptr_t kDevice = 0xD3D0;

  void SetUp() override {
    g_drawn.clear();
    g_saveAlls = 0;
    g_browserCapture = false;
    g_previewState = render::ModelPreviewState::Idle;
    test::ResetFakeOverlayBackend();
    window = os.windows.Add({"Grand theft auto San Andreas", "GTA: San Andreas"});
    os.windows.windows[window].procedure = kGameProc;
    // The device names the window by its handle, so the window has to be added to the fake OS
    // first.
    device.Add(kDevice).creation.focusWindow = window;
    test::MapOverlayGamePages(mem);
    WriteSettings("");
    previousOwners = BindOverlayOwners(&kRecordingOwners);
    previousPreview = render::BindModelPreviewView(&kRecordingPreview);
    Overlay::Instance().SetDeps(OverlayDeps{&device, &test::FakeOverlayBackendRow(), config.get(), [] {
                                              ++g_saveAlls;
                                              return true;
                                            }});
    Overlay::Instance().ResetForTest();
  }

  // The singleton outlives the fixture while the config and device do not, so it is reset with its
  // dependencies still set and only then given empty ones.
  void TearDown() override {
    Overlay::Instance().ResetForTest();
    Overlay::Instance().SetDeps(OverlayDeps{});
    BindOverlayOwners(previousOwners);
    render::BindModelPreviewView(previousPreview);
    std::remove(iniPath.c_str());
  }

  void WriteSettings(const std::string& lines) {
    // The temporary stream closes at the end of this statement, so the text is on disk before Load
    // opens the file.
    std::ofstream(iniPath, std::ios::binary | std::ios::trunc) << lines;
    config = std::make_unique<core::Config>();
    ASSERT_TRUE(config->Load(iniPath));
    // The config is a new object after every call, so the overlay must be handed the new pointer.
    Overlay::Instance().SetDeps(OverlayDeps{&device, &test::FakeOverlayBackendRow(), config.get(), [] {
                                              ++g_saveAlls;
                                              return true;
                                            }});
  }

  Overlay& O() { return Overlay::Instance(); }
  void InitOverlay() {
    O().Init(kDevice);
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(O().input.initialised);
  }
  // One Present's overlay step, with the drawn pieces of this frame only.
  void Frame() {
    g_drawn.clear();
    O().Render();
  }
  test::FakeOverlayBackendState& Backend() { return test::FakeOverlayBackend(); }

  static constexpr uintptr_t kGameProc = 0x4A0000;
  // Each fake is declared before the binding that refers to it, so on destruction the binding goes
  // first.
  test::FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  test::SimMemory mem;
  test::ScopedMemBinding memBinding{mem};
  test::FakeD3dDevice device;
  test::LogCapture log;
  // An unset or empty TMPDIR falls back to /tmp. The process id keeps test processes running side
  // by side from sharing a file.
  std::string iniPath = std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                        "/qv-overlay-" + std::to_string(::getpid()) + ".ini";
  std::unique_ptr<core::Config> config;
  platform::WindowHandle window = 0;
  const OverlayOwners* previousOwners = nullptr;
  const render::ModelPreviewView* previousPreview = nullptr;
};

}  // namespace qv::overlay::testing
