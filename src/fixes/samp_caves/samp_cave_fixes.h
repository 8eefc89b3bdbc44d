#pragma once
// Two fixes of SA:MP's own code, each diverting eleven bytes into a cave of
// ours; installed once by the start-up thread with samp.dll's base and size,
// never removed.
//  - SampDxutFix: dialog rendering asks us for a state block instead of
//    calling Capture on a null one.
//  - SampF5Fix: model ids above 611 stay out of the F5 screen's stack array.
#include <atomic>
#include <cstdint>

namespace qv::fixes {

class SampDxutFix {
 public:
  static SampDxutFix& Instance();
  bool Install(uint32_t base, uint32_t size);
  bool IsInstalled() const { return installed_.load(std::memory_order_acquire); }

  // Called from the cave with the dialog resource manager: its state block
  // when it has one, else a fresh one from its device, else the no-op block.
  // Never null.
  uint32_t FixStateBlock(uint32_t manager);

  // Where the cave calls (a marker in a 64-bit build, which runs no cave).
  static uint32_t FixStateBlockEntry();

 private:
  uint32_t FixStateBlockUnguarded(uint32_t manager, uint32_t* now);

  std::atomic<bool> installed_{false};
  uint32_t misses_ = 0;
  uint32_t lastCreateTick_ = 0;
  bool warned_ = false;
  uint32_t lastWarnTick_ = 0;
};

class SampF5Fix {
 public:
  static SampF5Fix& Instance();
  bool Install(uint32_t base, uint32_t size);
  bool IsInstalled() const { return installed_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> installed_{false};
};

// The manager's layout and the device's table slot the fix uses.
inline constexpr uint32_t kManagerDeviceOffset = 0x20;
inline constexpr int kDeviceCreateStateBlockSlot = 59;
inline constexpr uint32_t kStateBlockTypeAll = 1;
// A no-op block is tried again for a real one at most this often.
inline constexpr uint32_t kStateBlockRetryMs = 500;
inline constexpr uint32_t kStateBlockWarnMs = 5000;
inline constexpr uint32_t kFixStateBlockMarker = 0x7FFE0F30;

}  // namespace qv::fixes
