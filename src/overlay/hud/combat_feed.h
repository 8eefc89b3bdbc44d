#pragma once
// The server's combat events (hits dealt, kills, damage taken) in a ring of
// the last 32, for the damage numbers and the combat log. Main thread only.
#include <array>
#include <cstdint>
#include <string>

namespace qv::overlay {

inline constexpr uint32_t kCombatSlots = 32;
inline constexpr uint16_t kCombatNoPlayer = 0xFFFF;

enum CombatKind : uint8_t { kCombatHit = 0, kCombatKill = 1, kCombatTaken = 2 };

struct CombatEvent {
  bool active = false;
  uint8_t kind = kCombatHit;
  int32_t amount = 0;
  uint16_t playerId = kCombatNoPlayer;
  uint32_t tick = 0;
  float jitter = 0.0f;  // horizontal offset in pixels, -30..30
};

// What the feed calls out to: the hit sound and the clock.
struct CombatFeedDeps {
  void (*playHitSound)();
  uint32_t (*now)();
};

// combat_number_scale in percent, clamped to 25..400, as a size factor.
float NumberScaleFromSetting(int percent);
// Spreads successive numbers sideways: unsigned product and modulo so a large
// count cannot wrap the result, then a signed shift into -30..30.
float CombatJitter(uint32_t count);

class CombatFeed {
 public:
  CombatFeed();
  static CombatFeed& Instance();

  void Init(int numberScalePercent);
  void Shutdown();
  // The decoded HitEvent; a kind above 2 is a hit.
  void OnHitEvent(uint8_t kind, uint16_t playerId, uint32_t amount);

  CombatFeedDeps deps;
  bool ready = false;
  uint32_t generation = 0;  // counts Init: a log taken over from an earlier run starts afresh
  std::array<CombatEvent, kCombatSlots> slots{};
  uint32_t next = 0;
  uint32_t count = 0;
  float numberScale = 1.0f;

 private:
  void ResetSlots();
};

// The combat log's own history: the 8 newest events it has taken over.
struct CombatLogEntry {
  uint32_t tick = 0;
  int32_t amount = 0;
  uint8_t kind = 0;
  uint16_t playerId = kCombatNoPlayer;
};

struct CombatLogHistory {
  static constexpr uint32_t kSize = 8;
  std::array<CombatLogEntry, kSize> entries{};
  uint32_t head = 0;  // the slot written next
  uint32_t fill = 0;
  uint32_t newestTick = 0;
  bool tookAny = false;
  uint32_t generation = 0;  // the feed's run the entries came from

  // Appends the feed's events newer than the last taken over that carry
  // damage, or are kills.
  void TakeOver(const CombatFeed& feed);
  // The i-th newest entry (0 = newest); i < fill.
  const CombatLogEntry& Newest(uint32_t i) const { return entries[(head + kSize - 1 - i) % kSize]; }
};

// The connection line of the combat log: empty when neither value is
// reported (0xFFFF). Colour in ImGui's packing.
struct ConnectionLine {
  std::string text;
  uint32_t colour = 0;
};
ConnectionLine MakeConnectionLine(uint16_t pingMs, uint16_t lossTenths, bool english);

void CombatFeedInit(int numberScalePercent);
void CombatFeedShutdown();
void CombatFeedHitEvent(uint8_t kind, uint16_t playerId, uint32_t amount);

}  // namespace qv::overlay
