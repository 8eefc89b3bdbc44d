#pragma once
// A non-owning reference to a callable, for decisions that take the call they
// may make as an argument: no allocation, so it is safe on any game thread.
// The callable must outlive the reference (pass lambdas straight in).
#include <type_traits>
#include <utility>

namespace qv::platform {

template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT(google-explicit-constructor): passed like a plain callable
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(args)...);
        }) {}

  R operator()(A... args) const { return call_(object_, std::forward<A>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

}  // namespace qv::platform
