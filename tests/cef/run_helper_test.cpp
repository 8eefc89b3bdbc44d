/*
 * Runs the helper process's entry against a fake CEF: whatever CefExecuteProcess returns, here -1,
 * 0 or 7, must come back as the exit code, after high-DPI support is enabled and with no app or
 * sandbox passed. Without the fake it returns 0.
 */
#include <gtest/gtest.h>

#include "support/fake_cef.h"
#include "ui/cef/run_helper.h"

namespace qv::test {
namespace {

class RunHelperTest : public ::testing::TestWithParam<int> {};

TEST_P(RunHelperTest, SubProcessWorkRunsWithoutAppAndItsCodeIsTheExitCode) {
  FakeCef cef;
  cef.executeProcessResult = GetParam();
  int instance = 0;
  EXPECT_EQ(ui::RunHelper(&instance), GetParam());
  EXPECT_EQ(cef.calls, (std::vector<std::string>{"CefEnableHighDPISupport", "CefExecuteProcess"}));
  EXPECT_EQ(cef.executeInstance, static_cast<void*>(&instance));
  EXPECT_FALSE(cef.executeApp);
  EXPECT_FALSE(cef.executeSandbox);
}

INSTANTIATE_TEST_SUITE_P(Codes, RunHelperTest, ::testing::Values(-1, 0, 7));

TEST(RunHelperNoRuntime, WithoutARuntimeTheProgramEndsWithZero) {
  EXPECT_EQ(ui::RunHelper(nullptr), 0);
}

}  // namespace
}  // namespace qv::test
