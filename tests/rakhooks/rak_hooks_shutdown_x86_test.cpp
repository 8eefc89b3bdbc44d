// The plug-in's own teardown rows against SA:MP's RakNet client, incoming-RPC
// routine and chat input hooked for real in a samp.dll image of build R5:
// afterwards every byte of SA:MP's is its own again, and nothing of ours can
// come back (a re-arm, a replay, a typed command). One program of its own:
// the hooks belong to the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/plugin_state.h"
#include "plugin/shutdown_steps.h"
#include "samp/chat_commands.h"
#include "samp/rak_client.h"
#include "samp/rak_hooks.h"
#include "support/log_capture.h"
#include "support/raw_call_x86.h"
#include "support/sdk_log_capture.h"
#include "support/sim_rak_client.h"
#include "support/sim_samp_image.h"

namespace kx::sdk {
namespace {

using qv::test::CallRaw;
using qv::test::SimRakClient;
using qv::test::SimSampImage;
using Bytes = std::vector<uint8_t>;

constexpr size_t kStubBytes = 16;

uint32_t W(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
Bytes At(uint32_t address) {
  const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
  return Bytes(p, p + kStubBytes);
}

// Every SA:MP entry the plug-in hooks or may hook, as the image holds it now.
std::vector<Bytes> SampEntries() {
  std::vector<Bytes> out;
  for (uint32_t slot = 0; slot < kRakClientSlotCount; ++slot) out.push_back(At(SimRakClient::StubOf(slot)));
  out.push_back(At(SimRakClient::HandleRpcStub()));
  out.push_back(At(SimSampImage::SendCommandAddress()));
  return out;
}

void NoHooks() {}
void NoPresence() {}
void NoFlush() {}
const qv::core::ShutdownDeps kDeps{&NoHooks, &NoPresence, &NoFlush};

TEST(RakHooksShutdownX86, TheShutdownRowsGiveSaMpItsBytesBackForGood) {
  qv::test::SdkLogCapture sdkLog;
  qv::test::LogCapture log;
  ASSERT_TRUE(SimRakClient::Install(SampVersion::R5)) << "samp.dll's range could not be mapped";
  const std::vector<Bytes> stock = SampEntries();
  ASSERT_TRUE(InitRakNetHooks());
  int commands = 0;
  ASSERT_TRUE(RegisterChatCommand("qvtest", [&](const char*) { ++commands; }));
  const std::vector<Bytes> hooked = SampEntries();
  int changed = 0;
  for (size_t i = 0; i < stock.size(); ++i) changed += hooked[i] != stock[i] ? 1 : 0;
  ASSERT_EQ(changed, 10) << "eight client slots, the incoming routine and the chat input";

  qv::core::PluginState plugin;
  plugin.ready = true;
  ASSERT_TRUE(qv::core::RunShutdown(plugin, qv::core::ShutdownSteps(), kDeps, &qv::core::GuardStage));
  const std::vector<Bytes> after = SampEntries();
  for (size_t i = 0; i < stock.size(); ++i) EXPECT_EQ(after[i], stock[i]) << "entry " << i;
  EXPECT_EQ(log.Count("[INF]RpcManager: 10 SA:MP hooks removed"), 1u);
  EXPECT_EQ(log.Count("faulted"), 0u);

  // Nothing of ours returns: the watchdog's re-arm finds no hook to put back.
  EXPECT_EQ(RearmIncomingRpcHook(), RearmResult::kNotInstalled);
  EXPECT_EQ(At(SimRakClient::HandleRpcStub()), stock[kRakClientSlotCount]);
  const uint8_t rpc[] = {0x21};
  ReplayBlockedRpc(0x21, rpc, sizeof rpc);
  EXPECT_TRUE(SimRakClient::Calls().empty()) << "a replay reached SA:MP's routine";
  EXPECT_EQ(sdkLog.Count("Cannot replay RPC 33: hook not initialized"), 1u) << sdkLog.Text();
  // A typed command is SA:MP's own again.
  const char* text = "/qvtest go";
  CallRaw({SimSampImage::SendCommandAddress(), SimSampImage::kInput, 0, 1, {W(text)}});
  EXPECT_EQ(commands, 0);
  const auto passed = SimSampImage::SendCommandCalls();
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].text, text);

  // A second teardown has nothing left to take out, and says nothing.
  EXPECT_EQ(RemoveRakNetHooks(), 0);
  EXPECT_FALSE(RemoveChatCommandHook());
  EXPECT_EQ(sdkLog.Count("could not be removed"), 0u) << sdkLog.Text();
}

}  // namespace
}  // namespace kx::sdk
