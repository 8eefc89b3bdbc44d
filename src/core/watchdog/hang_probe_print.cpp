/*
 * Formats finished captures as text lines and hands them to the sinks. Addresses become module
 * name plus offset, which stays meaningful when a module loads at another base; an address in no
 * module yields no line, which also weeds out stray values from the stack scan. Stack lines go to
 * sink.hang, while the verdict on the entity list goes to sink.log. Naming asks the module loader,
 * so printing belongs after the captured thread has been resumed.
 */
#include "core/watchdog/hang_probe_print.h"

#include <cstdio>
#include <cstring>

namespace qv::core {
namespace {

constexpr size_t kNameCap = 128;

// "<prefix> %s + 0x%zX" when the address is inside a module; nothing otherwise.
void AddressLine(const char* prefix, uintptr_t address, ModuleNamer& names, HangSinks sink) {
  char module[kNameCap];
  uintptr_t offset = 0;
  if (!names.Name(address, module, sizeof module, &offset)) return;
  char line[320];
  std::snprintf(line, sizeof line, "%s %s + 0x%zX", prefix, module, static_cast<size_t>(offset));
  sink.hang.Line(kLogErr, line);
}

}  // namespace

void ModuleBaseName(const char* path, char* out, size_t cap) {
  // With no room even for the terminator, out is left untouched.
  if (cap == 0) return;
  const char* base = path != nullptr ? path : "";
  for (const char* p = base; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  // Reached for a null or empty path and for one ending in a separator, such as "C:\game\".
  if (*base == '\0') base = "?";
  std::snprintf(out, cap, "%s", base);
}

void PrintMainThread(const StackCapture& c, ModuleNamer& names, HangSinks sink) {
  char module[kNameCap];
  uintptr_t offset = 0;
  char line[400];
  // A program counter outside the known modules drops only this line; the stack lines below still
  // follow and may show who called it.
  if (names.Name(c.pc, module, sizeof module, &offset)) {
    std::snprintf(line, sizeof line, "HANG-PROBE: main thread wedged at eip=0x%08zX (%s + 0x%zX)",
                  static_cast<size_t>(c.pc), module, static_cast<size_t>(offset));
    sink.hang.Line(kLogErr, line);
  }
  char prefix[32];
  for (int i = 0; i < c.frameTotal; ++i) {
    // The number is the index in the capture, so a gap, such as 00 followed by 02, marks a frame
    // whose address lay in no module.
    std::snprintf(prefix, sizeof prefix, "HANG-PROBE:   stack[%02d]", i);
    AddressLine(prefix, c.frames[i], names, sink);
  }
  for (int i = 0; i < c.scanTotal; ++i) {
    // Scanned values are numbered from 100 to keep them apart from walked frames: scanned[3]
    // prints as stack[103]. They are weaker evidence, since a slot may hold a leftover return
    // address or plain data.
    std::snprintf(prefix, sizeof prefix, "HANG-PROBE:   stack[%02d]", 100 + i);
    AddressLine(prefix, c.scanned[i], names, sink);
  }
  if (!c.inSectorScan) return;
  if (c.cycleNode != 0) {
    std::snprintf(line, sizeof line,
                  "HANG-PROBE: THE SECTOR ENTITY LIST IS CIRCULAR - the walk re-enters node "
                  "0x%08zX after %d step(s). GTA cannot finish the scan, which is the freeze.",
                  static_cast<size_t>(c.cycleNode), c.cycleSteps);
    sink.log.Line(kLogErr, line);
    for (int i = 0; i < c.loopTotal; ++i) {
      std::snprintf(line, sizeof line, "HANG-PROBE:   on the loop: entity 0x%08zX model %u",
                    static_cast<size_t>(c.loopEntities[i]), static_cast<unsigned>(c.loopModels[i]));
      sink.log.Line(kLogErr, line);
    }
    sink.log.Line(kLogErr, "HANG-PROBE:   a model id here that the plugin created or reskinned names the owner; "
              "a stock id means the entity was linked twice or freed while still in the list.");
  } else {
    std::snprintf(line, sizeof line,
                  "HANG-PROBE: wedged inside the sector entity scan, but the list ends cleanly "
                  "after %d node(s) - the loop is not a cycle",
                  c.cycleSteps);
    sink.log.Line(kLogErr, line);
  }
}

void PrintOtherThreads(const ThreadCaptureEntry* threads, int count, uint32_t mainThreadId,
                       ModuleNamer& names, HangSinks sink) {
  char line[160];
  std::snprintf(line, sizeof line, "HANG-PROBE: all %d other thread(s) of this process:", count);
  sink.hang.Line(kLogErr, line);
  for (int i = 0; i < count; ++i) {
    const ThreadCaptureEntry& t = threads[i];
    std::snprintf(line, sizeof line, "HANG-PROBE: --- thread %lu%s%s",
                  static_cast<unsigned long>(t.threadId), t.threadId == mainThreadId ? " (MAIN)" : "",
                  t.captured ? "" : " - context unavailable");
    sink.hang.Line(kLogErr, line);
    // The capture of such an entry may still hold an earlier dump's data, so it must not be
    // printed.
    if (!t.captured) continue;
    AddressLine("HANG-PROBE:   eip", t.capture.pc, names, sink);
    // Walked frames only, and at most 8 of the up to 24 captured, to keep a dump of many threads
    // short; the scanned values are left out.
    const int frames =
        t.capture.frameTotal < kDumpedFramesPerThread ? t.capture.frameTotal : kDumpedFramesPerThread;
    for (int f = 0; f < frames; ++f) AddressLine("HANG-PROBE:   fp ", t.capture.frames[f], names, sink);
  }
}

}  // namespace qv::core
