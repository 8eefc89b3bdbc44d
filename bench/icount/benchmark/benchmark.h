#pragma once
// The part of Google Benchmark's interface the frame benches use, for the
// instruction-count runs (bench/icount-frames): built for i686 in the x86
// tier, where no Google Benchmark exists. `<program> <benchmark> <frames>`
// runs that benchmark's loop exactly <frames> times, untimed, so the
// emulator's count of two runs differs by frames alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
 public:
  explicit State(int64_t frames) : frames_(frames) {}
  struct Value {
    ~Value() {}  // non-trivial: the loop variable is not "set but not used"
  };
  struct Iterator {
    int64_t left;
    bool operator!=(const Iterator& other) const { return left != other.left; }
    void operator++() { --left; }
    Value operator*() const { return {}; }
  };
  Iterator begin() { return {frames_}; }
  Iterator end() { return {0}; }
  std::map<std::string, double> counters;

 private:
  int64_t frames_;
};

template <class T>
inline void DoNotOptimize(const T& value) {
  __asm__ volatile("" : : "r,m"(value) : "memory");
}
template <class T>
inline void DoNotOptimize(T& value) {
  __asm__ volatile("" : "+r,m"(value) : : "memory");
}
inline void ClobberMemory() { __asm__ volatile("" : : : "memory"); }

namespace internal {
struct Registration {
  const char* name;
  void (*fn)(State&);
  Registration* Unit(TimeUnit) { return this; }
};
inline std::vector<Registration*>& Registry() {
  static std::vector<Registration*> all;
  return all;
}
inline Registration* Register(const char* name, void (*fn)(State&)) {
  auto* r = new Registration{name, fn};
  Registry().push_back(r);
  return r;
}
inline int Main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <benchmark> <frames>\n", argv[0]);
    for (const Registration* r : Registry()) std::fprintf(stderr, "  %s\n", r->name);
    return 2;
  }
  for (const Registration* r : Registry()) {
    if (std::strcmp(r->name, argv[1]) != 0) continue;
    State state(std::strtoll(argv[2], nullptr, 10));
    r->fn(state);
    for (const auto& [name, value] : state.counters) std::printf("%s=%g\n", name.c_str(), value);
    return 0;
  }
  std::fprintf(stderr, "no benchmark %s\n", argv[1]);
  return 2;
}
}  // namespace internal

}  // namespace benchmark

#define QV_ICOUNT_CAT2(a, b) a##b
#define QV_ICOUNT_CAT(a, b) QV_ICOUNT_CAT2(a, b)
#define BENCHMARK(fn)                                                                              \
  [[maybe_unused]] static ::benchmark::internal::Registration* QV_ICOUNT_CAT(qv_icount_reg_, __LINE__) = \
      ::benchmark::internal::Register(#fn, fn)
#define BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return ::benchmark::internal::Main(argc, argv); }
