#pragma once
// Vocabulary of the private protocol that rides on SA:MP RPCs: the custom RPC
// ids, the four inbound channels with their one-byte commands, the client
// events, and the length-prefixed text field.
//
// Framing: a message on 202..206 is the command (or event) byte as a u8 and
// then that command's fields; 200, 201 and 207 carry fields only. There is no
// length, version or checksum: a message ends where the RPC payload ends.
#include <cstdint>
#include <functional>
#include <string>

namespace RakNet {
class BitStream;
}

namespace qv::network {

enum class CustomRpc : uint8_t {
  Hello = 200,          // client to server
  HelloAck = 201,       // server to client
  ActorChannel = 202,   // channel #0, ActorCmd
  MiscChannel = 203,    // channel #1, MiscCmd
  PeerChannel = 204,    // channel #2, PeerCmd, both ways
  AssetChannel = 205,   // channel #3, AssetCmd, both ways
  ClientEvents = 206,   // client to server, ClientEvent
  AuthChallenge = 207,  // server to client
};

inline constexpr uint8_t kFirstCustomRpc = 200;
inline constexpr uint8_t kLastCustomRpc = 207;
inline constexpr uint8_t kFirstChannelRpc = 202;
inline constexpr uint32_t kChannelCount = 4;
inline constexpr uint32_t kCommandSlotsPerChannel = 256;

// Channel #index (as log texts name it) of an RPC id; -1 when the id is not a channel.
constexpr int ChannelIndexOfRpc(uint8_t rpcId) {
  return rpcId >= kFirstChannelRpc && rpcId < kFirstChannelRpc + kChannelCount ? rpcId - kFirstChannelRpc : -1;
}

// Incoming: ids 0..201 and 207 reach their handlers at any time; every other
// id only once the hello handshake was accepted.
constexpr bool DispatchedBeforeHandshake(uint8_t rpcId) {
  return rpcId <= static_cast<uint8_t>(CustomRpc::HelloAck) || rpcId == static_cast<uint8_t>(CustomRpc::AuthChallenge);
}

// Outgoing: SA:MP's own ids and the hello always pass; 201 and above wait for
// the handshake.
constexpr bool SendableBeforeHandshake(int rpcId) { return rpcId <= static_cast<int>(CustomRpc::Hello); }

// Channel #0 (RPC 202).
enum class ActorCmd : uint8_t {
  Spawn = 0,
  Despawn = 1,
  Update = 2,
  Move = 3,
  EnterVehicle = 4,
  ExitVehicle = 5,
  DriveTo = 6,
  SetWeapon = 7,
  ShootPlayer = 8,
  ShootPos = 9,
  SetAuthority = 10,
  ShotEvent = 11,
  SetPatrol = 12,
  VehicleHealth = 13,
  SetMarker = 14,
  RemoveMarker = 15,
  Kill = 16,
  DriveByPlayer = 17,
  DriveByPos = 18,
  Teleport = 19,
  DrivePath = 20,
};

// Channel #1 (RPC 203).
enum class MiscCmd : uint8_t {
  HudSet = 0,
  HudRemove = 1,
  HudClear = 2,
  StateSet = 3,
  StateRemove = 4,
  StateClear = 5,
  HitEvent = 6,
  DiscordPresence = 7,
  PostFxPush = 8,
  ObjectSet = 9,
  ObjectRemove = 10,
  LagCompMode = 11,
  WorldTextureSet = 12,
  WorldTextureSource = 13,
  Notify = 14,
  RadioSet = 15,
  UiOpen = 16,
  UiClose = 17,
  UiMessage = 18,
  HitSoundRegister = 19,
  UiRect = 20,
  Capture = 21,
  WorldScreen = 22,
  Handling = 23,
  Cutscene = 24,
  PreviewOpen = 25,
  Clothes = 26,
  DialogPosition = 27,
};

// Channel #2 (RPC 204), both directions.
enum class PeerCmd : uint8_t {
  ActorPositionReport = 0,  // out
  ActorPosSync = 1,         // in
  SelfReport = 2,           // out
  PeerReport = 3,           // in
  NetStats = 4,             // in
  ScreenSize = 5,           // out
};

// Channel #3 (RPC 205), both directions.
enum class AssetCmd : uint8_t {
  MANIFEST = 0,         // in
  XFER_BEGIN = 1,       // in
  XFER_CHUNK = 2,       // in
  MISSING = 3,          // out
  TRANSFER_RESULT = 4,  // out
  CANCEL = 5,           // in and out
  APPLY = 6,            // in
  APPLY_RESULT = 7,     // out
  XFER_URL = 8,         // in
  RATE = 9,             // out
};

// RPC 206, client to server only.
enum class ClientEvent : uint8_t {
  ActorShotFired = 0,
  ActorHitLocalPlayer = 1,
  ActorVehicleWrecked = 2,
  UiPageMessage = 3,
  RadioStationReport = 4,
  NearbyPathNodes = 5,
  ActorVehicleDamaged = 6,
  CutsceneStatusReport = 7,
  PreviewResult = 8,
  ClothesStatusReport = 9,
};

// A handler gets the payload positioned on its first field (for a channel
// command: just behind the command byte) and drops the message at the first
// failed read.
using RpcHandler = std::function<void(RakNet::BitStream*)>;

// The byte that goes on the wire for any of the vocabularies above.
template <typename E>
constexpr uint8_t WireByte(E value) {
  return static_cast<uint8_t>(value);
}

// Whether the bytes pass the lenient UTF-8 walk that decides on repair: lead
// bytes C2..F7 with the right number of 10xxxxxx continuations; overlong
// three/four-byte forms, surrogates and values above U+10FFFF pass.
bool LooksLikeUtf8(const std::string& text);

// Leaves text that passes the walk above alone; otherwise re-encodes the whole
// text from code page 1250 to UTF-8 in place (unchanged when the conversion
// yields nothing).
void RepairUtf8FromCp1250(std::string& text);

// One text field: u8 length n, then n bytes, no terminator. False for a null
// stream, an unreadable length, n above `maxLength`, or fewer than n bytes
// left; on failure `out` and the read position are left as they were. On
// success `out` holds the text passed through RepairUtf8FromCp1250.
bool ReadString8(RakNet::BitStream* stream, std::string& out, uint8_t maxLength);

// An f32 field that must be a real number (positions, angles, sizes): false
// for a short stream and for NaN or infinity, with `value` and the read
// position left as they were.
bool ReadFiniteFloat(RakNet::BitStream* stream, float& value);

// The writer's mirror of ReadString8; false (nothing written) above 255 bytes.
bool WriteString8(RakNet::BitStream* stream, const std::string& text);

}  // namespace qv::network
