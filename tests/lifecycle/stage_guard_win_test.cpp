// The stage guard as the frame runs it on Windows: a stage that divides by
// zero or writes debug output, under the production guard.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/frame/frame_dispatch.h"
#include "core/frame/frame_stats.h"

namespace {

using namespace qv::core;

volatile int gZero = 0;
volatile int gResult = 0;
int gAfter = 0;
int gDebugOutputs = 0;

void Divide(void*) { gResult = 100 / gZero; }
void DebugOutput(void*) {
  OutputDebugStringA("qv stage guard test\n");
  ++gDebugOutputs;
}
void After(void*) { ++gAfter; }

TEST(StageGuardWin, DivideByZeroIsSkippedAndCountedAndDebugOutputPasses) {
  const FrameStage stages[] = {
      {1, "divide", "Test::Divide", nullptr, true, &Divide},
      {2, "debug output", "Test::DebugOutput", nullptr, true, &DebugOutput},
      {3, "after", "Test::After", nullptr, true, &After},
  };
  FrameStats stats;
  const FrameDispatch::Binding saved = FrameDispatch::Instance().Bound();
  FrameDispatch::Instance().Bind({stages, &GuardStage, &stats});
  for (int i = 0; i < 3; ++i) FrameDispatch::Instance().RunFrame(nullptr);
  FrameDispatch::Instance().Bind(saved);
  EXPECT_EQ(stats.faultCount.load(), 3u);
  EXPECT_EQ(gDebugOutputs, 3);
  EXPECT_EQ(gAfter, 3);
  EXPECT_EQ(gResult, 0);
}

}  // namespace
