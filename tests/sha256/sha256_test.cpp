/*
 * Checks SHA-256 at two levels: the hashing object that takes whole messages or pieces, and the
 * block engines beneath it. Published digests fix the right answers, and random data then compares
 * one way of feeding the hash with another. The portable engine is first checked against a known
 * digest, which lets it serve as the reference for the faster engines. Engines this CPU cannot run
 * are passed over, so how much is covered depends on the machine.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qv::core {
namespace {

std::string HexOf(const std::string& message) {
  return DigestToHex(Sha256::Hash(message.data(), message.size()));
}

// Feeding single bytes makes the object collect each 64-byte block itself, a path that one large
// Update need not take.
std::string HexByteByByte(const std::string& message) {
  Sha256 ctx;
  for (char c : message) ctx.Update(&c, 1);
  return DigestToHex(ctx.Final());
}

TEST(Sha256Test, Fips180Vectors) {
  const struct {
    std::string message;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The length is printed on failure instead of the message, which in the last case is a million
    // characters long.
    EXPECT_EQ(HexOf(c.message), c.hex) << c.message.size();
    uint8_t out[32];
    // Digest fills the caller's 32 bytes and returns that same pointer, so the call can be used
    // inside an expression.
    EXPECT_EQ(Sha256::Digest(c.message.data(), c.message.size(), out), out);
    EXPECT_EQ(DigestToHex(out), c.hex);
  }
}

// Padding adds one marker byte and an 8-byte length. 55 + 9 = 64 just fits one block, while 56
// spills into a second. 63, 64 and 65 surround the block size, and 1000 is 15 full blocks plus 40
// bytes.
TEST(Sha256Test, PaddingEdgesWholeAndByteByByte) {
  const struct {
    size_t length;
    const char* hex;
  } cases[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {1000, "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    std::string message(c.length, 'a');
    EXPECT_EQ(HexOf(message), c.hex) << c.length;
    EXPECT_EQ(HexByteByByte(message), c.hex) << c.length;
  }
}

TEST(Sha256Test, UnevenChunksMatchOneShot) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const Sha256Digest whole = Sha256::Hash(data.data(), data.size());
  // The steps fall just below, on and just above the block size, so pieces end at changing places
  // within a block. A step of 64 leaves a last piece of 8 bytes, as 5000 = 78 * 64 + 8.
  for (size_t step : {1u, 3u, 63u, 64u, 65u, 127u, 1000u}) {
    Sha256 ctx;
    // An empty Update must leave the state as it was, or each digest below would differ.
    ctx.Update(data.data(), 0);
    for (size_t at = 0; at < data.size(); at += step) {
      ctx.Update(data.data() + at, std::min(step, data.size() - at));
    }
    EXPECT_EQ(ctx.Final(), whole) << step;
  }
}

TEST(Sha256Test, HexIsLowerCaseHighNibbleFirst) {
  Sha256Digest d{};
  d[0] = 0xAB;
  d[1] = 0x0F;
  d[31] = 0xF0;
  std::string hex = DigestToHex(d);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(0, 4), "ab0f");
  // The last four digits cover bytes 30 and 31: the untouched zero keeps both its digits, and 0xF0
  // gives "f0".
  EXPECT_EQ(hex.substr(60), "00f0");
}

TEST(Sha256Test, PortableEngineHashesAbc) {
  // The padded single block of "abc", fed to the portable engine directly so it
  // is checked against the standard value even where the hardware path runs.
  uint8_t block[64] = {'a', 'b', 'c', 0x80};
  // Three bytes are 24 bits. The length is stored big-endian in the last 8 bytes of the block, so
  // only the final byte is not zero.
  block[63] = 24;  // bit length
  // Sha256Compress works on the state it is given, so the standard's starting values have to be
  // supplied here.
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Sha256Compress(Sha256Engine::kPortable, state, block, 1);
  // These are the digest of "abc" from the first test, cut into eight words with the high byte
  // first.
  const uint32_t expected[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                                0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(state[i], expected[i]) << i;
}

// Every engine this CPU can run against the portable one, on random states
// and block counts (odd counts leave the two-block engine a single block).
TEST(Sha256Test, EveryAvailableEngineAgreesWithThePortableOne) {
  int checked = 0;
  for (Sha256Engine engine : kSha256Engines) {
    if (engine == Sha256Engine::kPortable) continue;
    if (!Sha256EngineAvailable(engine)) {
      std::printf("engine %s: not available here\n", Sha256EngineName(engine));
      continue;
    }
    SCOPED_TRACE(Sha256EngineName(engine));
    ++checked;
    // Seeding anew for each engine gives them all the same data, so a failing round can be
    // compared between engines.
    std::mt19937 rng(12345);
    for (int round = 0; round < 50; ++round) {
      // The count runs from 1 to 40 blocks.
      size_t blocks = 1 + rng() % 40;
      std::vector<uint8_t> data(blocks * 64);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      uint32_t portable[8], other[8];
      // Both copies start from the same random state, so any difference afterwards comes from the
      // engine alone.
      for (int i = 0; i < 8; ++i) portable[i] = other[i] = static_cast<uint32_t>(rng());
      Sha256Compress(Sha256Engine::kPortable, portable, data.data(), blocks);
      Sha256Compress(engine, other, data.data(), blocks);
      ASSERT_EQ(0, std::memcmp(portable, other, sizeof(portable))) << "round " << round << ", " << blocks << " blocks";
    }
  }
  // With nothing to compare, the test reports itself as skipped, so that a pass means at least one
  // engine was really checked.
  if (checked == 0) GTEST_SKIP() << "no vector or hardware engine on this CPU";
}

TEST(Sha256Test, ActiveEngineIsTheBestAvailable) {
  Sha256Engine best = Sha256Engine::kPortable;
  // The list runs from least to most preferred and the last available one wins. A CPU with SSSE3
  // and AVX2 but no SHA extensions must therefore use AVX2.
  for (Sha256Engine e : {Sha256Engine::kSsse3, Sha256Engine::kAvx2, Sha256Engine::kShaExtensions})
    if (Sha256EngineAvailable(e)) best = e;
  EXPECT_EQ(Sha256ActiveEngine(), best) << Sha256EngineName(Sha256ActiveEngine());
}

}  // namespace
}  // namespace qv::core
