#pragma once
// Lifts the frame-rate ceilings SA:MP imposes by itself: its two hard-coded
// frame-limiter sleeps (10 ms and 21 ms floors) become unconditional skips,
// and the 90 upper bound of /fpslimit goes (the 20 floor stays). It also finds
// SA:MP's /fpslimit setter so the player's limit is remembered in the
// settings and set again at the next start. The install and uninstall of a
// catalogue entry.
#include <atomic>
#include <cstdint>

namespace qv::fixes {

struct SampImage;

// SA:MP's settings object keeps the limit here (signed 32-bit).
inline constexpr uint32_t kSampSettingsFpsLimitOffset = 0x5D;
// The game's own Frame Limiter menu switch.
inline constexpr uint32_t kGameFrameLimiterAddress = 0xBA6794;
// How often the remembered limit is compared with SA:MP's.
inline constexpr uint32_t kFpsTickIntervalMs = 2000;

class SampFpsUnlock {
 public:
  static SampFpsUnlock& Instance();

  // samp.dll as the start-up thread found it; kept for Install.
  void SetSampImage(uint32_t base, uint32_t size);
  bool Install();
  // False, with the entry still installed, when a site could not be written
  // back or another module has rewritten it since (its bytes are left alone).
  bool Restore();
  void Tick();

  uint32_t GetSettings();
  bool GetFpsLimit(uint32_t settings, int32_t* out);
  bool SetFpsLimit(int32_t fps);
  // A limit set from outside the periodic check (the overlay's slider): taken
  // as already seen and restored, so the check neither writes it back nor
  // replaces it with the remembered one.
  void NoteLimitSet(int32_t fps);
  bool IsGameFrameLimiterOn();
  void EnableGameFrameLimiter();

  bool IsInstalled() const { return installed_.load(std::memory_order_acquire); }
  uint32_t SetterAddress() const { return setter_.load(std::memory_order_acquire); }
  uint32_t SettingsPointerAddress() const { return settingsPtrAddress_.load(std::memory_order_acquire); }

 private:
  struct Record {
    uint32_t address = 0;  // 0: not patched
    uint32_t length = 0;
    uint8_t saved[8] = {};
    uint8_t written[8] = {};  // what we put there: only over these do we write back
  };
  void FindSetter(uint32_t match, const SampImage& image);

  std::atomic<uint32_t> base_{0};
  std::atomic<uint32_t> size_{0};
  std::atomic<bool> installed_{false};
  Record sleeps_[2];
  Record rangeCheck_;
  // Written at start-up, read by the frame row.
  std::atomic<uint32_t> settingsPtrAddress_{0};
  std::atomic<uint32_t> setter_{0};
  bool ticked_ = false;
  uint32_t nextTick_ = 0;
  bool restoredOnce_ = false;
  int32_t lastSeenLimit_ = 0;
};

// The catalogue slot's install and uninstall.
bool InstallSampFpsUnlock();
bool RestoreSampFpsUnlock();

}  // namespace qv::fixes
