// The access layer on real 32-bit code: samp.dll's range mapped at its
// preferred base with stubs that reach recording fakes of each routine's
// convention, called and hooked for real.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>
#include <vector>

#include "samp/chat_commands.h"
#include "samp/chat_output.h"
#include "samp/memory_access.h"
#include "samp/samp_version.h"
#include "platform/game_memory.h"
#include "support/raw_call_x86.h"
#include "support/samp_module_binding.h"
#include "support/sdk_log_capture.h"
#include "support/sim_samp_image.h"

namespace {

using kx::sdk::SampVersion;
using qv::test::CallRaw;
using qv::test::RawCallResult;
using qv::test::SimSampImage;

// Narrowing a pointer to 32 bits loses nothing only because this test runs as a 32-bit process.
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
// Hooking rewrites code bytes behind the compiler's back, so volatile forces a fresh read from
// memory each time.
uint8_t FirstByte(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(a)); }

class SampX86 : public ::testing::Test {
 protected:
  // The address range has to be mapped before an image can be laid into it. Each test starts from
  // an R3 image and may lay another over it.
  void SetUp() override {
    ASSERT_TRUE(SimSampImage::Map());
    SimSampImage::Lay(SampVersion::R3);
  }
  qv::test::SdkLogCapture log_;
  qv::test::ScopedSampModule module_{SimSampImage::kBase};
};

TEST_F(SampX86, ChatLineReachesAddEntryWithSixArgumentsAndABalancedStack) {
  const char* texts[] = {"QV: ready", "second", "third"};
  for (uint32_t i = 0; i < 3; ++i) {
    // Called as any cdecl caller would: the caller pops its own two arguments.
    RawCallResult r = CallRaw({Addr(reinterpret_cast<const void*>(&kx::sdk::SendChatMessage)), 0, 0, 2,
                               {Addr(texts[i]), 0xFF336600u + i}});
    // A bool comes back in the low byte of eax and the upper bits may hold anything, so they are
    // masked off.
    EXPECT_EQ(r.eax & 0xFF, 1u);
    // A cdecl function leaves its arguments for the caller to pop: two of 4 bytes each are still
    // on the stack, hence -8.
    EXPECT_EQ(r.espDelta, -8);
  }
  const auto calls = SimSampImage::AddEntryCalls();
  ASSERT_EQ(calls.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    // The chat object is one of the six arguments. The other five take 4 bytes each on the stack,
    // which makes the 20 bytes popped.
    EXPECT_EQ(calls[i].chat, SimSampImage::kChat);
    EXPECT_EQ(calls[i].type, 8);
    EXPECT_EQ(calls[i].text, texts[i]);
    EXPECT_EQ(calls[i].prefix, "");
    EXPECT_EQ(calls[i].textColour, 0xFF336600u + i);
    EXPECT_EQ(calls[i].prefixColour, 0xFF336600u + i);
    // The add-entry pops its 20 bytes: every call finds the stack where the first did.
    EXPECT_EQ(calls[i].frame, calls[0].frame);
  }
}

TEST_F(SampX86, ClaimedCommandNeverReachesSendCommandOtherTextDoes) {
  const uint32_t stub = SimSampImage::SendCommandAddress();
  // 0xB8 opens the stub's own mov into eax and 0xE9 is a relative jump, so the first byte tells
  // whether a hook is in place.
  ASSERT_EQ(FirstByte(stub), 0xB8);
  std::vector<std::string> got;
  // The handler sends a chat line itself, which shows that the layer can be called again from
  // inside a command.
  ASSERT_TRUE(kx::sdk::RegisterChatCommand("QvTest", [&](const char* args) {
    got.push_back(args);
    kx::sdk::SendChatMessage("from the command", 0xFFFFFFFF);
  }));
  EXPECT_EQ(FirstByte(stub), 0xE9) << "SendCommand is not hooked";
  // SA:MP's own call: the input object in ecx, the text on the stack, 4 bytes popped.
  for (const char* text : {"/QVTEST   go", "hello", "/qvtestx", "/ qvtest"}) {
    SCOPED_TRACE(text);
    RawCallResult r = CallRaw({stub, SimSampImage::kInput, 0, 1, {Addr(text)}});
    EXPECT_EQ(r.espDelta, 0);
  }
  // Only the first text is claimed: case is ignored and the spaces before the argument are
  // dropped, leaving "go". "/qvtestx" is a longer word and "/ qvtest" has a space after the slash,
  // so both go on to the game with "hello".
  EXPECT_EQ(got, std::vector<std::string>{"go"});
  const auto passed = SimSampImage::SendCommandCalls();
  ASSERT_EQ(passed.size(), 3u);
  EXPECT_EQ(passed[0].text, "hello");
  EXPECT_EQ(passed[1].text, "/qvtestx");
  EXPECT_EQ(passed[2].text, "/ qvtest");
  // The object arrives in ecx, so the hook has to hand that register on intact to the original
  // routine.
  for (const auto& p : passed) EXPECT_EQ(p.input, SimSampImage::kInput);
  const auto lines = SimSampImage::AddEntryCalls();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "from the command");
}

TEST_F(SampX86, ClosedHeaderPageIsReadAndLeftClosed) {
  ASSERT_TRUE(SimSampImage::SetProtection(SimSampImage::kBase, 0x1000, PROT_NONE));
  qv::platform::GameMemory& mem = qv::platform::Mem();
  uint32_t direct = 0;
  // This establishes the precondition: if a plain read worked, the forced read below would prove
  // nothing.
  EXPECT_FALSE(mem.ReadValue(SimSampImage::kBase + 0x120, direct)) << "the page is not really closed";
  EXPECT_EQ(kx::sdk::ReadDwordForced(SimSampImage::kBase + 0x120), 0x5C0B4243u);
  // Detection reads R3's stamp from this same closed page, so it too depends on the forced read.
  kx::sdk::SampVersionCache cache;
  EXPECT_EQ(cache.Get(), SampVersion::R3);
  qv::platform::MemRegion r;
  // Asking about an address inside the page must give exactly that one page, still without access,
  // so the forced read put the protection back.
  ASSERT_TRUE(mem.QueryRegion(SimSampImage::kBase + 0x10, &r));
  EXPECT_EQ(r.base, SimSampImage::kBase);
  EXPECT_EQ(r.end, uint64_t{SimSampImage::kBase} + 0x1000);
  EXPECT_EQ(r.protect, qv::platform::kPageNoAccess);
  EXPECT_FALSE(mem.ReadValue(SimSampImage::kBase + 0x120, direct));
}

TEST_F(SampX86, UnknownBuildInstallsNoHook) {
  // This replaces the R3 image from SetUp with one whose stamp matches no build.
  SimSampImage::Lay(SampVersion::Unknown);
  kx::sdk::SampVersionCache cache;
  ASSERT_EQ(cache.Get(), SampVersion::Unknown);
  kx::sdk::ChatCommands commands(kx::sdk::ChatCommands::kHookingKit);
  EXPECT_FALSE(commands.Register({SimSampImage::kBase, SampVersion::Unknown}, "qvupdate", [](const char*) {}));
  // The failed registration is reported once, and the stub's first byte below shows that the code
  // was left untouched.
  EXPECT_EQ(log_.Count("[RegisterChatCommand] Failed to install SendCommand hook"), 1u);
  EXPECT_EQ(FirstByte(SimSampImage::SendCommandAddress()), 0xB8);
}

}  // namespace
