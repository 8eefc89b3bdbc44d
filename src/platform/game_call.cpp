/*
 * Keeps one fake per address in a mutex-guarded table. Binding and unbinding hold an atomic count
 * in step with it, and a game call takes the lock and searches only while that count is nonzero.
 */
#include "platform/game_call.h"

#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qv::platform {
namespace detail {

std::atomic<int> g_boundFakes{0};

namespace {
struct FakeEntry {
  std::type_index signature;
  void* fake;
};
// Built on first use, so a bind during static initialisation finds it ready.
std::mutex& FakeMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<uint32_t, FakeEntry>& Fakes() {
  static std::unordered_map<uint32_t, FakeEntry> table;
  return table;
}
std::atomic<uint64_t> g_unbound{0};
}  // namespace

void* FindGameFake(uint32_t address, const std::type_info& signature) {
  std::lock_guard<std::mutex> lock(FakeMutex());
  auto it = Fakes().find(address);
  // A signature mismatch counts as no fake, since the caller casts the pointer to its own function
  // type.
  if (it == Fakes().end() || it->second.signature != std::type_index(signature)) return nullptr;
  return it->second.fake;
}

void NoteUnboundGameCall(uint32_t) { g_unbound.fetch_add(1, std::memory_order_relaxed); }

}  // namespace detail

void BindGameFake(uint32_t address, const std::type_info& signature, void* fake) {
  std::lock_guard<std::mutex> lock(detail::FakeMutex());
  auto [it, inserted] = detail::Fakes().insert_or_assign(address, detail::FakeEntry{std::type_index(signature), fake});
  (void)it;
  // Rebinding replaces the entry uncounted: bind, bind, unbind gives 1, 1, 0.
  if (inserted) detail::g_boundFakes.fetch_add(1, std::memory_order_release);
}

void UnbindGameFake(uint32_t address) {
  std::lock_guard<std::mutex> lock(detail::FakeMutex());
  // Unbinding an unknown address erases nothing and leaves the count alone.
  if (detail::Fakes().erase(address)) detail::g_boundFakes.fetch_sub(1, std::memory_order_release);
}

uint64_t UnboundGameCalls() { return detail::g_unbound.load(std::memory_order_relaxed); }

}  // namespace qv::platform
