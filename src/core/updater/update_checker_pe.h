#pragma once
// Proof that a download (or the head of a staged file) is a 32-bit Windows DLL.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::core {

// False with a short reason in `error` when the bytes are not an i386 DLL.
bool CheckPe32Dll(const uint8_t* data, size_t size, std::string& error);

}  // namespace qv::core
