#pragma once
// The layer's two ways of touching samp.dll's memory, both through Mem().
#include <cstdint>

namespace kx::sdk {

// True when every byte of [address, address+width) lies in committed regions
// whose protection has read access (PAGE_READONLY, PAGE_READWRITE,
// PAGE_EXECUTE_READ or PAGE_EXECUTE_READWRITE) and is neither PAGE_GUARD nor
// PAGE_NOACCESS: the platform's readable walk with mask 0x66.
// False for a null address. Every hop of the readers tests the width it reads.
bool IsReadablePtr(uint32_t address, uint32_t width);

// How many bytes from `address` on, at most `max`, pass the same test.
uint32_t ReadableBytes(uint32_t address, uint32_t max);

// A 32-bit word of samp.dll's image even where its page cannot be read: a
// page not plainly readable is made PAGE_EXECUTE_READ for this one read and
// given its old protection back. 0 when the read or the restore fails.
uint32_t ReadDwordForced(uint32_t address);

}  // namespace kx::sdk
