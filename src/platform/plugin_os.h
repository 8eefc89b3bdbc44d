#pragma once
// The operating-system calls of the core object, behind one table so host
// tests can drive the decisions. Production binds the system (Windows edge;
// a POSIX stand-in on the test tiers).
#include <cstdint>
#include <string>

namespace qv::core {

struct PluginOs {
  // GetEnvironmentVariableA / GetTempPathA contracts.
  uint32_t (*environmentVariable)(const char* name, char* buf, uint32_t size);
  uint32_t (*tempPath)(char* buf, uint32_t size);
  void (*createDirectory)(const std::string& path);
  // A loaded module by name: its base and SizeOfImage; false when not loaded.
  bool (*findModule)(const char* name, uint32_t* base, uint32_t* sizeOfImage);
  // The range [base, end) of the module holding this code.
  bool (*ownModuleRange)(uintptr_t* base, uintptr_t* end);
  // File name (after the last separator) of the module holding `address`; "?" when none.
  std::string (*moduleNameAt)(uintptr_t address);
  // Blocks the calling thread until the user closes it.
  void (*messageBox)(const char* text, const char* caption);
  // Keeps the module mapped until process exit.
  bool (*pinModule)(void* module);
  bool (*startThread)(void (*body)(void*), void* param);
};

const PluginOs& RealPluginOs();
// The bound table: RealPluginOs() unless a test bound another.
const PluginOs& Os();
// Binds `os` (nullptr: the real one); returns the previous binding.
const PluginOs* BindPluginOs(const PluginOs* os);

}  // namespace qv::core
