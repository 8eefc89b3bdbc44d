// InitRakNetHooks where nothing can be hooked: an image whose build is not
// recognised (the hooking kit itself is the x86 tier's).
#include <gtest/gtest.h>

#include <string>

#include "core/log/log.h"
#include "samp/rak_client.h"
#include "samp/rak_hooks.h"
#include "support/fake_os.h"
#include "support/samp_module_binding.h"
#include "support/sdk_log_capture.h"
#include "support/sim_memory.h"

namespace kx::sdk {
namespace {

constexpr uint32_t kSampBase = 0x10000000;

TEST(RakInit, AnUnknownBuildHooksNothingAndWarnsOnceInThePluginLog) {
  qv::test::SdkLogCapture sdkLog;
  qv::test::TempFolder folder;
  const std::string plugLog = folder.File("qv-plugin.log");
  qv::core::Log::Instance().Open(plugLog);
  qv::test::SimMemory mem;
  mem.Map(kSampBase, 0x1000);  // a file header with no known stamp
  qv::test::ScopedMemBinding memBinding(mem);
  qv::test::ScopedSampModule samp(kSampBase, 0x1000);

  EXPECT_FALSE(InitRakNetHooks());
  EXPECT_FALSE(InitRakNetHooks());
  EXPECT_EQ(GetKXRakClient(), nullptr);
  EXPECT_EQ(sdkLog.Count("[kx::sdk] Unsupported SAMP version. Hooking aborted."), 2u);

  const std::string plug = qv::test::ReadWholeFile(plugLog);
  size_t n = 0;
  for (size_t at = plug.find("nothing is hooked"); at != std::string::npos; at = plug.find("nothing is hooked", at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 1u) << plug;
}

}  // namespace
}  // namespace kx::sdk
