/*
 * Walks from samp.dll's base to the net-game object, the pools block and the player pool, adding
 * the build's offsets at each hop, and reads the local player's id, name and readiness there. The
 * functions that take an image do the work; the ones without take a fresh image and forward to
 * them. A zero from one hop ends the walk, and the caller turns it into its own "not available"
 * value. The one piece of state kept between calls is the flag that limits the DL-R1 layout
 * message to a single line.
 */
#include "samp/samp_readers.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "samp/memory_access.h"
#include "samp/samp_module.h"
#include "samp/samp_offsets.h"
#include "samp/sdk_log.h"
#include "platform/game_memory.h"

namespace kx::sdk {
namespace {

using qv::platform::Mem;

// The pointer-sized word at `address`, or 0.
uint32_t ReadPointer(uint32_t address) {
  uint32_t value = 0;
  if (!IsReadablePtr(address, sizeof(value)) || !Mem().ReadValue(address, value)) return 0;
  return value;
}

// Text at `address`, cut at its terminator or at `max` characters, whichever
// comes first; only the readable part is read.
std::string BoundedText(uint32_t address, uint32_t max) {
  char buf[kMaxPlayerName] = {};
  // The count is capped at the buffer's size. A name of the full 24 characters leaves no
  // terminator in buf, so the length below is bounded by n as well.
  const uint32_t n = ReadableBytes(address, max < sizeof(buf) ? max : sizeof(buf));
  if (n == 0 || !Mem().Read(address, buf, n)) return {};
  return std::string(buf, strnlen(buf, n));
}

// SA:MP's 24-byte string object: inline buffer, length, capacity.
struct SampString {
  char inlineText[16];
  uint32_t length;
  uint32_t capacity;
};
// The struct is filled straight from the game's memory, so its size must match the object there.
static_assert(sizeof(SampString) == 24);
constexpr uint32_t kInlineCapacity = 16;
constexpr uint16_t kPlayerIdLimit = 1004;  // SA:MP's player ids stay below this

// Does not consult the stored length: the text ends at its first zero byte, or at 16 characters
// inline and 24 elsewhere. HeaderAgrees is what compares the length with the text.
std::string NameAt(uint32_t at, bool stringObject) {
  if (!stringObject) return BoundedText(at, kMaxPlayerName);
  SampString s;
  if (!IsReadablePtr(at, sizeof(s)) || !Mem().ReadValue(at, s)) return {};
  // A capacity of 15 or less means the characters sit in the object itself. With 31, say, the
  // first four bytes of inlineText are the address of the text instead.
  if (s.capacity < kInlineCapacity) return std::string(s.inlineText, strnlen(s.inlineText, sizeof(s.inlineText)));
  uint32_t text = 0;
  std::memcpy(&text, s.inlineText, sizeof(text));
  return text ? BoundedText(text, kMaxPlayerName) : std::string();
}

// A failed read gives 0xFFFF. The 1004 limit rejects that for DL-R1, while for the other builds it
// is passed on as the id.
uint16_t IdAt(uint32_t at) {
  uint16_t id = kNoPlayerId;
  if (!IsReadablePtr(at, sizeof(id)) || !Mem().ReadValue(at, id)) return kNoPlayerId;
  return id;
}

bool Printable(const std::string& name) {
  // An empty text counts as unprintable, so a DL-R1 layout whose name could not be read is passed
  // over.
  if (name.empty()) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

// A string object whose header agrees with the text read through it: length
// 1..24 and within a capacity that is at least the inline 15.
bool HeaderAgrees(uint32_t at, const std::string& text) {
  SampString s;
  if (!IsReadablePtr(at, sizeof(s)) || !Mem().ReadValue(at, s)) return false;
  // Length 5 and capacity 15 agree with the text "Alice". Length 5 with a text of three characters
  // does not: a zero byte cut the text short, so this is no sound string object.
  return s.capacity >= kInlineCapacity - 1 && s.length >= 1 && s.length <= kMaxPlayerName && s.length <= s.capacity &&
         s.length == text.size();
}

std::atomic<bool> g_dlLayoutLogged{false};

}  // namespace

// For builds other than DL-R1 the single layout is accepted unchecked: true then means just that
// the build is known and the pool is not 0, and the name may still be empty. The id and name
// outputs are left untouched when the result is false.
bool ReadLocalPlayerAt(uint32_t pool, SampVersion version, uint16_t* id, std::string* name,
                       const LocalPlayerLayout** layout) {
  const BuildOffsets* o = OffsetsFor(version);
  if (o == nullptr || pool == 0) return false;
  const LocalPlayerLayout own{o->record.localPlayerId, o->record.localPlayerName, NameIsStringObject(version)};
  const bool dl = version == SampVersion::DL_R1;
  const LocalPlayerLayout* candidates = dl ? kDlLocalPlayerLayouts : &own;
  const size_t count = dl ? std::size(kDlLocalPlayerLayouts) : 1;
  // The first candidate that passes ends the loop, so the order of the table decides when both
  // DL-R1 layouts look plausible.
  for (size_t i = 0; i < count; ++i) {
    const LocalPlayerLayout& l = candidates[i];
    std::string text = NameAt(pool + l.name, l.nameIsStringObject);
    const uint16_t readId = IdAt(pool + l.id);
    // One build, two layouts on record: only a reading that makes sense counts.
    if (dl && !(Printable(text) && readId < kPlayerIdLimit &&
                (!l.nameIsStringObject || HeaderAgrees(pool + l.name, text))))
      continue;
    // The exchange lets one caller through, so racing first readers still log a single line.
    if (dl && !g_dlLayoutLogged.exchange(true)) {
      char line[160];
      std::snprintf(line, sizeof(line),
                    "0.3.DL-R1: local player id and name read at +0x%X/+0x%X (layout %u of %u: printable name, id "
                    "in range)",
                    l.id, l.name, static_cast<unsigned>(i + 1), static_cast<unsigned>(count));
      SdkLog::Instance().Write(line);
    }
    if (id != nullptr) *id = readId;
    if (name != nullptr) *name = std::move(text);
    if (layout != nullptr) *layout = &l;
    return true;
  }
  return false;
}

SampImage CurrentSampImage() {
  SampImage samp;
  samp.base = FindSampDll();
  // Without a base the version stays Unknown, even if a build was detected earlier, and the
  // readers then find no offsets to use.
  if (samp.base != 0) samp.version = GetSampVersion();
  return samp;
}

uint32_t SampInfoIn(const SampImage& samp) {
  const BuildOffsets* o = OffsetsFor(samp.version);
  if (o == nullptr || samp.base == 0) return 0;
  // With R1 mapped at 0x10000000 the pointer is read at 0x1021A0F8.
  return Mem().ReadOr<uint32_t>(samp.base + o->sampInfo, 0);
}

uint32_t RakClientSlotIn(const SampImage& samp) {
  const uint32_t netGame = SampInfoIn(samp);
  // OffsetsFor cannot be null here, since SampInfoIn gives a non-zero result only after finding
  // the same row. The answer is the address of the slot, not the pointer stored in it.
  return netGame ? netGame + OffsetsFor(samp.version)->rakClientSlot : 0;
}

uint32_t HandleRpcPacketAddressIn(const SampImage& samp) {
  const BuildOffsets* o = OffsetsFor(samp.version);
  // Without the test for a zero offset, R4-2 would yield samp.dll's base as if it were the
  // routine.
  if (o == nullptr || samp.base == 0 || o->handleRpcPacket == 0) return 0;
  return samp.base + o->handleRpcPacket;
}

uint32_t PlayerPoolIn(const SampImage& samp) {
  const uint32_t netGame = SampInfoIn(samp);
  if (netGame == 0) return 0;
  const VersionRecord& r = OffsetsFor(samp.version)->record;
  const uint32_t pools = ReadPointer(netGame + r.pools);
  // Tested before the next offset is added: a null pointer plus 0x18 would no longer look like
  // null.
  if (!IsReadablePtr(pools, 1)) return 0;
  const uint32_t pool = ReadPointer(pools + r.playerPool);
  return IsReadablePtr(pool, 1) ? pool : 0;
}

uint16_t LocalPlayerIdIn(const SampImage& samp) {
  uint16_t id = kNoPlayerId;
  // A pool of 0 needs no test of its own, because ReadLocalPlayerAt refuses it.
  return ReadLocalPlayerAt(PlayerPoolIn(samp), samp.version, &id, nullptr) ? id : kNoPlayerId;
}

std::string LocalPlayerNameIn(const SampImage& samp) {
  std::string name;
  return ReadLocalPlayerAt(PlayerPoolIn(samp), samp.version, nullptr, &name) ? name : std::string();
}

bool IsLocalPlayerReadyIn(const SampImage& samp) {
  const uint32_t netGame = SampInfoIn(samp);
  if (netGame == 0) return false;
  const VersionRecord& r = OffsetsFor(samp.version)->record;
  const uint32_t stateAt = netGame + r.gameState;
  uint32_t state = 0;
  if (!IsReadablePtr(stateAt, sizeof(state)) || !Mem().ReadValue(stateAt, state) || state != kGameStateConnected)
    return false;
  const uint32_t pool = PlayerPoolIn(samp);
  // The connected state and a pool are not enough; the pool's pointer to the local player object
  // must be set too.
  return pool != 0 && ReadPointer(pool + r.localPlayer) != 0;
}

// Each of these looks samp.dll up again. Code that needs several values from the same image takes
// one CurrentSampImage and passes it to the functions above.
uint32_t GetSampInfo() { return SampInfoIn(CurrentSampImage()); }
uint32_t GetRakClientSlot() { return RakClientSlotIn(CurrentSampImage()); }
uint32_t GetHandleRpcPacketAddress() { return HandleRpcPacketAddressIn(CurrentSampImage()); }
uint32_t GetPlayerPool() { return PlayerPoolIn(CurrentSampImage()); }
uint16_t GetLocalPlayerId() { return LocalPlayerIdIn(CurrentSampImage()); }
std::string GetLocalPlayerName() { return LocalPlayerNameIn(CurrentSampImage()); }
bool IsLocalPlayerReady() { return IsLocalPlayerReadyIn(CurrentSampImage()); }

}  // namespace kx::sdk
