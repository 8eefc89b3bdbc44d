#pragma once
// The core object: brings the plug-in up on its start-up thread and takes it
// down again, once, on the way out.
#include <atomic>
#include <cstdint>
#include <string>

namespace qv::core {

// samp.dll as the start-up thread found it; 0 until found.
struct SampModule {
  uint32_t base = 0;
  uint32_t sizeOfImage = 0;
  bool resolved = false;
};
SampModule& GetSampModule();

class Plugin {
 public:
  std::atomic<bool> ready{false};  // set only at the very end of a full start-up
  void* module = nullptr;          // HMODULE of qv-plugin

  // Set just before a teardown from a FreeLibrary detach.
  static std::atomic<bool> unloading;

  // Under the loader lock, once, after the gate accepted the load.
  void OnAttach(void* moduleHandle);
  // The body of the start-up thread.
  void InitThread();
  // The ordered teardown; only after a full start-up, at most once per start.
  void Shutdown();

  static bool ResolveSampDll();
  // The data folder (no trailing separator), created when missing.
  static std::string GetDataDir();

  static void InstallExitProcessHook();
  [[noreturn]] static void OnExitProcess(uint32_t exitCode);
};

// The one core object.
extern Plugin gPlugin;

// Version banner and ready line texts.
inline constexpr const char kProductName[] = "RE Vozadu";

}  // namespace qv::core
