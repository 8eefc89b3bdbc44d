#pragma once
// A second, independent reading of model, dictionary and collision files, the
// way the game's readers take them: chunks found by type in stream order,
// every array sized from its count, every index followed. It reports the
// first read outside the file, a struct, a plug-in or an array it sized.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::test::rwwalk {

// An empty string when the walk read nothing out of range; else what it read.
std::string WalkClump(const uint8_t* data, size_t size);
std::string WalkDictionary(const uint8_t* data, size_t size);
std::string WalkCollision(const uint8_t* data, size_t size);

}  // namespace qv::test::rwwalk
