#pragma once
// Keeps the jump at the entry of the game's Idle intact against one known
// collision: another module redirecting the stock CALL right after our jump,
// which cuts off the jump's last two bytes. Runs on every Present.
#include <cstddef>
#include <cstdint>

namespace qv::core {

class IdleGuard {
 public:
  // Tests run their own; the frame stage uses Instance().
  IdleGuard() = default;
  IdleGuard(const IdleGuard&) = delete;
  IdleGuard& operator=(const IdleGuard&) = delete;

  static IdleGuard& Instance();

  // Checks the entry, repairs the known collision, gives up on anything else.
  static void Check();
  void CheckNow();

  // Writes to code through the game-memory seam (protection lifted and put
  // back, instruction cache flushed).
  static bool WriteCode(uint32_t address, const void* bytes, size_t count);

  uint32_t RepairCount() const { return repairCount_; }
  bool GaveUp() const { return gaveUp_; }

  static constexpr uint32_t kMaxRepairs = 4000;

 private:
  uint32_t repairCount_ = 0;
  bool gaveUp_ = false;
};

}  // namespace qv::core
