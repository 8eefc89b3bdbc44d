#pragma once
// Game routines declared once by address and calling convention:
//
//   inline constexpr GameRoutine<CallConv::kThiscall, int(void*, int)> kGetHealth{0x4B2E10, "CPed::GetHealth"};
//   int hp = kGetHealth(ped, 0);
//
// In a 32-bit x86 build the call goes straight to the address with the
// declared convention. A test binds a fake by address (see
// tests/support/fake_game_calls.h); with no fake bound in a build that cannot
// call game code (64-bit), the call returns a value-initialised result and is
// counted in UnboundGameCalls().
#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <typeinfo>

#include "platform/fault_guard.h"
#include "platform/object_copy.h"

namespace qv::platform {

enum class CallConv { kCdecl, kStdcall, kThiscall, kFastcall };

namespace detail {

extern std::atomic<int> g_boundFakes;
// The fake bound at `address` when its signature is `signature`, else nullptr.
void* FindGameFake(uint32_t address, const std::type_info& signature);
void NoteUnboundGameCall(uint32_t address);

#if defined(__i386__)
template <CallConv C, class R, class... A>
struct NativePointer;
template <class R, class... A>
struct NativePointer<CallConv::kCdecl, R, A...> {
  using Type = R(__attribute__((cdecl)) *)(A...);
};
template <class R, class... A>
struct NativePointer<CallConv::kStdcall, R, A...> {
  using Type = R(__attribute__((stdcall)) *)(A...);
};
template <class R, class... A>
struct NativePointer<CallConv::kThiscall, R, A...> {
  using Type = R(__attribute__((thiscall)) *)(A...);
};
template <class R, class... A>
struct NativePointer<CallConv::kFastcall, R, A...> {
  using Type = R(__attribute__((fastcall)) *)(A...);
};
#endif

}  // namespace detail

// Binds a fake for every routine at `address` with the given signature; the
// caller keeps `fake` alive until UnbindGameFake. Tests only.
void BindGameFake(uint32_t address, const std::type_info& signature, void* fake);
void UnbindGameFake(uint32_t address);
uint64_t UnboundGameCalls();

template <CallConv C, class Sig>
class GameRoutine;

template <CallConv C, class R, class... A>
class GameRoutine<C, R(A...)> {
 public:
  using Signature = R(A...);
  using Result = R;
  // The fake a test binds: a std::function of the same signature.
  using Fake = std::function<R(A...)>;
  static constexpr CallConv kConvention = C;

  constexpr GameRoutine(uint32_t address, const char* name) : address_(address), name_(name) {
    static_assert(C != CallConv::kThiscall || sizeof...(A) >= 1, "a thiscall routine takes its object first");
  }

  constexpr uint32_t Address() const { return address_; }
  constexpr const char* Name() const { return name_; }

  // Game code sees our changes and may change any object: copies taken
  // before are written back first and read again after.
  R operator()(A... args) const {
    BeforeGameCall();
    if constexpr (std::is_void_v<R>) {
      Dispatch(args...);
      NoteGameObjectsChanged();
    } else {
      R result = Dispatch(args...);
      NoteGameObjectsChanged();
      return result;
    }
  }

  // The call under the fault guard: false when it faulted or threw, with
  // `out` (when given) left alone. The counted-and-skipped convention of
  // game calls is the caller's to apply.
  template <class Out = R>
  bool CallGuarded(Out* out, A... args) const {
    if constexpr (std::is_void_v<R>) {
      return RunGuarded([&] { (*this)(args...); });
    } else {
      R value{};
      if (!RunGuarded([&] { value = (*this)(args...); })) return false;
      if (out) *out = value;
      return true;
    }
  }

 private:
  R Dispatch(A... args) const {
    if (detail::g_boundFakes.load(std::memory_order_acquire) != 0) {
      if (void* fake = detail::FindGameFake(address_, typeid(Signature)))
        return (*static_cast<Fake*>(fake))(args...);
    }
    return CallNative(args...);
  }

  R CallNative(A... args) const {
#if defined(__i386__)
    using Ptr = typename detail::NativePointer<C, R, A...>::Type;
    return reinterpret_cast<Ptr>(static_cast<uintptr_t>(address_))(args...);
#else
    // No game code can run in a 64-bit process.
    detail::NoteUnboundGameCall(address_);
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return R{};
    }
#endif
  }

  uint32_t address_;
  const char* name_;
};

}  // namespace qv::platform
