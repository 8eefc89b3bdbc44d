#pragma once
// The SA:MP dialog fix as the handshake and the chat command reach it. Until
// the fix binds its own row, placement is unavailable and no dialog is known.
#include <cstdint>

namespace qv::fixes {

struct SampDialogOps {
  bool (*init)();         // SampDialog::Init: true when placement is available
  bool (*isAvailable)();  // SampDialog::IsAvailable
  // SampDialog::GetDialogRect: true and the shown dialog's rectangle.
  bool (*getDialogRect)(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
  bool (*isDialogActive)();  // SampDialog::IsDialogActive: a SA:MP dialog is open
};

const SampDialogOps& CurrentSampDialogOps();
// Binds a row (nullptr: back to the default); returns the previous one.
const SampDialogOps* BindSampDialogOps(const SampDialogOps* ops);

}  // namespace qv::fixes
