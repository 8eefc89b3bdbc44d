// InitRakNetHooks where nothing can be hooked: an image whose build is not
// recognised (the hooking kit itself is the x86 tier's).
#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/plugin_os.h"
#include "network/sdk/rak_client.h"
#include "network/sdk/rak_hooks.h"
#include "support/fake_os.h"
#include "support/sim_memory.h"

namespace kx::sdk {
namespace {

constexpr uint32_t kSampBase = 0x10000000;

bool FindSamp(const char* name, uint32_t* base, uint32_t* size) {
  if (std::string(name) != "samp.dll") return false;
  *base = kSampBase;
  if (size) *size = 0x1000;
  return true;
}

TEST(RakInit, AnUnknownBuildHooksNothingAndWarnsOnceInThePluginLog) {
  qv::test::TempFolder folder;
  qv::test::FakeOs os;
  os.environment["LOCALAPPDATA"] = folder.Path();
  qv::platform::ScopedOsBinding osBinding(os);
  const std::string plugLog = folder.File("qv-plugin.log");
  qv::core::Log::Instance().Open(plugLog);
  qv::test::SimMemory mem;
  mem.Map(kSampBase, 0x1000);  // a file header with no known stamp
  qv::test::ScopedMemBinding memBinding(mem);
  qv::core::PluginOs pluginOs = qv::core::RealPluginOs();
  pluginOs.findModule = &FindSamp;
  const qv::core::PluginOs* previous = qv::core::BindPluginOs(&pluginOs);

  EXPECT_FALSE(InitRakNetHooks());
  EXPECT_FALSE(InitRakNetHooks());
  EXPECT_EQ(GetKXRakClient(), nullptr);
  qv::core::BindPluginOs(previous);

  const std::string plug = qv::test::ReadWholeFile(plugLog);
  size_t n = 0;
  for (size_t at = plug.find("nothing is hooked"); at != std::string::npos; at = plug.find("nothing is hooked", at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 1u) << plug;
}

}  // namespace
}  // namespace kx::sdk
