/*
 * Backs the hook tests with a scripted hook kit, a module-path lookup over a map, and the fixture
 * that wires both into the render hook environment. The kit's callbacks capture nothing, so they
 * share their state with the tests through HookKit(). That state and ModulePaths() are
 * function-local statics that outlive a case, so the constructor empties them before it installs
 * the environment, and the destructor puts the saved one back.
 */
#include "postfx/postfx_hooks_fixture.h"

#include <cstdio>

#include "platform/minhook/minhook.h"

namespace qv::test {
namespace {

render::PostFX* g_fx = nullptr;

std::string Hex(uintptr_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%08lX", static_cast<unsigned long>(v));
  return b;
}

}  // namespace

HookKitScript& HookKit() {
  static HookKitScript kit;
  return kit;
}

const core::HookManager::Backend kScriptedHookKit = {
    [] { return platform::MH_OK; },
    [](void* target, void*, void** original) {
      const uintptr_t t = reinterpret_cast<uintptr_t>(target);
      HookKit().calls.push_back("create " + Hex(t));
      // The call is already recorded here, so a refused target still leaves its "create" entry.
      if (HookKit().refuse.count(t) != 0) return platform::MH_ERROR_MEMORY_ALLOC;
      *original = reinterpret_cast<void*>(t + kTrampolineBias);
      return platform::MH_OK;
    },
    [](void* target) {
      HookKit().calls.push_back("enable " + Hex(reinterpret_cast<uintptr_t>(target)));
      return platform::MH_OK;
    },
    [](void*) { return platform::MH_OK; },
    [](void*) { return platform::MH_OK; },
};

std::map<uintptr_t, std::wstring>& ModulePaths() {
  static std::map<uintptr_t, std::wstring> paths;
  return paths;
}

namespace {

uint32_t FakeModulePath(uintptr_t module, wchar_t* buf, uint32_t size) {
  const auto it = ModulePaths().find(module);
  if (it == ModulePaths().end() || size == 0) return 0;
  const std::wstring& path = it->second;
  // A path that does not fit is cut to size - 1 characters, terminated, and reported as size. With
  // size 4, "abc" returns 3, while "abcdef" stores "abc" and returns 4.
  const size_t copied = path.size() < size ? path.size() : size - 1;
  path.copy(buf, copied);
  buf[copied] = L'\0';
  return path.size() < size ? static_cast<uint32_t>(path.size()) : size;
}

}  // namespace

void* DetourMarker(render::PostFxDetour which) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(0xDE000 + static_cast<int>(which)));
}

const SiteCopy kShininessCopy{0x5D8AD0, {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x0D, 0xC4, 0x12, 0x8D, 0x00, 0x8B, 0x04, 0x01}};
const SiteCopy kRender2dStuffCopy{0x53E230, {0xA1, 0x24, 0x7B, 0xC9, 0x00, 0x83, 0xEC, 0x18}};
const SiteCopy kRenderSceneCopy{0x53DF40, {0xD9, 0x05, 0x2C, 0x13, 0xC8, 0x00, 0x83, 0xEC, 0x08}};

PostFxHooksFixture::PostFxHooksFixture() : saved_(render::HookEnv()) {
  HookKit() = HookKitScript{};
  g_fx = &fx;
  ModulePaths().clear();
  render::HookEnv() = {&hooks, &hookDevice, [] { return g_fx; }, &DetourMarker, &FakeModulePath};
  fx.lastDevice = kHookDevice;
}

PostFxHooksFixture::~PostFxHooksFixture() {
  render::HookEnv() = saved_;
  g_fx = nullptr;
}

void PostFxHooksFixture::LaySite(const SiteCopy& site) {
  // Rounds down to the 4 KB page: 0x5D8AD0 maps 0x5D8000. None of the three sites crosses a page
  // end, so one page is enough.
  sim.Map(site.address & ~0xFFFu, 0x1000, SimMemory::kReadCode);
  sim.Poke(site.address, site.bytes.data(), site.bytes.size());
}

void PostFxHooksFixture::LayAllSites() {
  LaySite(kShininessCopy);
  LaySite(kRender2dStuffCopy);
  LaySite(kRenderSceneCopy);
}

}  // namespace qv::test
