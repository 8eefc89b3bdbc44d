/*
 * Encodes one opcode with its arguments as script bytes and has the game's own interpreter execute
 * them. RunScriptCommand encodes first, then under one guard clears the block, initialises the
 * record, copies the code behind it and points the record at that code. The single block is
 * reused, so one command must finish before the next starts.
 */
#include "game/script_command.h"

#include "core/log/log.h"
#include "game/game_access.h"
#include "game/game_blocks.h"
#include "game/game_routines.h"
#include "platform/fault_guard.h"
#include "platform/rate_limit.h"

namespace qv::gta {

bool EncodeScriptCode(uint16_t opcode, const int32_t* values, int count, const uint8_t* types,
                      uint8_t (&code)[kScriptCodeSize], size_t* length) {
  // Twelve arguments take 2 + 5 * 12 + 1 = 63 of the 64 bytes; a thirteenth would need 68.
  if (count < 0 || count > kScriptMaxArgs || (count > 0 && !values)) return false;
  size_t at = 0;
  code[at++] = static_cast<uint8_t>(opcode & 0xFF);
  code[at++] = static_cast<uint8_t>(opcode >> 8);
  for (int i = 0; i < count; ++i) {
    code[at++] = types ? types[i] : static_cast<uint8_t>(kScriptArgInt);
    const uint32_t v = static_cast<uint32_t>(values[i]);
    // Low byte first: 8000 (0x1F40) is stored as 40 1F 00 00.
    for (int b = 0; b < 4; ++b) code[at++] = static_cast<uint8_t>(v >> (8 * b));
  }
  code[at++] = 0;
  if (length) *length = at;
  return true;
}

uint32_t GameScriptBlock() {
  // Initialised once, so a failed allocation's 0 is kept too and is not retried.
  static const uint32_t block = GameBlocks().Allocate(kScriptBlockSize);
  return block;
}

bool RunScriptCommand(uint16_t opcode, const int32_t* values, int count, const uint8_t* types, const char* label) {
  uint8_t code[kScriptCodeSize] = {};
  size_t length = 0;
  if (!EncodeScriptCode(opcode, values, count, types, code, &length)) {
    static qv::platform::RateLimiter refused(5, 100);
    if (refused.ShouldLog())
      qv::core::LogF(qv::core::kLogErr, "GTA: RunScriptCommand(0x%04X) refused %d arg(s) from %.48s - the code buffer takes %d",
                     opcode, count, label ? label : "?", kScriptMaxArgs);
    return false;
  }
  const uint32_t block = GameScriptBlock();
  const uint32_t codeAt = block + kScriptRecordSize;
  const bool ran = block != 0 && qv::platform::RunGuarded([&] {
    static const uint8_t zeros[kScriptBlockSize] = {};
    if (!qv::platform::Mem().Write(block, zeros, sizeof zeros)) throw GameAccessFault{};
    routines::kScriptInit(block);
    if (!qv::platform::Mem().Write(codeAt, code, length)) throw GameAccessFault{};
    // Set after kScriptInit, so that call cannot overwrite either pointer.
    WriteGame<uint32_t>(block + kScriptBaseIp, codeAt);
    WriteGame<uint32_t>(block + kScriptCurrentIp, codeAt);
    routines::kScriptProcessOneCommand(block);
  });
  // Also reached when there is no block, because the guarded part is then skipped.
  if (!ran) {
    qv::core::LogF(qv::core::kLogErr,
                   "GTA: RunScriptCommand(0x%04X) FAULTED with %d arg(s) from %.48s - command skipped; wrong opcode "
                   "number or wrong argument shape",
                   opcode, count, label ? label : "?");
  }
  return ran;
}

}  // namespace qv::gta
