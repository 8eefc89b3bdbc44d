/*
 * Supplies the ped-body and clothes fixes with their shared environment, trampoline slots and log
 * line formatting.
 */
#include "fixes/ped_body/ped_body_env.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "platform/os_env.h"

namespace qv::fixes::pedbody {
namespace {

uint32_t SystemTick() { return platform::Os().TickCount(); }

// Static storage keeps each slot's address valid for as long as a hook site points at it.
void* g_trampolines[kPedDetourCount] = {};

}  // namespace

PedBodyEnv DefaultPedBodyEnv() {
  return {&core::HookManager::Instance(), &core::ProcessLog(), &crash::SystemFixDevice(), &SystemTick,
          &NativePedDetour};
}

PedBodyEnv& Env() {
  static PedBodyEnv env = DefaultPedBodyEnv();
  return env;
}

void*& TrampolineSlot(PedDetour which) { return g_trampolines[static_cast<size_t>(which)]; }

uint32_t PedTrampoline(PedDetour which) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TrampolineSlot(which)));
}

void PedLine(core::LogLevel level, const char* fmt, ...) {
  core::LineSink* sink = Env().log;
  if (sink == nullptr) return;
  char buf[768];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length it wanted, not what it stored: a 900-character line gives n = 900
  // but only 767 characters and the terminator fit, so the length is capped.
  const size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  sink->Line(level, std::string_view(buf, len));
}

}  // namespace qv::fixes::pedbody
