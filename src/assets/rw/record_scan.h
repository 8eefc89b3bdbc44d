#pragma once
// Index checks over arrays of 8-byte records of four u16 fields (model
// triangles, collision faces): the arrays are a third of a model's bytes,
// so they are read once, two records a vector.
#include <cstdint>

namespace qv::assets::rw {

// Bit k is set when some record's field k, masked with keep[k], is above top[k].
uint32_t RecordFieldsAbove(const uint8_t* records, uint64_t count, const uint16_t keep[4], const uint16_t top[4]);

}  // namespace qv::assets::rw
