#pragma once
// Stack capture of a stopped thread and the sector entity-list cycle check.
// Every read goes through a ProbeReader that cannot fault (production:
// ReadProcessMemory on the own process), and nothing here allocates, so it is
// safe to run while another thread is suspended holding the heap lock.
#include <cstddef>
#include <cstdint>

namespace qv::core {

class ProbeReader {
 public:
  virtual ~ProbeReader() = default;
  // Reads exactly n bytes; false on any failed or short read.
  virtual bool Read(uintptr_t address, void* out, size_t n) = 0;
};

struct StackCapture {
  static constexpr int kMaxFrames = 24;
  static constexpr int kMaxScanned = 12;
  static constexpr int kMaxLoop = 10;

  uintptr_t pc = 0;
  uintptr_t frames[kMaxFrames] = {};
  int32_t frameTotal = 0;
  uintptr_t scanned[kMaxScanned] = {};
  int32_t scanTotal = 0;
  bool inSectorScan = false;
  int32_t cycleSteps = 0;
  uint32_t cycleNode = 0;  // 0 when no cycle was met
  uint32_t loopEntities[kMaxLoop] = {};
  uint16_t loopModels[kMaxLoop] = {};
  int32_t loopTotal = 0;
};

// The registers a capture needs. `bx` holds the sector scan's current node.
struct ThreadRegs {
  uintptr_t pc = 0;
  uintptr_t fp = 0;
  uintptr_t sp = 0;
  uintptr_t bx = 0;
};

// Width of a stack slot: the game is 32-bit; the 64-bit test tier walks its own stacks.
enum class StackWord { k32, k64 };
inline constexpr StackWord kNativeStackWord = sizeof(void*) == 8 ? StackWord::k64 : StackWord::k32;

// The game's sector entity scan, [first, last].
inline constexpr uint32_t kSectorScanFirst = 0x4099E0;
inline constexpr uint32_t kSectorScanLast = 0x409A7F;
inline constexpr int kCycleCheckStepLimit = 200000;
inline constexpr uint32_t kEntityModelOffset = 0x22;

bool IsCandidateCodeAddress(uintptr_t value, StackWord word);

// One stack slot of the given width, widened to a pointer; false when unreadable.
bool ReadStackWord(ProbeReader& mem, uintptr_t address, StackWord word, uintptr_t* out);

void CaptureStack(const ThreadRegs& regs, ProbeReader& mem, StackCapture* out,
                  StackWord word = kNativeStackWord);

// Floyd's check of the entity list starting at `head` (node: entity at +0,
// next node at +4); fills cycleSteps, cycleNode and the loop's entities.
void CheckEntityListCycle(uint32_t head, ProbeReader& mem, StackCapture* out);

}  // namespace qv::core
