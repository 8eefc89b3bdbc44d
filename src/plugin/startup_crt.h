#pragma once
// The C runtime's invalid-parameter handler, set by the start-up thread.

namespace qv::core {

// Windows: hands CrtInvalidParameterHandler to the C runtime. Elsewhere there
// is no such runtime hook and this does nothing.
void InstallCrtInvalidParameterHandler();

}  // namespace qv::core
