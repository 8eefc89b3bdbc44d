#pragma once
// Readability tests for foreign memory.
#include <cstddef>
#include <cstdint>

namespace qv::platform {

// False for a null address, zero length, an address below 0x10000 or a range
// that wraps; otherwise reads the first and the last byte under the fault
// guard. While reading, the thread counts as inside a guarded probe (see
// InsideGuardedProbe), so a crash reporter can stay silent about the fault.
bool ProbeRange(uintptr_t address, size_t length);

// True when every byte of the range can be read: read in pieces of at most 32
// bytes, each of which must be read whole. Reads through the OS (no fault is
// raised on Windows), so it is safe where a fault must not happen.
bool IsMemoryReadable(uintptr_t address, size_t length);

// Both the calling thread's probe depth and the process-wide count of probes
// in progress are non-zero: a fault now belongs to a probe, not a crash.
bool InsideGuardedProbe();
int ProbeDepthThisThread();
uint32_t ProbesInProgress();

namespace detail {
// The calling thread's probe depth, kept where the platform keeps per-thread
// state cheaply (a Win32 TLS slot on Windows).
int ProbeDepth();
void SetProbeDepth(int depth);
}  // namespace detail

}  // namespace qv::platform
