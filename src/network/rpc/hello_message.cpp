/*
 * Builds the hello in two steps, first the head and then a proof computed over that head and the
 * challenge, so any change to the head changes the input of the proof.
 */
#include "network/rpc/hello_message.h"

#include <algorithm>

#include "platform/hmac_sha256.h"

namespace qv::rpc {
namespace {

void PutU32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

HelloHead BuildHelloHead(uint32_t capabilities) {
  // The u16 and u8 after the version are always 1.
  HelloHead head{kHelloProtocol, kVersionMajor, kVersionMinor, kVersionPatch, 1, 0, 1};
  // Fills bytes 7 to 10, low byte first: 0x7FFFF is stored as FF FF 07 00.
  PutU32(&head[7], capabilities);
  return head;
}

uint32_t HelloProof(std::string_view key, const HelloHead& head, uint32_t challenge) {
  if (key.empty()) return 0;
  uint8_t message[kHelloHeadBytes + 4];
  std::copy(head.begin(), head.end(), message);
  PutU32(&message[kHelloHeadBytes], challenge);
  const core::Sha256Digest mac = core::HmacSha256(key.data(), key.size(), message, sizeof(message));
  // Each byte is widened to unsigned first; a plain uint8_t would promote to signed int, and
  // shifting it by 24 could reach the sign bit.
  return static_cast<uint32_t>(mac[0]) | static_cast<uint32_t>(mac[1]) << 8 | static_cast<uint32_t>(mac[2]) << 16 |
         static_cast<uint32_t>(mac[3]) << 24;
}

HelloBytes BuildHello(uint32_t capabilities, std::string_view key, uint32_t challenge) {
  const HelloHead head = BuildHelloHead(capabilities);
  HelloBytes hello{};
  std::copy(head.begin(), head.end(), hello.begin());
  PutU32(&hello[kHelloHeadBytes], HelloProof(key, head, challenge));
  return hello;
}

}  // namespace qv::rpc
