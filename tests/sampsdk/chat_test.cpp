// Chat output and chat commands on a simulated samp.dll, with the hooking kit
// and SA:MP's routines replaced by recording fakes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "samp/chat_command_parse.h"
#include "samp/chat_commands.h"
#include "samp/chat_output.h"
#include "samp/samp_routines.h"
#include "support/fake_game_calls.h"
#include "support/no_access_page.h"
#include "support/sdk_log_capture.h"
#include "support/sim_memory.h"
#include "support/sim_samp_dll.h"

namespace {

using kx::sdk::ChatCommands;
using qv::platform::MH_ERROR_ALREADY_INITIALIZED;
using qv::platform::MH_ERROR_MEMORY_ALLOC;
using qv::platform::MH_OK;
using qv::platform::MH_STATUS;
using kx::sdk::SampVersion;
using qv::test::FakeGameRoutine;
using qv::test::ScopedMemBinding;
using qv::test::SdkLogCapture;
using qv::test::SimMemory;
using qv::test::SimSampDll;

// The word runs from the slash to the first blank and is folded to lower case. The run of blanks
// after it is skipped and the rest is kept as typed, so "/QvDlgPos 10 20 " gives "qvdlgpos" and
// "10 20 " with its trailing blank.
TEST(ParseChatCommand, WordRules) {
  struct Case {
    const char* text;
    bool command;
    const char* word;
    const char* args;
  } cases[] = {
      {"/QVUPDATE   now", true, "qvupdate", "now"},
      {"/qvupdatex", true, "qvupdatex", ""},
      {"/ qvupdate", true, "", "qvupdate"},
      {"/qv\tupdate now", true, "qv\tupdate", "now"},  // only blanks end the word
      {"/QvDlgPos 10 20 ", true, "qvdlgpos", "10 20 "},
      {"/ZAZ AZ", true, "zaz", "AZ"},  // both ends of the folded range; arguments keep their case
      {"/", true, "", ""},
      {"/\xC8" "AU", true, "\xC8" "au", ""},  // bytes above ASCII stay as they are
      {"qvupdate", false, "", ""},
      {" /qvupdate", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const kx::sdk::ParsedChatCommand p = kx::sdk::ParseChatCommand(c.text);
    EXPECT_EQ(p.isCommand, c.command);
    EXPECT_EQ(p.word, c.word);
    EXPECT_STREQ(p.args, c.args);
  }
  // Null text counts as no command, just like text without a leading slash.
  EXPECT_FALSE(kx::sdk::ParseChatCommand(nullptr).isCommand);
}

// The hooking kit's three steps and the take-back, scripted per test.
struct FakeKit {
  // The kit is handed over as addresses of static functions with no object behind them, so the
  // script and the counters have to be static too.
  static inline MH_STATUS initResult, createResult, enableResult;
  static inline int inits, creates, enables, removes;
  static inline void* target;
  static inline void* removed;
  static inline void* detour;
  // Create hands this address out as the original routine. The fixture puts its recording fake at
  // the same address, so whatever is passed on ends up there.
  static constexpr uint32_t kTrampoline = 0x7FFF0000;

  // Static state outlives a test, so the fixture's constructor calls this before each one;
  // otherwise counts and scripted failures would leak into the next test.
  static void Reset() {
    initResult = createResult = enableResult = MH_OK;
    inits = creates = enables = removes = 0;
    target = removed = detour = nullptr;
  }
  // The comma operator counts the call first and then returns the scripted result, so failed
  // attempts are counted as well.
  static MH_STATUS Init() { return ++inits, initResult; }
  static MH_STATUS Create(void* t, void* d, void** original) {
    ++creates;
    target = t;
    detour = d;
    // The trampoline is given out only on success; a failed create leaves the caller's pointer as
    // it was.
    if (createResult == MH_OK) *original = reinterpret_cast<void*>(uintptr_t{kTrampoline});
    return createResult;
  }
  static MH_STATUS Enable(void*) { return ++enables, enableResult; }
  static MH_STATUS Remove(void* t) { return ++removes, removed = t, MH_OK; }
  static constexpr ChatCommands::Kit kKit{&Init, &Create, &Enable, &Remove};
};

class ChatCommandsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the simulated memory exists before the binding and
  // the simulated DLL that refer to it. The hook table starts empty for each test.
  ChatCommandsTest() : bind_(mem_), samp_(mem_, SampVersion::R3), commands_(FakeKit::kKit) {
    FakeKit::Reset();
    // The text is copied into a string during the call, so later checks do not depend on how long
    // the caller's buffer lives.
    sampOriginal_.Does([this](uint32_t input, const char* text) { passed_.push_back({input, text}); });
  }
  bool Register(const char* name, kx::sdk::ChatCommandCallback cb) {
    return commands_.Register(samp_.Image(), name, std::move(cb));
  }

  struct Passed {
    uint32_t input;
    std::string text;
  };
  SdkLogCapture log_;
  SimMemory mem_;
  ScopedMemBinding bind_;
  SimSampDll samp_;
  ChatCommands commands_;
  // A fake placed at the trampoline address stands for SA:MP's own routine behind the hook.
  FakeGameRoutine<kx::sdk::SendCommandRoutine> sampOriginal_{kx::sdk::SendCommandAt(FakeKit::kTrampoline)};
  std::vector<Passed> passed_;
};

// Six lines are sent and two are claimed. The other four must arrive at the original in their
// order, with text and input pointer unchanged.
TEST_F(ChatCommandsTest, ClaimedCommandNeverReachesSampOtherTextDoes) {
  std::vector<std::string> got;
  ASSERT_TRUE(Register("QvUpdate", [&](const char* args) { got.push_back(args); }));
  EXPECT_TRUE(commands_.HookInstalled());
  // The R3 offset is written out here instead of being taken from the production table, so a wrong
  // table entry fails the test.
  EXPECT_EQ(FakeKit::target, reinterpret_cast<void*>(uintptr_t{SimSampDll::kBase + 0x69190}));
  EXPECT_EQ(FakeKit::detour, reinterpret_cast<void*>(&kx::sdk::hkSendCommand));
  // Any recognisable value will do, because the code under test only has to pass it through.
  constexpr uint32_t kInput = 0x30060000;
  commands_.OnSendCommand(kInput, "/QVUPDATE   now");
  commands_.OnSendCommand(kInput, "/qvupdate");
  commands_.OnSendCommand(kInput, "/qvupdatex");
  commands_.OnSendCommand(kInput, "/ qvupdate");
  commands_.OnSendCommand(kInput, "hello /qvupdate");
  commands_.OnSendCommand(kInput, "/");
  // A command without arguments gives its callback an empty string, not null. "/qvupdatex" is not
  // claimed because the whole word must match, and "/ qvupdate" is not because its word is empty.
  EXPECT_EQ(got, (std::vector<std::string>{"now", ""}));
  ASSERT_EQ(passed_.size(), 4u);
  EXPECT_EQ(passed_[0].text, "/qvupdatex");
  EXPECT_EQ(passed_[1].text, "/ qvupdate");
  EXPECT_EQ(passed_[2].text, "hello /qvupdate");
  EXPECT_EQ(passed_[3].text, "/");
  for (const Passed& p : passed_) EXPECT_EQ(p.input, kInput);
  // The detour is installed once.
  ASSERT_TRUE(Register("qvdlgpos", [](const char*) {}));
  // Registering a second name must reuse the detour that is already in place, so the kit sees no
  // further create.
  EXPECT_EQ(FakeKit::creates, 1);
}

// Shutdown takes the hook off SA:MP's routine once; a later registration hooks it again.
TEST_F(ChatCommandsTest, RemovingTheHookTakesItOffSampsRoutineOnce) {
  // The result tells whether a hook was taken off, so a call with nothing installed gives false
  // and does not reach the kit.
  EXPECT_FALSE(commands_.RemoveHook()) << "nothing hooked yet";
  EXPECT_EQ(FakeKit::removes, 0);
  ASSERT_TRUE(Register("qvupdate", [](const char*) {}));
  EXPECT_TRUE(commands_.RemoveHook());
  EXPECT_EQ(FakeKit::removed, reinterpret_cast<void*>(uintptr_t{SimSampDll::kBase + 0x69190}));
  EXPECT_FALSE(commands_.HookInstalled());
  // After a removal the state is the same as before the first installation, and a second call must
  // not ask the kit to remove the target again.
  EXPECT_FALSE(commands_.RemoveHook());
  EXPECT_EQ(FakeKit::removes, 1);
  ASSERT_TRUE(Register("qvdlgpos", [](const char*) {}));
  EXPECT_TRUE(commands_.HookInstalled());
  // The second registration has to go through create again, because the removal dropped the first
  // hook.
  EXPECT_EQ(FakeKit::creates, 2);
}

// Names are folded when they are registered as well as when they are dispatched, so "cmd" and
// "CMD" share one entry and the later callback wins.
TEST_F(ChatCommandsTest, ReRegistrationReplacesTheCallback) {
  int first = 0, second = 0;
  ASSERT_TRUE(Register("cmd", [&](const char*) { ++first; }));
  ASSERT_TRUE(Register("CMD", [&](const char*) { ++second; }));
  EXPECT_TRUE(commands_.Dispatch("/cmd"));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

// The first /outer adds inner and replaces itself, leaving the count at 0. Then /inner adds 1 and
// the new outer adds 10, which gives 11.
TEST_F(ChatCommandsTest, CallbackMayRegisterACommand) {
  int later = 0;
  ASSERT_TRUE(Register("outer", [&](const char*) {
    EXPECT_TRUE(Register("inner", [&](const char*) { ++later; }));
    // The running callback replaces its own entry here, so the dispatcher must keep what it is
    // running alive apart from the table.
    EXPECT_TRUE(Register("outer", [&](const char*) { later += 10; }));
  }));
  EXPECT_TRUE(commands_.Dispatch("/outer"));  // would deadlock with the mutex held
  EXPECT_TRUE(commands_.Dispatch("/inner"));
  EXPECT_TRUE(commands_.Dispatch("/outer"));
  EXPECT_EQ(later, 11);
}

// One callback throws a C++ exception and the other causes a hardware fault. Both must be caught
// at the dispatch, logged with the command's name and counted as handled.
TEST_F(ChatCommandsTest, ThrowOrFaultInACallbackStaysHere) {
  qv::test::NoAccessPage page;
  ASSERT_TRUE(page.Ok());
  ASSERT_TRUE(Register("throws", [](const char*) { throw std::runtime_error("bad"); }));
  // The volatile read keeps the compiler from dropping a load whose result is unused; without it
  // there might be no fault at all.
  ASSERT_TRUE(Register("faults", [&](const char*) { (void)*reinterpret_cast<volatile int*>(page.Address()); }));
  int fine = 0;
  ASSERT_TRUE(Register("fine", [&](const char*) { ++fine; }));
  commands_.OnSendCommand(1, "/throws");
  commands_.OnSendCommand(1, "/faults x");
  commands_.OnSendCommand(1, "/fine");
  EXPECT_TRUE(passed_.empty()) << "a failed command went on to SA:MP";
  // The command sent after the two failures still runs, so a failure leaves the registry usable
  // and no lock held.
  EXPECT_EQ(fine, 1);
  EXPECT_EQ(log_.Count("[RegisterChatCommand] Callback of /throws failed - command dropped"), 1u);
  EXPECT_EQ(log_.Count("[RegisterChatCommand] Callback of /faults failed - command dropped"), 1u);
}

// Installation runs initialize, create, enable. Each round fails one of them, and the next round
// can only reach a later step if the failed one left nothing marked as installed.
TEST_F(ChatCommandsTest, FailedInstallationRegistersNothingAndIsTriedAgain) {
  struct Step {
    // Points at the scripted result to break, so one loop body serves all three steps.
    MH_STATUS* which;
    const char* line;
  } steps[] = {
      {&FakeKit::initResult, "[RegisterChatCommand] Failed to initialize MinHook"},
      {&FakeKit::createResult, "[RegisterChatCommand] Failed to create hook on SendCommand"},
      {&FakeKit::enableResult, "[RegisterChatCommand] Failed to enable SendCommand hook"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    // A fresh capture for each round starts its counts at zero; the general failure line appears
    // in all three rounds.
    SdkLogCapture log;
    *s.which = MH_ERROR_MEMORY_ALLOC;
    EXPECT_FALSE(Register("qvupdate", [](const char*) {}));
    EXPECT_FALSE(commands_.HookInstalled());
    // The callback must not be stored when the hook fails, or the command would look registered
    // while nothing could reach it.
    EXPECT_FALSE(commands_.Dispatch("/qvupdate"));
    EXPECT_EQ(log.Count(s.line), 1u);
    EXPECT_EQ(log.Count("[RegisterChatCommand] Failed to install SendCommand hook"), 1u);
    *s.which = MH_OK;
  }
  // Only the enable round gets past create, so one removal is right; the first two rounds have no
  // hook to take back.
  EXPECT_EQ(FakeKit::removes, 1) << "a created but not enabled hook is taken back";
  FakeKit::initResult = MH_ERROR_ALREADY_INITIALIZED;  // someone else started the kit
  // An already initialized kit counts as success, and installation goes on to create and enable.
  EXPECT_TRUE(Register("qvupdate", [](const char*) {}));
  EXPECT_TRUE(commands_.Dispatch("/qvupdate"));
}

// Two kinds of refusal are told apart by their log lines: an image that cannot be hooked, and a
// null name or callback.
TEST_F(ChatCommandsTest, UnknownBuildOrNoSampDllOrBadArgumentsFail) {
  EXPECT_FALSE(commands_.Register({SimSampDll::kBase, SampVersion::Unknown}, "a", [](const char*) {}));
  EXPECT_FALSE(commands_.Register({0, SampVersion::R3}, "a", [](const char*) {}));
  EXPECT_EQ(log_.Count("[RegisterChatCommand] Failed to install SendCommand hook"), 2u);
  // The image is checked before the kit is started, so a refused image leaves the kit untouched.
  EXPECT_EQ(FakeKit::inits, 0);
  EXPECT_FALSE(Register(nullptr, [](const char*) {}));
  EXPECT_FALSE(Register("a", nullptr));
  EXPECT_EQ(log_.Count("[RegisterChatCommand] Invalid parameters"), 2u);
}

// SendChatMessage: the add-entry fake copies what it was given while it runs.
struct Entry {
  uint32_t chat;
  int32_t type;
  std::string text, prefix;
  uint32_t textColour, prefixColour;
};

class ChatOutput : public ::testing::Test {
 protected:
  ChatOutput() : bind_(mem_) {}
  SdkLogCapture log_;
  SimMemory mem_;
  ScopedMemBinding bind_;
};

// The loop runs through the version numbers 1 to 7. Each build gets its own memory, binding and
// simulated DLL, so nothing written for one build can satisfy the checks of the next.
TEST_F(ChatOutput, EachBuildReachesItsAddEntryWithTheChatObject) {
  for (uint32_t v = 1; v <= 7; ++v) {
    SCOPED_TRACE(v);
    SimMemory mem;
    ScopedMemBinding bind(mem);
    SimSampDll samp(mem, static_cast<SampVersion>(v));
    // The fake sits only at this build's add-entry offset, so a call made with another build's
    // offset would not be recorded.
    FakeGameRoutine addEntry(kx::sdk::ChatAddEntryAt(SimSampDll::kBase + samp.Offsets().chatAddEntry));
    std::vector<Entry> entries;
    addEntry.Does([&](uint32_t chat, int32_t type, const char* text, const char* prefix, uint32_t c1, uint32_t c2) {
      entries.push_back({chat, type, text, prefix, c1, c2});
    });
    EXPECT_TRUE(kx::sdk::SendChatMessageOn(samp.Image(), "QV ready", 0xFFFFFFFF));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].chat, SimSampDll::kChat);
    // Message type 8 and an empty prefix are fixed by the sender. The single colour argument is
    // used for both the text and the prefix.
    EXPECT_EQ(entries[0].type, 8);
    EXPECT_EQ(entries[0].text, "QV ready");
    EXPECT_EQ(entries[0].prefix, "");
    EXPECT_EQ(entries[0].textColour, 0xFFFFFFFFu);
    EXPECT_EQ(entries[0].prefixColour, 0xFFFFFFFFu);
  }
}

// The boundary is tested from both sides: 144 bytes go through whole, and 300 bytes arrive as the
// first 144.
TEST_F(ChatOutput, TextIsCutAt144Bytes) {
  SimSampDll samp(mem_, SampVersion::R5);
  FakeGameRoutine addEntry(kx::sdk::ChatAddEntryAt(SimSampDll::kBase + samp.Offsets().chatAddEntry));
  std::vector<std::string> texts;
  addEntry.Does([&](uint32_t, int32_t, const char* text, const char*, uint32_t, uint32_t) { texts.push_back(text); });
  const std::string exact(144, 'e'), longer(300, 'l');
  EXPECT_TRUE(kx::sdk::SendChatMessageOn(samp.Image(), exact.c_str(), 0x11223344));
  EXPECT_TRUE(kx::sdk::SendChatMessageOn(samp.Image(), longer.c_str(), 0x11223344));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], exact);
  EXPECT_EQ(texts[1], std::string(144, 'l'));
}

// Each bad input is tried alone with the rest valid, so each log line can be tied to one cause.
// The fake must stay uncalled throughout.
TEST_F(ChatOutput, RefusalsAreLoggedAndNothingIsCalled) {
  SimSampDll samp(mem_, SampVersion::R3);
  FakeGameRoutine addEntry(kx::sdk::ChatAddEntryAt(SimSampDll::kBase + samp.Offsets().chatAddEntry));
  EXPECT_FALSE(kx::sdk::SendChatMessageOn(samp.Image(), nullptr, 0));
  EXPECT_FALSE(kx::sdk::SendChatMessageOn({0, SampVersion::R3}, "x", 0));
  EXPECT_FALSE(kx::sdk::SendChatMessageOn({SimSampDll::kBase, SampVersion::Unknown}, "x", 0));
  // A null chat pointer is what the slot holds when there is no chat object to write to.
  samp.SetChat(0);
  EXPECT_FALSE(kx::sdk::SendChatMessageOn(samp.Image(), "x", 0));
  samp.SetChat(SimSampDll::kChat);
  const uint32_t slot = SimSampDll::kBase + samp.Offsets().chatInfo;
  // Here the slot holds a good pointer again but lies on a guard page, so the refusal must come
  // from the slot being unreadable.
  mem_.SetPageProtection(slot, 4, qv::platform::kPageReadWrite | qv::platform::kPageGuard);
  EXPECT_FALSE(kx::sdk::SendChatMessageOn(samp.Image(), "x", 0));
  EXPECT_EQ(addEntry.CallCount(), 0u);
  EXPECT_EQ(log_.Count("[SendChatMessage] Invalid text parameter"), 1u);
  EXPECT_EQ(log_.Count("[SendChatMessage] samp.dll not found"), 1u);
  EXPECT_EQ(log_.Count("[SendChatMessage] Unknown or unsupported SAMP version"), 1u);
  // Counted twice: once for the null pointer and once for the slot behind the guard page.
  EXPECT_EQ(log_.Count("[SendChatMessage] Invalid chat info pointer for version 0.3.7-R3"), 2u);
}

// An exception with a message has that message logged. A memory fault carries none, so it is
// reported by the general line. Both make the call return false.
TEST_F(ChatOutput, ThrowOrFaultInAddEntryIsReported) {
  SimSampDll samp(mem_, SampVersion::R1);
  FakeGameRoutine addEntry(kx::sdk::ChatAddEntryAt(SimSampDll::kBase + samp.Offsets().chatAddEntry));
  addEntry.Does([](uint32_t, int32_t, const char*, const char*, uint32_t, uint32_t) {
    throw std::runtime_error("chat is gone");
  });
  EXPECT_FALSE(kx::sdk::SendChatMessageOn(samp.Image(), "x", 0));
  qv::test::NoAccessPage page;
  ASSERT_TRUE(page.Ok());
  // Calling Does again replaces the throwing behaviour, so the second send meets only the fault.
  addEntry.Does([&](uint32_t, int32_t, const char*, const char*, uint32_t, uint32_t) {
    (void)*reinterpret_cast<volatile int*>(page.Address());
  });
  EXPECT_FALSE(kx::sdk::SendChatMessageOn(samp.Image(), "x", 0));
  EXPECT_EQ(log_.Count("[SendChatMessage] Exception occurred: chat is gone"), 1u);
  EXPECT_EQ(log_.Count("[SendChatMessage] Unknown exception occurred"), 1u);
}

}  // namespace
