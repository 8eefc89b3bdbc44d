/*
 * Loads two system DLLs, looks up each entry by name and fills one static table with the
 * addresses. MediaFoundation hands out that table or null, so a caller that gets a pointer may use
 * every field without testing it.
 */
#include "render/media/media_foundation.h"

#include <string>

namespace qv::render {
namespace {

// Only the system's own copy: a DLL of that name beside the game is not asked.
HMODULE LoadSystemDll(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  // On success the length excludes the terminator; for a buffer that is too small it is the size
  // needed, so MAX_PATH or more means dir holds no usable path.
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(dir, n) + L"\\" + name;
  return LoadLibraryExW(path.c_str(), nullptr, 0);
}

template <class T>
bool Bind(HMODULE module, const char* name, T* entry) {
  *entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *entry != nullptr;
}

const MediaFoundationApi* BindMediaFoundation() {
  // Kept loaded for the process: the bound entries point into them.
  HMODULE plat = LoadSystemDll(L"mfplat.dll");
  // Tried only once the first DLL has loaded, so the one null test below covers both.
  HMODULE readWrite = plat != nullptr ? LoadSystemDll(L"mfreadwrite.dll") : nullptr;
  if (readWrite == nullptr) return nullptr;
  static MediaFoundationApi api;
  // The chain stops at the first missing entry and leaves the later fields null; such a table is
  // not returned.
  const bool ok = Bind(plat, "MFStartup", &api.Startup) && Bind(plat, "MFShutdown", &api.Shutdown) &&
                  Bind(plat, "MFCreateMediaType", &api.CreateMediaType) &&
                  Bind(plat, "MFCreateMemoryBuffer", &api.CreateMemoryBuffer) &&
                  Bind(plat, "MFCreateSample", &api.CreateSample) &&
                  Bind(plat, "MFCreateSourceResolver", &api.CreateSourceResolver) &&
                  Bind(plat, "MFCreateWaveFormatExFromMFMediaType", &api.CreateWaveFormatExFromMFMediaType) &&
                  Bind(plat, "MFCreateAsyncResult", &api.CreateAsyncResult) &&
                  Bind(plat, "MFInvokeCallback", &api.InvokeCallback) &&
                  Bind(plat, "MFCreateAttributes", &api.CreateAttributes) &&
                  Bind(readWrite, "MFCreateSinkWriterFromURL", &api.CreateSinkWriterFromURL) &&
                  Bind(readWrite, "MFCreateSourceReaderFromURL", &api.CreateSourceReaderFromURL) &&
                  Bind(readWrite, "MFCreateSourceReaderFromMediaSource", &api.CreateSourceReaderFromMediaSource) &&
                  Bind(readWrite, "MFCreateSourceReaderFromByteStream", &api.CreateSourceReaderFromByteStream);
  return ok ? &api : nullptr;
}

}  // namespace

const MediaFoundationApi* MediaFoundation() {
  // The static's initialiser runs once, even when threads race here, and a null outcome is kept as
  // well: a failed bind is not tried again.
  static const MediaFoundationApi* const api = BindMediaFoundation();
  return api;
}

}  // namespace qv::render
