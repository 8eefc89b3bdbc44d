/*
 * Reads optional floats from a message so that a missing value and a non-finite one give different
 * results, and logs dropped messages through a rate limiter.
 */
#include "wire/ingest_checks.h"

#include <cinttypes>

#include "core/log/log.h"
#include "wire/protocol.h"
#include "wire/bitstream.h"

namespace qv::network::ingest {

FieldRead ReadFloatField(RakNet::BitStream* stream, float& value) {
  // With 32 bits known to be left, a false from ReadFiniteFloat can only mean NaN or infinity.
  if (stream == nullptr || stream->GetNumberOfUnreadBits() < 32) return FieldRead::Short;
  return ReadFiniteFloat(stream, value) ? FieldRead::Ok : FieldRead::NotFinite;
}

FieldRead ReadFloatFields(RakNet::BitStream* stream, float* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const FieldRead r = ReadFloatField(stream, out[i]);
    if (r != FieldRead::Ok) return r;
  }
  return FieldRead::Ok;
}

void DropLog::Dropped(const char* reason, uint32_t playerId) {
  uint64_t n = 0;
  if (!limit_.ShouldLog(&n)) return;
  core::LogF(core::kLogWrn, "%s from player %u dropped: %s (#%" PRIu64 ")", what_, playerId, reason, n);
}

}  // namespace qv::network::ingest
