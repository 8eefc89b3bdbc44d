#pragma once
// The SA:MP client fixes in the core's orders: what start-up row 20 and frame
// rows 2 and 17 call, and the dialog fix's row for the handshake, the chat
// command and the Direct3D watchdog.
#include <cstdint>

namespace qv::core {

// Start-up row 20, before the patch catalogue: binds the dialog fix, installs
// the F5 and then the DXUT cave (each when its setting is on) and hands the
// frame-limiter unlock the image its catalogue entry patches.
void InstallSampFixes(uint32_t base, uint32_t sizeOfImage);

// Binds SampDialog's readers and publishes its row.
void BindSampDialog();

}  // namespace qv::core
