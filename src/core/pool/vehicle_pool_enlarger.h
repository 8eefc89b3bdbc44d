#pragma once
// Replaces the game's 50-slot CVehicleStructure pool storage by a 1024-slot
// storage after the game created the pool and before it takes a slot, so
// servers with many vehicle models do not run the pool dry.
#include <atomic>
#include <cstdint>

#include "core/log/line_sink.h"
#include "platform/game_call.h"

namespace qv::core {

enum PoolEnlargeStatus : int {
  kPoolUndecided = 0,
  kPoolEnlarged = 1,
  kPoolAllocFailed = 2,
  kPoolNotReady = 3,
  kPoolAlreadyLarge = 4,
  kPoolInUse = 5,
  kPoolNeverAppeared = 6,
};

// Why a grow ended in kPoolAllocFailed: the status alone cannot tell.
enum PoolFailReason : int {
  kPoolFailNone = 0,
  kPoolFailAlloc = 1,        // the game's allocator gave nothing or faulted
  kPoolFailHold = 2,         // the game's loading thread could not be held
  kPoolFailHeaderWrite = 3,  // the pool header could not be written
  kPoolFailThread = 4,       // the poll thread could not be started
};

// The WRN line for a failed grow, by reason.
const char* PoolFailLine(int reason);

inline constexpr uint32_t kVehicleStructPoolPtr = 0xB4E680;
// The game's own allocator: one size argument, returns a pointer.
inline constexpr platform::GameRoutine<platform::CallConv::kCdecl, void*(uint32_t)> kGameAlloc{0x821195,
                                                                                     "game allocator"};
inline constexpr int32_t kEnlargedPoolSlots = 1024;
// The game builds the pool with this many slots; the attach-time patch raises
// it so custom vehicle art fits even when the enlarger misses its window.
inline constexpr int32_t kStockPoolSlots = 50;
inline constexpr int32_t kPatchedPoolSlots = 127;
inline constexpr uint32_t kVehicleStructSlotSize = 0x314;
inline constexpr int kPoolPollAttempts = 12000;
inline constexpr uint32_t kPoolPollIntervalMs = 10;

// The game's CPool header, as laid out in its memory.
struct GamePoolHeader {
  uint32_t obj;       // slot storage
  uint32_t map;       // one flag byte per slot, bit 7 = free
  int32_t size;       // slot count
  int32_t firstFree;  // -1 until a slot was ever taken
};
static_assert(sizeof(GamePoolHeader) == 16);

// What the enlarger needs besides game memory (reached through Mem()).
class PoolEnlargerHost {
 public:
  virtual ~PoolEnlargerHost() = default;
  // The game's own allocator, guarded: 0 on a fault or a null result.
  virtual uint32_t GameAlloc(uint32_t size) = 0;
  // Stops the game's main thread so nothing takes a pool slot during the
  // swap; false when it cannot be stopped.
  virtual bool HoldGameThread() = 0;
  virtual void ReleaseGameThread() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

class VehiclePoolEnlarger {
 public:
  struct Deps {
    PoolEnlargerHost* host = nullptr;
    LineSink* log = nullptr;
  };

  explicit VehiclePoolEnlarger(Deps deps) : host_(deps.host), log_(deps.log) {}
  VehiclePoolEnlarger(const VehiclePoolEnlarger&) = delete;
  VehiclePoolEnlarger& operator=(const VehiclePoolEnlarger&) = delete;

  // Bound to DefaultPoolEnlargerHost() and the process log.
  static VehiclePoolEnlarger& Instance();

  // Records the calling thread (the game's loading thread) as the one to hold
  // and starts the poll thread; on failure the status becomes 2.
  bool Start();

  // One attempt; returns and records its status.
  int TryEnlargePool();
  // Body of the poll thread.
  void RunPoll(int attempts = kPoolPollAttempts);

  int Status() const { return status_.load(std::memory_order_acquire); }
  int FailReason() const { return failReason_.load(std::memory_order_acquire); }
  void SetStatus(int s) { status_.store(s, std::memory_order_release); }

 private:
  int Decide();
  // Records why the grow failed; returns kPoolAllocFailed.
  int Failed(int reason);

  PoolEnlargerHost* host_;
  LineSink* log_;
  std::atomic<int> status_{kPoolUndecided};
  std::atomic<int> failReason_{kPoolFailNone};
  // Allocated storage not handed to the game yet; kept for the next attempt
  // so a repeated attempt does not allocate again.
  uint32_t newObj_ = 0;
  uint32_t newMap_ = 0;
};

// Production binding (Windows edge, or its POSIX stand-in).
PoolEnlargerHost& DefaultPoolEnlargerHost();
// Starts the poll thread (Windows edge); false when it cannot be created.
bool StartPoolEnlargerThread();
// Makes the calling thread the one the swap holds (StartPoolEnlargerThread
// does this first); the first recorded thread stays.
bool RecordPoolGameThread();

}  // namespace qv::core
