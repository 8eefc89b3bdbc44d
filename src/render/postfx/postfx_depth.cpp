// The scene depth handed to RenderWare as an INTZ texture, so the depth passes
// can read it; RenderWare's own surface is given back before every Reset.
#include <string>
#include <string_view>

#include "platform/game_memory.h"
#include "platform/memory_region_walk.h"
#include "platform/os_env.h"
#include "platform/utf.h"
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_game_layout.h"
#include "render/postfx/postfx_hook_env.h"

namespace qv::render {
namespace {

namespace L = postfx_layout;

constexpr const char* kOtherModReason = "another graphics mod owns the device and its depth buffer";
constexpr const char* kBackBufferUnreadable = "the backbuffer could not be read";
constexpr const char* kDepthMsaa = "the backbuffer is multisampled - turn AA off to read depth";
constexpr const char* kNoIntz = "this driver does not support INTZ depth textures";
constexpr const char* kGlobalsNotWritable = "RenderWare's depth globals are not where this build expects them";
constexpr const char* kIntzNotCreated = "the INTZ depth texture could not be created";
constexpr const char* kIntzNoSurface = "the INTZ texture has no usable surface";
constexpr uint32_t kPathUnits = 1024;

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// `path` lies in `folder` or below it, ignoring the case of ASCII letters.
bool InFolder(std::wstring_view path, std::wstring_view folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.remove_suffix(1);
  if (folder.empty() || path.size() <= folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    if (FoldAscii(path[i]) != FoldAscii(folder[i])) return false;
  }
  return path[folder.size()] == L'\\' || path[folder.size()] == L'/';
}

// The SysWOW64 folder beside a system32 folder; empty where there is no parent.
std::wstring Wow64Sibling(std::wstring_view folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.remove_suffix(1);
  const size_t cut = folder.find_last_of(L"\\/");
  if (cut == std::wstring_view::npos) return {};
  return std::wstring(folder.substr(0, cut + 1)) + L"SysWOW64";
}

// The name of another mod that manages the depth buffer itself; null for none.
const char* OtherGraphicsMod(platform::OsEnv& os, uint32_t (*modulePath)(uintptr_t, wchar_t*, uint32_t)) {
  if (os.LoadedModuleBase("enbseries.asi") != 0) return "ENBSeries";
  const uintptr_t d3d9 = os.LoadedModuleBase("d3d9.dll");
  if (d3d9 == 0) return nullptr;
  wchar_t path[kPathUnits] = {};
  const uint32_t n = modulePath != nullptr ? modulePath(d3d9, path, kPathUnits) : 0;
  char system[260] = {};
  const uint32_t m = os.SystemFolder(system, sizeof system);
  // Where either cannot be told, nothing proves a wrapper.
  if (n == 0 || n >= kPathUnits || m == 0 || m >= sizeof system) return nullptr;
  const std::wstring folder = platform::Utf8ToWide(std::string_view(system, m));
  const std::wstring_view loaded(path, n);
  // A 32-bit game on 64-bit Windows is told system32 as its system folder
  // while its d3d9.dll reports the folder it was mapped from, SysWOW64
  // beside it: both are the system's own.
  return InFolder(loaded, folder) || InFolder(loaded, Wow64Sibling(folder)) ? nullptr : "a d3d9.dll wrapper";
}

bool GlobalWritable(uint32_t address) { return platform::RangePasses(address, 4, platform::kWriteMaskAny); }

uint32_t Word(GpuObject object) { return static_cast<uint32_t>(object); }

}  // namespace

void PostFX::TakeOverDepth(uintptr_t device) {
  ReleaseStrandedDepth();
  if (!options.depthEnabled || depthActive || !depthReason.empty() || device == 0) return;
  PostFxHookDevice& hd = *HookEnv().device;
  PostFxDevice& d = *deps_.device;
  platform::GameMemory& mem = platform::Mem();
  // 1.
  if (const char* mod = OtherGraphicsMod(platform::Os(), HookEnv().modulePath)) {
    depthReason = kOtherModReason;
    Log(core::kLogWrn,
        "PostFX: NOT taking over scene depth - %s is loaded and manages the depth buffer itself. Use its SSAO, or "
        "remove it and set postfx_depth=1 to use ours; both at once breaks the picture.",
        mod);
    return;
  }
  // 2.
  SurfaceDesc bb;
  if (!hd.BackBufferDesc(device, &bb)) {
    depthReason = kBackBufferUnreadable;
    return;
  }
  if (bb.multiSampleType != 0) {
    depthReason = kDepthMsaa;
    Log(core::kLogWrn, "PostFX: depth capture unavailable - MSAA backbuffer");
    return;
  }
  // 3.
  if (!hd.SupportsIntz(device, bb.format)) {
    depthReason = kNoIntz;
    Log(core::kLogWrn, "PostFX: depth capture unavailable - no INTZ support");
    return;
  }
  // 4.
  if (!GlobalWritable(L::kRwDepthSurface) || !GlobalWritable(L::kRwDepthCompanion)) {
    depthReason = kGlobalsNotWritable;
    Log(core::kLogWrn, "PostFX: depth capture unavailable - RW globals not writable (not gta_sa.exe 1.0 US?)");
    return;
  }
  // 5. RenderWare has no depth surface yet: tried again next frame.
  uint32_t rw = 0;
  if (!mem.ReadValue(L::kRwDepthSurface, rw) || rw == 0) return;
  // 6.
  intzTexture = d.CreateTexture(device, bb.width, bb.height, kUsageDepthStencil, kFmtIntz, kPoolDefault);
  if (intzTexture == 0) {
    depthReason = kIntzNotCreated;
    Log(core::kLogWrn, "PostFX: depth capture unavailable - CreateTexture(INTZ) failed");
    return;
  }
  intzSurface = d.SurfaceLevel0(intzTexture);
  if (intzSurface == 0) {
    depthReason = kIntzNoSurface;
    RestoreDepth();
    return;
  }
  // 7.
  if (!mem.WriteValue(L::kRwDepthSurface, Word(intzSurface))) {
    depthReason = kGlobalsNotWritable;
    RestoreDepth();
    return;
  }
  rwDepthSurface = rw;
  mem.WriteValue(L::kRwDepthCompanion, uint32_t{0});
  intzWidth = bb.width;
  intzHeight = bb.height;
  depthActive = true;
  Log(core::kLogInf, "PostFX: scene depth is now readable - INTZ %ux%u handed to RenderWare (was %p)", bb.width,
      bb.height, reinterpret_cast<void*>(static_cast<uintptr_t>(rw)));
}

void PostFX::RestoreDepth() {
  platform::GameMemory& mem = platform::Mem();
  if (depthActive && rwDepthSurface != 0) {
    const bool back = GlobalWritable(L::kRwDepthSurface) && mem.WriteValue(L::kRwDepthSurface, rwDepthSurface);
    if (GlobalWritable(L::kRwDepthCompanion)) mem.WriteValue(L::kRwDepthCompanion, uint32_t{0});
    uint32_t now = 0;
    const bool stillOurs = !mem.ReadValue(L::kRwDepthSurface, now) || now == Word(intzSurface);
    if (!back && stillOurs) {
      // Released now, RenderWare would go on drawing into a freed surface.
      Drop(&strandedIntzSurface);
      Drop(&strandedIntzTexture);
      strandedIntzSurface = intzSurface;
      strandedIntzTexture = intzTexture;
      intzSurface = intzTexture = 0;
      Log(core::kLogWrn,
          "PostFX: RenderWare's depth surface could not be written back - the INTZ surface is kept while RenderWare "
          "still holds it");
    }
  }
  Drop(&intzSurface);
  Drop(&intzTexture);
  rwDepthSurface = 0;
  intzWidth = intzHeight = 0;
  depthActive = false;
  ReleaseStrandedDepth();
}

void PostFX::ReleaseStrandedDepth() {
  if (strandedIntzSurface == 0) return;
  uint32_t now = 0;
  if (!platform::Mem().ReadValue(L::kRwDepthSurface, now) || now == Word(strandedIntzSurface)) return;
  Drop(&strandedIntzSurface);
  Drop(&strandedIntzTexture);
}

}  // namespace qv::render
