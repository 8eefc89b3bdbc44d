// PE header reading on hand-made images: what a well-formed file yields, and
// that damaged offsets are refused rather than followed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/pe_image.h"

namespace {

using qv::core::ParsePeHeaders;
using qv::core::PeHeaders;
using qv::core::PeParseDepth;
using qv::core::PeParseError;

// Stores the value little-endian, as PE files do: 0x14C becomes the bytes 4C 01. The offset is not
// checked, so off + 1 must lie inside the vector.
void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = v & 0xFF;
  b[off + 1] = v >> 8;
}
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = (v >> (8 * i)) & 0xFF;
}

// A minimal PE32 DLL: one section (.idata at RVA 0x1000, file offset 0x200)
// holding one import descriptor that names "KERNEL32.dll".
std::vector<uint8_t> MakeImage() {
  // The zero fill matters: every field not written below reads as 0, and the zeros after the one
  // import descriptor end the import list.
  std::vector<uint8_t> b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // The PE offset fixes the rest of the layout: signature at 0x80, file header at 0x84, optional
  // header at 0x98, section table at 0x178. The damage cases and the section table tests below use
  // these offsets as literals, so moving the header means changing them too.
  Put32(b, 0x3C, 0x80);
  Put32(b, 0x80, 0x00004550);
  const size_t fh = 0x84;
  Put16(b, fh, 0x14C);
  Put16(b, fh + 2, 1);
  Put32(b, fh + 4, 0x5A5A0001);
  // Optional header size: 96 bytes of PE32 fields plus 16 data directories of 8 bytes, 224 in all.
  // The section table starts right after it.
  Put16(b, fh + 16, 224);
  Put16(b, fh + 18, 0x2102);
  const size_t oh = fh + 20;
  Put16(b, oh, 0x10B);
  Put32(b, oh + 28, 0x10000000);
  Put32(b, oh + 56, 0x2000);
  Put16(b, oh + 68, 2);
  Put32(b, oh + 92, 16);
  Put32(b, oh + 96 + 8, 0x1000);  // import directory RVA
  // Room for two 20-byte descriptors: the one filled in below and the all-zero one that ends the
  // list.
  Put32(b, oh + 96 + 12, 40);
  const size_t st = oh + 224;
  std::memcpy(&b[st], ".idata", 6);
  Put32(b, st + 8, 0x200);
  Put32(b, st + 12, 0x1000);
  Put32(b, st + 16, 0x200);
  Put32(b, st + 20, 0x200);
  // The section maps RVA 0x1000 to file offset 0x200, so the name at RVA 0x1100 is read from
  // 0x1100 - 0x1000 + 0x200 = 0x300, where the string is copied below.
  Put32(b, 0x200 + 12, 0x1100);  // name RVA
  Put32(b, 0x200 + 16, 0x1180);  // first thunk
  // 13 bytes: the twelve letters and the terminating zero.
  std::memcpy(&b[0x300], "KERNEL32.dll", 13);
  return b;
}

TEST(PeImage, ReadsHeadersAndImportNames) {
  std::vector<uint8_t> b = MakeImage();
  PeHeaders h;
  PeParseError e{};
  ASSERT_TRUE(ParsePeHeaders(b.data(), b.size(), h, e));
  EXPECT_EQ(h.machine, 0x14C);
  EXPECT_EQ(h.characteristics, 0x2102);
  EXPECT_EQ(h.subsystem, 2);
  EXPECT_EQ(h.imageBase, 0x10000000u);
  EXPECT_EQ(h.timeDateStamp, 0x5A5A0001u);
  ASSERT_EQ(h.importedDlls.size(), 1u);
  EXPECT_EQ(h.importedDlls[0], "KERNEL32.dll");
}

TEST(PeImage, RefusesDamagedImages) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    PeParseError expected;
  };
  // Each row breaks one thing in a good image. Sixty sections would need 0x178 + 60 * 40 = 0xAD8
  // bytes of a 0x400-byte file; 0x20C is the descriptor's name RVA; cutting the file at 0x300 + 12
  // keeps the DLL name's letters but drops its zero.
  const Case cases[] = {
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, PeParseError::TooShort},
      {"no MZ", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, PeParseError::NoMzSignature},
      {"PE offset past the end", [](std::vector<uint8_t>& b) { Put32(b, 0x3C, 0xFFFFFFF0u); }, PeParseError::BadPeOffset},
      {"PE offset inside DOS header", [](std::vector<uint8_t>& b) { Put32(b, 0x3C, 0x10); }, PeParseError::BadPeOffset},
      {"no PE signature", [](std::vector<uint8_t>& b) { b[0x80] = 'Q'; }, PeParseError::NoPeSignature},
      {"optional header larger than the file", [](std::vector<uint8_t>& b) { Put16(b, 0x84 + 16, 0xFFFF); },
       PeParseError::BadOptionalHeader},
      {"unknown optional magic", [](std::vector<uint8_t>& b) { Put16(b, 0x98, 0x107); }, PeParseError::BadOptionalHeader},
      {"section table cut off", [](std::vector<uint8_t>& b) { Put16(b, 0x86, 60); }, PeParseError::TooShort},
      {"import name outside every section", [](std::vector<uint8_t>& b) { Put32(b, 0x20C, 0x7FFFFFF0u); },
       PeParseError::BadImportTable},
      {"import name without terminator", [](std::vector<uint8_t>& b) { b.resize(0x300 + 12); },
       PeParseError::BadImportTable},
  };
  for (const Case& c : cases) {
    // A fresh image for each case, so that one case's damage cannot cause the next one's refusal.
    std::vector<uint8_t> b = MakeImage();
    c.damage(b);
    PeHeaders h;
    PeParseError e{};
    EXPECT_FALSE(ParsePeHeaders(b.data(), b.size(), h, e)) << c.what;
    EXPECT_EQ(e, c.expected) << c.what;
    // The layout-only read refuses the same damage, bar the import table it never reads.
    PeHeaders layout;
    PeParseError le{};
    // Import damage is the one kind a layout read must accept, so for those rows the expected
    // result turns from refusal to success with error None.
    const bool importsOnly = c.expected == PeParseError::BadImportTable;
    EXPECT_EQ(ParsePeHeaders(b.data(), b.size(), layout, le, PeParseDepth::kLayout), importsOnly) << c.what;
    EXPECT_EQ(le, importsOnly ? PeParseError::None : c.expected) << c.what;
    // Both depths must leave the same header values behind, even when the parse is refused.
    EXPECT_EQ(layout.peOffset, h.peOffset) << c.what;
    EXPECT_EQ(layout.characteristics, h.characteristics) << c.what;
  }
}

// The image does hold one section and one import, so the empty lists show that the layout depth
// skipped them, not that there was nothing to read.
TEST(PeImage, ALayoutReadKeepsTheHeadersWithoutRowsOrImports) {
  const std::vector<uint8_t> b = MakeImage();
  PeHeaders h;
  PeParseError e{};
  ASSERT_TRUE(ParsePeHeaders(b.data(), b.size(), h, e, PeParseDepth::kLayout));
  EXPECT_EQ(h.machine, 0x14C);
  EXPECT_EQ(h.characteristics, 0x2102);
  EXPECT_EQ(h.imageBase, 0x10000000u);
  EXPECT_TRUE(h.sections.empty());
  EXPECT_TRUE(h.importedDlls.empty());
}

// Two more rows after .idata: a full eight-character name and a code section.
TEST(PeImage, ReadsTheSectionTable) {
  std::vector<uint8_t> b = MakeImage();
  // Three 40-byte rows from 0x178 end at 0x1F0, still below the import descriptor at 0x200; a
  // fourth row would overwrite it.
  const size_t st = 0x84 + 20 + 224;
  Put16(b, 0x86, 3);
  Put32(b, st + 36, 0xC0000040u);
  // Eight characters fill the name field and leave no terminator. A reader that looked for a zero
  // would run on into the virtual size that follows.
  std::memcpy(&b[st + 40], ".textbss", 8);
  Put32(b, st + 40 + 8, 0x1234);
  Put32(b, st + 40 + 12, 0x2000);
  Put32(b, st + 40 + 36, 0xE00000A0u);
  std::memcpy(&b[st + 80], ".text", 5);
  Put32(b, st + 80 + 8, 0x800);
  Put32(b, st + 80 + 12, 0x4000);
  Put32(b, st + 80 + 36, 0x60000020u);
  PeHeaders h;
  PeParseError e{};
  ASSERT_TRUE(ParsePeHeaders(b.data(), b.size(), h, e));
  struct Row {
    const char* name;
    uint32_t rva, size, characteristics;
  };
  // The columns are RVA, then size; in the file the virtual size (+8) comes before the RVA (+12).
  const Row want[] = {{".idata", 0x1000, 0x200, 0xC0000040u},
                      {".textbss", 0x2000, 0x1234, 0xE00000A0u},
                      {".text", 0x4000, 0x800, 0x60000020u}};
  ASSERT_EQ(h.sections.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(h.sections[i].name, want[i].name) << i;
    EXPECT_EQ(h.sections[i].virtualAddress, want[i].rva) << i;
    EXPECT_EQ(h.sections[i].virtualSize, want[i].size) << i;
    EXPECT_EQ(h.sections[i].characteristics, want[i].characteristics) << i;
  }
}

TEST(PeImage, RefusesASectionTablePastTheEnd) {
  std::vector<uint8_t> b = MakeImage();
  // The file now ends at 0x1A0, while the second row would reach 0x1C8. The import data is cut off
  // as well, so the expected TooShort also shows that the section table is checked before the
  // imports.
  b.resize(0x84 + 20 + 224 + 40);  // exactly one row fits
  Put16(b, 0x86, 2);
  PeHeaders h;
  PeParseError e{};
  EXPECT_FALSE(ParsePeHeaders(b.data(), b.size(), h, e));
  EXPECT_EQ(e, PeParseError::TooShort);
}

}  // namespace
