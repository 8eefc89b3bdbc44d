#pragma once
// How graphics and media code shows a toast without knowing who draws it:
// render sits below the overlay, so the notifications bind this row in the
// composition root. Until then a push does nothing.
#include <cstdint>

namespace qv::render {

// Toast kinds as the notifications number them.
enum class ToastType : uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };

void NoToast(ToastType type, const char* title, const char* body, uint32_t durationMs);

struct ToastOps {
  void (*push)(ToastType type, const char* title, const char* body, uint32_t durationMs) = &NoToast;
};

const ToastOps& CurrentToastOps();
// Binds a row (nullptr: back to the default); returns the previous one.
const ToastOps* BindToastOps(const ToastOps* ops);

inline void PushToast(ToastType type, const char* title, const char* body, uint32_t durationMs) {
  CurrentToastOps().push(type, title, body, durationMs);
}

}  // namespace qv::render
