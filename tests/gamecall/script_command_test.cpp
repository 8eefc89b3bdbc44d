// The script code buffer and running one command on the script block.
#include "game/script_command.h"

#include <gtest/gtest.h>

#include <vector>

#include "gamecall_fixture.h"

namespace {

using namespace qv::gta;
using qv::test::F;
using qv::test::ScriptArg;

// Checks the bytes a script command is encoded into and then how one command runs on the game's
// script block. Encode wraps the encoder for the byte tests and returns an empty vector on
// refusal; the RunScript tests go through RunScriptCommand and look at what the faked initialiser
// and interpreter received. Each run initialises the same shared block again before its command is
// interpreted.
std::vector<uint8_t> Encode(uint16_t op, std::vector<int32_t> values, const uint8_t* types) {
  uint8_t code[kScriptCodeSize] = {};
  size_t n = 0;
  if (!EncodeScriptCode(op, values.data(), static_cast<int>(values.size()), types, code, &n)) return {};
  return std::vector<uint8_t>(code, code + n);
}

TEST(ScriptCode, BytesWithAndWithoutATypeList) {
  // The opcode comes first, low byte first, then a type byte and four value bytes for each
  // argument, and a closing zero. Without a type list each argument gets type 1, so two arguments
  // take 2 + 2 * 5 + 1 = 13 bytes.
  EXPECT_EQ(Encode(0x05E2, {0x1234, 7}, nullptr),
            (std::vector<uint8_t>{0xE2, 0x05, 1, 0x34, 0x12, 0, 0, 1, 7, 0, 0, 0, 0}));
  const uint8_t types[] = {1, 6, 6, 6, 1, 1};
  const std::vector<uint8_t> walk = Encode(0x05D3, {5, F(1.5f), F(-2.f), F(3.f), 4, -1}, types);
  ASSERT_EQ(walk.size(), 2u + 6 * 5 + 1);
  const std::vector<uint8_t> want = {0xD3, 0x05, 1, 5, 0, 0, 0, 6, 0x00, 0x00, 0xC0, 0x3F,  // 1.5f
                                     6, 0x00, 0x00, 0x00, 0xC0,                                // -2.0f
                                     6, 0x00, 0x00, 0x40, 0x40,                                // 3.0f
                                     1, 4, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(walk, want);
  EXPECT_EQ(Encode(0x0001, {}, nullptr), (std::vector<uint8_t>{0x01, 0x00, 0}));
}

TEST(ScriptCode, TwelveArgumentsFillSixtyThreeBytesThirteenAreRefused) {
  std::vector<int32_t> twelve(12, 0x01020304);
  const std::vector<uint8_t> code = Encode(0x0A0B, twelve, nullptr);
  // Twelve arguments need 2 + 12 * 5 + 1 = 63 bytes. Byte 57 is the type of the twelfth argument
  // (2 + 11 * 5) and byte 62 is the closing zero.
  ASSERT_EQ(code.size(), 63u);
  EXPECT_EQ(code[62], 0);
  EXPECT_EQ(code[57], 1);
  std::vector<int32_t> thirteen(13, 1);
  uint8_t buf[kScriptCodeSize];
  // The fill pattern makes a write visible: the refusal has to come before the opcode is stored.
  std::memset(buf, 0xAA, sizeof buf);
  size_t n = 99;
  EXPECT_FALSE(EncodeScriptCode(1, thirteen.data(), 13, nullptr, buf, &n));
  EXPECT_EQ(buf[0], 0xAA) << "nothing written";
}

using RunScript = qv::test::GameCallTest;

TEST_F(RunScript, RunsOneCommandFromAFreshBlock) {
  // Leftovers of an earlier, longer command must not reach the interpreter.
  const int32_t longer[6] = {1, 2, 3, 4, 5, 6};
  // Six arguments go first so that anything left in the block would show up as extra arguments of
  // the two-argument command after it.
  ASSERT_TRUE(RunScriptCommand(0x05D3, longer, 6, nullptr, "first"));
  const int32_t values[2] = {11, 22};
  ASSERT_TRUE(RunScriptCommand(0x05E2, values, 2, nullptr, "second"));
  ASSERT_EQ(scripts_.size(), 2u);
  EXPECT_EQ(scripts_[1].opcode, 0x05E2);
  EXPECT_EQ(scripts_[1].args, (std::vector<ScriptArg>{{1, 11}, {1, 22}}));
  EXPECT_EQ(scriptInit_.CallCount(), 2u);
  EXPECT_EQ(std::get<0>(scriptInit_.Calls()[0]), GameScriptBlock());
  EXPECT_EQ(std::get<0>(interpret_.Calls()[0]), GameScriptBlock());
}

TEST_F(RunScript, AFaultGivesFalseAndTheErrorLineAndTheNextCallRuns) {
  scriptFails_ = true;
  const int32_t values[3] = {1, 2, 3};
  // With no caller name the error line prints a question mark in its place.
  EXPECT_FALSE(RunScriptCommand(0x05CB, values, 3, nullptr, nullptr));
  EXPECT_FALSE(RunScriptCommand(0x05D3, values, 3, nullptr, "ApplyStraightToPoint"));
  const auto lines = log_.Messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[ERR]GTA: RunScriptCommand(0x05CB) FAULTED with 3 arg(s) from ? - command skipped; wrong opcode "
                      "number or wrong argument shape");
  EXPECT_EQ(lines[1], "[ERR]GTA: RunScriptCommand(0x05D3) FAULTED with 3 arg(s) from ApplyStraightToPoint - command "
                      "skipped; wrong opcode number or wrong argument shape");
  scriptFails_ = false;
  // A fault leaves nothing behind that blocks later commands. Only this run is recorded, as the
  // two faulted ones never got into scripts_.
  EXPECT_TRUE(RunScriptCommand(0x05CB, values, 3, nullptr, nullptr));
  EXPECT_EQ(scripts_.size(), 1u);
}

TEST_F(RunScript, ThirteenArgumentsNeverReachTheGame) {
  int32_t values[13] = {};
  EXPECT_FALSE(RunScriptCommand(0x0100, values, 13, nullptr, "big"));
  // The encoder's limit is applied before the block is touched, so even the initialiser is not
  // called.
  EXPECT_EQ(scriptInit_.CallCount(), 0u);
  EXPECT_EQ(interpret_.CallCount(), 0u);
}

}  // namespace
