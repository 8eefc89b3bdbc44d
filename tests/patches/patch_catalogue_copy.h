#pragma once
// An independently typed copy of the fix catalogue: every field, every byte
// written out (NOP forms included), every text. Tests seed the simulated game
// from it and hold the production table against it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

struct TypedEdit {
  uint32_t address;
  std::vector<uint8_t> stock;
  std::vector<uint8_t> fixed;
};

struct TypedFix {
  const char* id;
  int category;
  bool defaultOn;
  bool implemented;
  bool hook;
  std::vector<TypedEdit> edits;
};

struct TypedTexts {
  const char* id;
  std::array<std::string, 4> texts;  // English name, English description, Czech name, Czech description
};

const std::vector<TypedFix>& TypedCatalogue();
const std::array<TypedTexts, 29>& TypedCatalogueTexts();

}  // namespace qv::test
