/*
 * Keeps recent combat events in a ring of slots, copies them into a longer log, and builds the
 * ping and loss line. Init must run before events are accepted; OnHitEvent then fills the next
 * slot and plays the hit sound. CombatLogHistory::TakeOver reads the slots and takes only what is
 * newer than its last entry, using the feed's generation to notice a restart. The free functions
 * at the end forward to the shared feed.
 */
#include "overlay/hud/combat_feed.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/os_env.h"
#include "render/audio/hit_sound.h"

namespace qv::overlay {
namespace {

void PlayRegisteredHitSound() { render::HitSound::Instance().Play(); }
uint32_t OsTick() { return platform::Os().TickCount(); }

constexpr uint32_t kLossGreenBelowTenths = 20;   // 2 %
constexpr uint32_t kLossOrangeBelowTenths = 60;  // 6 %
constexpr uint32_t kLineGreen = 0xFF78D278;
constexpr uint32_t kLineOrange = 0xFF46BEFF;
constexpr uint32_t kLineRed = 0xFF505AFF;
constexpr uint16_t kNotReported = 0xFFFF;

}  // namespace

float NumberScaleFromSetting(int percent) { return static_cast<float>(std::clamp(percent, 25, 400)) / 100.0f; }

float CombatJitter(uint32_t count) {
  // Spreads successive numbers sideways without a random source: count 1 gives 37 - 30 = 7, count
  // 2 gives 74 % 61 - 30 = -17. The result stays within -30 to 30, and 61 counts in a row all
  // differ.
  const uint32_t spread = (count * 37u) % 61u;
  return static_cast<float>(static_cast<int32_t>(spread) - 30);
}

CombatFeed::CombatFeed() : deps{&PlayRegisteredHitSound, &OsTick} {}

CombatFeed& CombatFeed::Instance() {
  static CombatFeed instance;
  return instance;
}

void CombatFeed::ResetSlots() { slots.fill(CombatEvent{}); }

void CombatFeed::Init(int numberScalePercent) {
  ResetSlots();
  next = 0;
  count = 0;
  numberScale = NumberScaleFromSetting(numberScalePercent);
  // Tells a CombatLogHistory that its entries belong to an earlier run, so its next TakeOver
  // starts empty.
  ++generation;
  ready = true;
}

void CombatFeed::Shutdown() {
  ready = false;
  ResetSlots();
}

void CombatFeed::OnHitEvent(uint8_t kind, uint16_t playerId, uint32_t amount) {
  if (!ready) return;
  CombatEvent& e = slots[next];
  // The mask wraps the index only while kCombatSlots is a power of two. Once the ring is full, the
  // oldest event is overwritten.
  next = (next + 1) & (kCombatSlots - 1);
  ++count;
  e.active = true;
  // An unknown kind from the caller counts as a plain hit, sound included.
  e.kind = kind > kCombatTaken ? static_cast<uint8_t>(kCombatHit) : kind;
  if (e.kind != kCombatTaken) deps.playHitSound();
  e.amount = static_cast<int32_t>(amount);
  e.playerId = playerId;
  e.tick = deps.now();
  e.jitter = CombatJitter(count);
}

void CombatLogHistory::TakeOver(const CombatFeed& feed) {
  if (!feed.ready) return;
  // A feed started again (a new connection, a new device): its clock and
  // events are not the ones the log holds.
  if (feed.generation != generation) *this = CombatLogHistory{.generation = feed.generation};
  // Oldest first, so the newest lands at the head; ticks compare as ages
  // against the last taken so a clock wrap does not stop the log.
  std::vector<const CombatEvent*> fresh;
  for (const CombatEvent& e : feed.slots) {
    // Events with no amount are left out of the log, except kills.
    if (!e.active || !(e.amount > 0 || e.kind == kCombatKill)) continue;
    // With a last tick of 0xFFFFFFF0, an event at 0x10 differs by +0x20 and still counts as newer.
    // tookAny is needed because newestTick means nothing before the first entry.
    if (tookAny && static_cast<int32_t>(e.tick - newestTick) <= 0) continue;
    fresh.push_back(&e);
  }
  // After the ring has wrapped, slot order is no longer time order.
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const CombatEvent* a, const CombatEvent* b) { return static_cast<int32_t>(a->tick - b->tick) < 0; });
  for (const CombatEvent* e : fresh) {
    entries[head] = CombatLogEntry{e->tick, e->amount, e->kind, e->playerId};
    head = (head + 1) % kSize;
    fill = std::min(fill + 1, kSize);
    newestTick = e->tick;
    tookAny = true;
  }
}

ConnectionLine MakeConnectionLine(uint16_t pingMs, uint16_t lossTenths, bool english) {
  ConnectionLine line;
  // With neither value reported, the text stays empty.
  if (pingMs == kNotReported && lossTenths == kNotReported) return line;
  const int ping = pingMs == kNotReported ? 0 : pingMs;
  char buf[64];
  if (lossTenths != kNotReported) {
    // The escapes are the UTF-8 bytes of "á"; the "t" after them is no hex digit, so it ends the
    // escape.
    std::snprintf(buf, sizeof buf, english ? "Ping %d ms  |  loss %.1f%%" : "Ping %d ms  |  ztr\xC3\xA1ta %.1f%%", ping,
                  lossTenths / 10.0);
  } else {
    std::snprintf(buf, sizeof buf, "Ping %d ms", ping);
  }
  line.text = buf;
  // Unreported loss counts as 0, so a line with ping alone is green.
  const uint32_t loss = lossTenths == kNotReported ? 0 : lossTenths;
  // The limits are exclusive: 19 tenths is green, 20 is orange, and 60 is red.
  line.colour = loss < kLossGreenBelowTenths ? kLineGreen : (loss < kLossOrangeBelowTenths ? kLineOrange : kLineRed);
  return line;
}

void CombatFeedInit(int numberScalePercent) { CombatFeed::Instance().Init(numberScalePercent); }
void CombatFeedShutdown() { CombatFeed::Instance().Shutdown(); }
void CombatFeedHitEvent(uint8_t kind, uint16_t playerId, uint32_t amount) {
  CombatFeed::Instance().OnHitEvent(kind, playerId, amount);
}

}  // namespace qv::overlay
