#pragma once
// The whole of the browser's sub-process program, behind its entry point.
namespace qv::ui {

// High-DPI support, the main arguments from `instance`, then the runtime's
// sub-process work; its result is the program's exit code.
int RunHelper(void* instance);

}  // namespace qv::ui
