/*
 * Repairs one kind of damage to the entry of the game's Idle: a foreign patch of the call at
 * 0x53E923 that overwrites the last two bytes of our five-byte jump. CheckNow compares the entry
 * with the jump saved in IdleEntry, moves the foreign call target into our trampoline and then
 * restores the jump. It acts only while the hook is marked live, and returns at once when gaveUp_
 * is set.
 */
#include "core/frame/idle_guard.h"

#include <cstring>
#include <string>

#include "core/frame/idle_entry.h"
#include "core/log/log.h"
#include "platform/os_env.h"
#include "platform/game_memory.h"

namespace qv::core {
namespace {

constexpr uint8_t kStockPrologue[4] = {0x83, 0xEC, 0x08, 0xE8};  // sub esp,8 ; call rel32

uint32_t Addr(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

IdleGuard& IdleGuard::Instance() {
  static IdleGuard guard;
  return guard;
}

void IdleGuard::Check() { Instance().CheckNow(); }

bool IdleGuard::WriteCode(uint32_t address, const void* bytes, size_t count) {
  return qv::platform::Mem().WriteCode(address, bytes, count);
}

void IdleGuard::CheckNow() {
  IdleEntry& idle = GetIdleEntry();
  if (!idle.hooked.load(std::memory_order_acquire) || gaveUp_) return;
  qv::platform::GameMemory& mem = qv::platform::Mem();
  uint8_t cur[8] = {};
  if (!mem.Read(kIdleAddress, cur, sizeof cur)) return;
  if (std::memcmp(cur, idle.jumpBytes, kIdleJumpByteCount) == 0) return;

  // Our jump covers 0x53E920 to 0x53E924 and the call starts at 0x53E923. In this collision the
  // first three bytes are therefore still ours and the fourth is the call's 0xE8; anything else is
  // left alone.
  const bool collision = idle.jumpBytes[0] == 0xE9 && cur[0] == 0xE9 && cur[1] == idle.jumpBytes[1] &&
                         cur[2] == idle.jumpBytes[2] && cur[3] == 0xE8;
  if (!collision) {
    gaveUp_ = true;
    LogF(kLogErr,
         "IdleGuard: zacatek Idle @0x%08X se zmenil, ale ne tou kolizi, kterou umim spravit - je tam %02X %02X %02X "
         "%02X %02X, cekal jsem %02X %02X %02X %02X %02X. Nechavam to byt.",
         kIdleAddress, cur[0], cur[1], cur[2], cur[3], cur[4], idle.jumpBytes[0], idle.jumpBytes[1],
         idle.jumpBytes[2], idle.jumpBytes[3], idle.jumpBytes[4]);
    return;
  }

  int32_t disp = 0;
  std::memcpy(&disp, cur + 4, sizeof disp);
  // The displacement counts from the end of the call, 0x53E928, so 0x10 means 0x53E938.
  const uint32_t target = kIdleCallAddress + 5 + static_cast<uint32_t>(disp);

  // Keep the foreign call alive: our trampoline runs the relocated stock call,
  // so point that call at the foreign target.
  bool moved = false;
  const uint32_t tramp = Addr(idle.trampoline);
  uint8_t trampHead[4] = {};
  if (tramp != 0 && mem.Read(tramp, trampHead, sizeof trampHead) &&
      std::memcmp(trampHead, kStockPrologue, sizeof kStockPrologue) == 0) {
    // The matching head puts the relocated call at tramp + 3, its displacement at tramp + 4 and
    // its end at tramp + 8. For target 0x53E938 and a trampoline at 0x600000 the new displacement
    // is -0xC16D0. If this write fails, the jump is still restored, but the foreign redirection is
    // lost.
    const int32_t newDisp = static_cast<int32_t>(target - (tramp + 8));
    moved = WriteCode(tramp + 4, &newDisp, sizeof newDisp);
  }

  // Our jump and, behind it, the stock tail of the call, written as one unit.
  uint8_t repair[8];
  size_t repairLen = kIdleJumpByteCount;
  std::memcpy(repair, idle.jumpBytes, kIdleJumpByteCount);
  // The foreign displacement reaches three bytes past our jump. They go back to stock only if they
  // were saved and now differ; otherwise five bytes suffice.
  if (idle.stockSaved.load(std::memory_order_acquire) &&
      std::memcmp(cur + 5, idle.stockBytes + 5, 3) != 0) {
    std::memcpy(repair + 5, idle.stockBytes + 5, 3);
    repairLen = 8;
  }
  if (!WriteCode(kIdleAddress, repair, repairLen)) {
    gaveUp_ = true;
    LogF(kLogErr, "IdleGuard: zapis zpet na zacatek Idle selhal - hra na dalsim snimku skoci do prazdna a spadne");
    return;
  }

  ++repairCount_;
  if (repairCount_ <= 3 || repairCount_ % 300 == 0) {
    const std::string name = platform::Os().ModuleNameAt(target);
    LogF(kLogWrn,
         "IdleGuard: nekdo prepsal volani na 0x%08X az PO nas a vzal si tim dva posledni bajty naseho skoku - hra by "
         "na dalsim snimku skocila do prazdna. Cil toho volani je 0x%08X (%s), presunul jsem ho do trampoliny (%s) a "
         "skok vratil. (#%u)",
         kIdleCallAddress, target, name.c_str(), moved ? "ok" : "NEPOVEDLO SE, to presmerovani se ztratilo",
         repairCount_);
  }
  // The repair that exceeds the limit has already been made; only later checks stop.
  if (repairCount_ > kMaxRepairs) {
    gaveUp_ = true;
    LogF(kLogErr, "IdleGuard: ten zapis se opakuje porad dokola, prestavam ho opravovat");
  }
}

}  // namespace qv::core
