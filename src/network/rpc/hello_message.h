#pragma once
// QV_HELLO, the client's introduction on custom RPC 200 (15 bytes):
//   u8 protocol 2, u8 major 1, u8 minor 0, u8 patch 0, u16 1, u8 1,
//   u32 capabilities, u32 proof.
// The proof lets a server recognise this client: the first four bytes, read
// little-endian, of HMAC-SHA256(key, the 11 bytes before the proof followed
// by the challenge as u32 LE). The key is the setting hello_proof_key as its
// text bytes; an empty key gives proof 0.
#include <array>
#include <cstdint>
#include <string_view>

namespace qv::rpc {

inline constexpr uint8_t kHelloProtocol = 2;
inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 0;
inline constexpr uint8_t kVersionPatch = 0;
inline constexpr size_t kHelloBytes = 15;
inline constexpr size_t kHelloHeadBytes = 11;  // everything before the proof

// Bits 0..17 always; bit 18 when SA:MP's dialog can be moved.
inline constexpr uint32_t kBaseCapabilities = 0x3FFFF;
inline constexpr uint32_t kDialogPlacementCapability = 1u << 18;
constexpr uint32_t HelloCapabilities(bool dialogPlacementAvailable) {
  return kBaseCapabilities | (dialogPlacementAvailable ? kDialogPlacementCapability : 0u);
}

using HelloHead = std::array<uint8_t, kHelloHeadBytes>;
using HelloBytes = std::array<uint8_t, kHelloBytes>;

HelloHead BuildHelloHead(uint32_t capabilities);
uint32_t HelloProof(std::string_view key, const HelloHead& head, uint32_t challenge);
HelloBytes BuildHello(uint32_t capabilities, std::string_view key, uint32_t challenge);

}  // namespace qv::rpc
