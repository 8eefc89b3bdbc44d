/*
 * Remembers the log file's path while the plugin runs and appends one formatted line to that file
 * on detach. The path sits in a static buffer and the text in stack buffers, so formatting needs
 * no heap. Without an earlier accepted path, nothing is written.
 */
#include "plugin/detach_note.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/log/raw_log.h"
#include "core/watchdog/watchdog_present_feed.h"
#include "platform/os_env.h"

namespace qv::core {
namespace {
char gLogPath[520] = {};
std::atomic<bool> gLogPathSet{false};
}  // namespace

void RememberLogPath(const char* path) {
  // The longest path accepted is 519 characters plus the terminator. A refused path leaves the
  // earlier one in force.
  if (path == nullptr || *path == '\0' || std::strlen(path) >= sizeof gLogPath) return;
  gLogPathSet.store(false, std::memory_order_release);
  std::memcpy(gLogPath, path, std::strlen(path) + 1);
  // Pairs with the acquire load in AppendDetachNote: a reader that sees this true also sees the
  // copied path.
  gLogPathSet.store(true, std::memory_order_release);
}

size_t FormatDetachNote(char* out, size_t size, bool freeLibrary, uint32_t lastPresentTick, uint32_t now) {
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. A
  // last tick of 0 prints as 0 ms.
  const unsigned long age = lastPresentTick != 0 ? static_cast<unsigned long>(now - lastPresentTick) : 0ul;
  const int n = std::snprintf(out, size, "%s - last presented frame %lu ms ago",
                              freeLibrary ? "DLL_PROCESS_DETACH (FreeLibrary) - running teardown"
                                          : "DLL_PROCESS_DETACH (process exiting) - skipping teardown",
                              age);
  if (n <= 0) return 0;
  // snprintf returns the length it wanted, so a cut text counts as size - 1: wanting 200 in 192
  // bytes returns 191.
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

void AppendDetachNote(bool freeLibrary) {
  if (!gLogPathSet.load(std::memory_order_acquire)) return;
  char text[192];
  if (FormatDetachNote(text, sizeof text, freeLibrary, GetPresentFeed().lastPresentTick.load(std::memory_order_relaxed), platform::Os().TickCount()) == 0) return;
  char line[256];
  const size_t n = FormatRawLine(line, sizeof line, text, true);
  if (n > 0) platform::Os().Files().Append(gLogPath, line, n, false);
}

}  // namespace qv::core
