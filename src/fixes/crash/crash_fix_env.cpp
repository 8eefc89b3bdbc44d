/*
 * Fills the crash fixes' environment with the process-wide pieces, keeps one shared copy, and
 * formats log lines into its sink.
 */
#include "fixes/crash/crash_fix_env.h"

#include <cstdarg>
#include <cstdio>

#include "render/d3d9/d3d_hook.h"

namespace qv::fixes::crash {
namespace {

uintptr_t HookedDevice() { return render::D3DHook::Instance().CurrentDevice(); }

}  // namespace

CrashFixEnv DefaultCrashFixEnv() {
  return {&core::HookManager::Instance(), &core::ProcessLog(), &SystemFixDevice(), &HookedDevice,
          &NativeReplacement, &NativeDetour};
}

CrashFixEnv& Env() {
  // Built on first use and returned by reference, so swapped fields stay in effect for later
  // callers.
  static CrashFixEnv env = DefaultCrashFixEnv();
  return env;
}

void FixLine(core::LogLevel level, const char* fmt, ...) {
  core::LineSink* sink = Env().log;
  if (sink == nullptr) return;
  char buf[768];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the untruncated length: 1000 means 767 characters are passed on.
  sink->Line(level, std::string_view(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1));
}

}  // namespace qv::fixes::crash
