/*
 * Checks the hello message byte for byte, then the HMAC-SHA256 routine on its own. The message
 * tests compare whole byte vectors, so a moved field, a swapped byte order or a changed proof
 * makes them fail. The vector test runs known keys and data through HmacSha256 and DigestToHex,
 * which helps tell a broken MAC from a broken message layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/rpc/hello_message.h"
#include "platform/hmac_sha256.h"
#include "platform/sha256.h"

namespace {

using qv::rpc::BuildHello;
using qv::rpc::BuildHelloHead;
using qv::rpc::HelloBytes;
using qv::rpc::HelloCapabilities;
using qv::rpc::HelloProof;

std::vector<uint8_t> Bytes(const HelloBytes& b) { return {b.begin(), b.end()}; }

TEST(HelloMessage, CapabilitiesAndExactBytesWithoutKey) {
  EXPECT_EQ(HelloCapabilities(false), 0x3FFFFu);
  // The argument adds bit 18: 0x3FFFF | 0x40000 is 0x7FFFF.
  EXPECT_EQ(HelloCapabilities(true), 0x7FFFFu);
  // The capability word follows seven fixed bytes, low byte first: 0x3FFFF is written as FF FF 03
  // 00.
  EXPECT_EQ(Bytes(BuildHello(0x3FFFF, "", 0x12345678)),
            (std::vector<uint8_t>{2, 1, 0, 0, 1, 0, 1, 0xFF, 0xFF, 0x03, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(BuildHello(0x7FFFF, "", 0)),
            (std::vector<uint8_t>{2, 1, 0, 0, 1, 0, 1, 0xFF, 0xFF, 0x07, 0x00, 0, 0, 0, 0}));
}

// The worked example of the README, computed independently.
TEST(HelloMessage, ReadmeExample) {
  const HelloBytes hello = BuildHello(0x3FFFF, "qv-example-key", 0x12345678);
  EXPECT_EQ(Bytes(hello), (std::vector<uint8_t>{2, 1, 0, 0, 1, 0, 1, 0xFF, 0xFF, 0x03, 0x00, 0xB6, 0x09, 0xB5, 0x87}));
  // The proof is a 32-bit number stored low byte first, so 0x87B509B6 matches the closing B6 09 B5
  // 87 above.
  EXPECT_EQ(HelloProof("qv-example-key", BuildHelloHead(0x3FFFF), 0x12345678), 0x87B509B6u);
  // The proof depends on the challenge and on every byte before it.
  EXPECT_EQ(Bytes(BuildHello(0x7FFFF, "qv-example-key", 0)),
            (std::vector<uint8_t>{2, 1, 0, 0, 1, 0, 1, 0xFF, 0xFF, 0x07, 0x00, 0x8E, 0x34, 0xB4, 0x79}));
}

// Turns each pair of hex digits into one char, so "0102" gives the bytes 1 and 2. An odd last
// digit is dropped.
std::string Hex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

struct HmacCase {
  const char* name;
  std::string key;
  std::string data;
  const char* mac;
};

// RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (5 is a truncated output).
TEST(HmacSha256, Rfc4231Vectors) {
  // Keys of 131 bytes exceed SHA-256's 64-byte block, so HMAC hashes them first; cases 6 and 7
  // cover that path.
  const HmacCase cases[] = {
      {"1", std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const HmacCase& c : cases) {
    const qv::core::Sha256Digest mac = qv::core::HmacSha256(c.key.data(), c.key.size(), c.data.data(), c.data.size());
    EXPECT_EQ(qv::core::DigestToHex(mac), c.mac) << "case " << c.name;
  }
}

}  // namespace
