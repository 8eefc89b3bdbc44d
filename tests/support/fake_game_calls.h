#pragma once
// A recording fake for a GameRoutine: bound by address for its lifetime, it
// records every call's arguments and returns scripted values.
//
//   qv::test::FakeGameRoutine fake(kGetHealth);
//   fake.ReturnsInOrder({100, 50});
//   ... code under test ...
//   EXPECT_EQ(fake.Calls()[0], std::make_tuple(ped, 0));
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/game_call.h"

namespace qv::test {

template <class Routine, class Sig = typename Routine::Signature>
class FakeGameRoutine;

template <class Routine, class R, class... A>
class FakeGameRoutine<Routine, R(A...)> {
 public:
  using Args = std::tuple<std::decay_t<A>...>;

  explicit FakeGameRoutine(const Routine& routine) : address_(routine.Address()) {
    fn_ = [this](A... args) -> R { return Record(args...); };
    qv::platform::BindGameFake(address_, typeid(R(A...)), &fn_);
  }
  ~FakeGameRoutine() { qv::platform::UnbindGameFake(address_); }
  FakeGameRoutine(const FakeGameRoutine&) = delete;
  FakeGameRoutine& operator=(const FakeGameRoutine&) = delete;

  // Every call returns `v` (after any queued values are used up).
  template <class T = R, class = std::enable_if_t<!std::is_void_v<T>>>
  void Returns(T v) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_ = v;
  }
  // The next calls return these values in order.
  template <class T = R, class = std::enable_if_t<!std::is_void_v<T>>>
  void ReturnsInOrder(std::initializer_list<T> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.insert(queue_.end(), values.begin(), values.end());
  }
  // Runs `behaviour` for every call (after recording it); its result is returned.
  void Does(std::function<R(A...)> behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = std::move(behaviour);
  }

  std::vector<Args> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t CallCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  // Drops the calls recorded so far (a fuzz target's fakes would otherwise
  // keep every call of every input).
  void ForgetCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<R>, char, R>;

  R Record(A... args) {
    std::function<R(A...)> behaviour;
    Stored result{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.emplace_back(args...);
      behaviour = behaviour_;
      if constexpr (!std::is_void_v<R>) {
        if (!queue_.empty()) {
          result = queue_.front();
          queue_.pop_front();
        } else {
          result = default_;
        }
      }
    }
    if (behaviour) return behaviour(args...);
    if constexpr (!std::is_void_v<R>) return result;
  }

  uint32_t address_;
  std::function<R(A...)> fn_;
  mutable std::mutex mutex_;
  std::vector<Args> calls_;
  std::deque<Stored> queue_;
  Stored default_{};
  std::function<R(A...)> behaviour_;
};

template <class Routine>
FakeGameRoutine(const Routine&) -> FakeGameRoutine<Routine>;

}  // namespace qv::test
