// The POSIX stand-in's thread id, kept per thread: each thread gets its own
// kernel id, and a forked child does not keep its parent's.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "platform/os_env.h"

namespace {

using qv::platform::RealOs;

uint32_t KernelThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

TEST(PosixThreadId, EachThreadGetsItsOwnKernelId) {
  const uint32_t main = RealOs().ThreadId();
  EXPECT_EQ(main, KernelThreadId());
  EXPECT_EQ(RealOs().ThreadId(), main);
  uint32_t other = 0, otherKernel = 0;
  std::thread([&] {
    other = RealOs().ThreadId();
    otherKernel = KernelThreadId();
  }).join();
  EXPECT_EQ(other, otherKernel);
  EXPECT_NE(other, main);
  EXPECT_EQ(RealOs().ThreadId(), main);
}

TEST(PosixThreadId, ForkedChildSeesItsOwnId) {
  const uint32_t parent = RealOs().ThreadId();  // cached before the fork
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const uint32_t child = RealOs().ThreadId();
    _exit(child == KernelThreadId() && child != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
