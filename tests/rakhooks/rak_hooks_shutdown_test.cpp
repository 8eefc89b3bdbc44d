// The plug-in's own teardown rows against SA:MP's RakNet client, incoming-RPC
// routine and chat input, hooked in a simulated samp.dll of build R5 through a
// kit that lays its jumps into the image: afterwards every entry holds SA:MP's
// bytes again and nothing of ours can come back. One program of its own: the
// hooks and the client wrapper belong to the process.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "plugin/plugin_state.h"
#include "plugin/shutdown_steps.h"
#include "samp/chat_commands.h"
#include "samp/rak_hooks.h"
#include "samp/rak_interface.h"
#include "samp/samp_hook_kit.h"
#include "support/log_capture.h"
#include "support/samp_module_binding.h"
#include "support/sdk_log_capture.h"
#include "support/sim_memory.h"
#include "support/sim_samp_dll.h"

namespace kx::sdk {
namespace {

using qv::platform::MH_ERROR_ALREADY_CREATED;
using qv::platform::MH_ERROR_NOT_CREATED;
using qv::platform::MH_OK;
using qv::platform::MH_STATUS;
using qv::test::SimMemory;
using qv::test::SimSampDll;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEntryBytes = 16;
constexpr uint32_t kStubs = SimSampDll::kBase + 0x1000;  // client slot n at kStubs + 16n
constexpr uint32_t kInterface = 0x30100000;
constexpr uint32_t kTable = 0x30101000;

uint32_t W(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A kit as the engine behaves towards the image: `E9 rel32` over the entry
// while enabled, the bytes it covered back on removal.
struct JumpKit {
  static inline SimMemory* sim = nullptr;
  static inline std::map<uint32_t, Bytes> covered;
  static inline std::map<uint32_t, uint32_t> detours;

  static MH_STATUS Init() { return MH_OK; }
  static MH_STATUS Create(void* target, void* detour, void** original) {
    const uint32_t at = W(target);
    if (covered.count(at) != 0) return MH_ERROR_ALREADY_CREATED;
    covered[at] = sim->Peek(at, 5);
    detours[at] = W(detour);
    *original = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7F000000u + (at & 0xFFFFFF)));
    return MH_OK;
  }
  static MH_STATUS Enable(void* target) {
    const uint32_t at = W(target);
    if (covered.count(at) == 0) return MH_ERROR_NOT_CREATED;
    const uint32_t rel = detours[at] - (at + 5);
    sim->Poke(at, {0xE9, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8), static_cast<uint8_t>(rel >> 16),
                   static_cast<uint8_t>(rel >> 24)});
    return MH_OK;
  }
  static MH_STATUS Remove(void* target) {
    const auto it = covered.find(W(target));
    if (it == covered.end()) return MH_ERROR_NOT_CREATED;
    sim->Poke(it->first, it->second.data(), it->second.size());
    covered.erase(it);
    return MH_OK;
  }
  static constexpr SampHookKit kKit{&Init, &Create, &Enable, &Remove};
};

// SA:MP's RakNet client beside the image: an interface object whose table
// reaches a stub per slot, each with bytes of its own.
void LayRakClient(SimMemory& mem, const SimSampDll& samp) {
  mem.Map(kStubs, 0x1000, SimMemory::kReadCode);
  mem.Map(kInterface, 0x2000);
  for (uint32_t slot = 0; slot < kRakClientSlotCount; ++slot) {
    mem.Poke(kStubs + kEntryBytes * slot, {0x55, 0x8B, 0xEC, 0x83, 0xEC, static_cast<uint8_t>(slot), 0x90, 0xC3});
    mem.PokeValue<uint32_t>(kTable + 4 * slot, kStubs + kEntryBytes * slot);
  }
  mem.PokeValue<uint32_t>(kInterface, kTable);
  mem.PokeValue<uint32_t>(SimSampDll::kNetGame + samp.Offsets().rakClientSlot, kInterface);
  for (const uint32_t routine : {samp.Offsets().handleRpcPacket, samp.Record().sendCommand}) {
    const uint32_t at = SimSampDll::kBase + routine;
    mem.Map(at & ~0xFFFu, 0x1000, SimMemory::kReadCode);
    mem.Poke(at, {0x6A, 0xFF, 0x68, static_cast<uint8_t>(routine), 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00});
  }
}

// Every SA:MP entry the plug-in hooks or may hook, as the image holds it now.
std::vector<Bytes> SampEntries(const SimMemory& mem, const SimSampDll& samp) {
  std::vector<Bytes> out;
  for (uint32_t slot = 0; slot < kRakClientSlotCount; ++slot) {
    out.push_back(mem.Peek(kStubs + kEntryBytes * slot, kEntryBytes));
  }
  out.push_back(mem.Peek(SimSampDll::kBase + samp.Offsets().handleRpcPacket, kEntryBytes));
  out.push_back(mem.Peek(SimSampDll::kBase + samp.Record().sendCommand, kEntryBytes));
  return out;
}

void NoHooks() {}
void NoPresence() {}
void NoFlush() {}
const qv::core::ShutdownDeps kDeps{&NoHooks, &NoPresence, &NoFlush};

TEST(RakHooksShutdown, TheShutdownRowsGiveSaMpItsBytesBackForGood) {
  qv::test::SdkLogCapture sdkLog;
  qv::test::LogCapture log;
  SimMemory mem;
  qv::test::ScopedMemBinding memBinding(mem);
  SimSampDll samp(mem, SampVersion::R5);
  qv::test::ScopedSampModule module(SimSampDll::kBase, SimSampDll::kImageSize);
  LayRakClient(mem, samp);
  JumpKit::sim = &mem;
  const SampHookKit* before = BindSampHookKit(&JumpKit::kKit);

  const std::vector<Bytes> stock = SampEntries(mem, samp);
  ASSERT_TRUE(InitRakNetHooks());
  ASSERT_TRUE(RegisterChatCommand("qvtest", [](const char*) {}));
  const std::vector<Bytes> hooked = SampEntries(mem, samp);
  int changed = 0;
  for (size_t i = 0; i < stock.size(); ++i) changed += hooked[i] != stock[i] ? 1 : 0;
  ASSERT_EQ(changed, 10) << "eight client slots, the incoming routine and the chat input";

  qv::core::PluginState plugin;
  plugin.ready = true;
  ASSERT_TRUE(qv::core::RunShutdown(plugin, qv::core::ShutdownSteps(), kDeps, &qv::core::GuardStage));
  const std::vector<Bytes> after = SampEntries(mem, samp);
  for (size_t i = 0; i < stock.size(); ++i) EXPECT_EQ(after[i], stock[i]) << "entry " << i;
  EXPECT_EQ(log.Count("[INF]RpcManager: 10 SA:MP hooks removed"), 1u);
  EXPECT_EQ(log.Count("faulted"), 0u);

  // Nothing of ours returns: the watchdog's re-arm finds no hook to put back.
  EXPECT_EQ(RearmIncomingRpcHook(), RearmResult::kNotInstalled);
  EXPECT_EQ(mem.Peek(SimSampDll::kBase + samp.Offsets().handleRpcPacket, kEntryBytes), stock[kRakClientSlotCount]);
  // A second teardown has nothing left to take out, and says nothing.
  EXPECT_EQ(RemoveRakNetHooks(), 0);
  EXPECT_FALSE(RemoveChatCommandHook());
  EXPECT_EQ(sdkLog.Count("could not be removed"), 0u) << sdkLog.Text();
  BindSampHookKit(before);
}

}  // namespace
}  // namespace kx::sdk
