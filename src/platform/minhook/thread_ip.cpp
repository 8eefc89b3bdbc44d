/*
 * Translates an address through paired offset tables, scanning for an exact match.
 */
#include "platform/minhook/thread_ip.h"

namespace qv::platform {

uintptr_t MoveThreadIp(uintptr_t ip, const IpMove& move) {
  // Subtracting avoids overflow in fromBase + fromSize.
  if (ip < move.fromBase || ip - move.fromBase >= move.fromSize) return ip;
  const uintptr_t offset = ip - move.fromBase;
  for (size_t i = 0; i < move.count; ++i) {
    if (move.fromOffsets[i] == offset) return move.toBase + move.toOffsets[i];
  }
  return ip;
}

}  // namespace qv::platform
