// Frame names: where the game's frame-name plug-in keeps a frame's name is
// found at run time, and vehicle "extraN" parts are renamed so every one shows.
#include <cstdio>
#include <cstring>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_layer.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

constexpr uint32_t kWindow = A::kFrameNameScanEnd - A::kFrameNameScanBegin;
constexpr int kExtraNames = 6;
// Several frames may share one extraN name; this bounds how many of them are renamed for each
// number.
constexpr int kExtraTries = 8;

// The window's bytes that can be read, in order; a failed read ends them.
uint32_t ReadWindow(uint32_t frame, uint8_t* out) {
  uint32_t n = 0;
  RunGuarded([&] {
    // The count lives outside the guard, so a fault part-way still leaves the number of bytes read
    // before it.
    for (; n < kWindow; ++n) out[n] = ReadGame<uint8_t>(frame + A::kFrameNameScanBegin + n);
  });
  return n;
}

// The offset in the frame where `name` and its zero lie, or -1.
int32_t ScanFor(const uint8_t* window, uint32_t readable, const char* name) {
  const uint32_t len = static_cast<uint32_t>(std::strlen(name));
  // The strict bound leaves room for the closing zero: "chassis" has 7 letters and needs 8 bytes
  // inside the window.
  for (uint32_t off = A::kFrameNameScanBegin; off + len < A::kFrameNameScanEnd; ++off) {
    const uint32_t at = off - A::kFrameNameScanBegin;
    if (at + len >= readable) break;
    // Requiring the zero keeps "chassis" from matching the start of "chassis_dummy".
    if (std::memcmp(window + at, name, len) == 0 && window[at + len] == 0) return static_cast<int32_t>(off);
  }
  return -1;
}

}  // namespace

uint32_t RwLayer::FindClumpFrame(uint32_t clump, const char* name) {
  if (clump == 0 || name == nullptr) return 0;
  uint32_t frame = 0;
  if (!RunGuarded([&] { frame = R::kFindClumpFrame(clump, name); })) return 0;
  return frame;
}

// The name must be one the frame is known to have, as it is what the scan looks for. A hit also
// updates frameNameOffset_, which FrameName relies on.
uint32_t RwLayer::LocateFrameName(uint32_t frame, const char* name) {
  if (frame == 0 || name == nullptr || *name == '\0') return 0;
  uint8_t window[kWindow];
  const int32_t off = ScanFor(window, ReadWindow(frame, window), name);
  if (off < 0) return 0;
  frameNameOffset_ = off;
  return frame + static_cast<uint32_t>(off);
}

// Does nothing once an offset is known. Otherwise it tries part names common in vehicle models and
// stops at the first one whose text is found in its frame.
void RwLayer::DiscoverFrameNameOffset(uint32_t clump) {
  if (frameNameOffset_ >= 0 || clump == 0) return;
  static const char* const kProbes[] = {"chassis", "wheel_front", "wheel_rear", "chassis_dummy"};
  for (const char* probe : kProbes) {
    const uint32_t frame = FindClumpFrame(clump, probe);
    if (frame != 0 && LocateFrameName(frame, probe) != 0) return;
  }
}

std::string RwLayer::FrameName(uint32_t frame) {
  if (frame == 0 || frameNameOffset_ < 0) return "?";
  char text[A::kFrameNameScanEnd] = {};
  const uint32_t at = frame + static_cast<uint32_t>(frameNameOffset_);
  // The offset is not negative here, so room cannot exceed the size of text.
  const uint32_t room = A::kFrameNameScanEnd - static_cast<uint32_t>(frameNameOffset_);
  uint32_t n = 0;
  RunGuarded([&] {
    // Stops one short of room, so the closing zero written below has a place even when the name
    // has none.
    for (; n + 1 < room; ++n) {
      text[n] = static_cast<char>(ReadGame<uint8_t>(at + n));
      if (text[n] == '\0') break;
    }
  });
  text[n < sizeof text ? n : sizeof text - 1] = '\0';
  const unsigned char first = static_cast<unsigned char>(text[0]);
  // An empty name, or one whose first byte is not printable ASCII (32 to 126), is reported as
  // unnamed.
  if (n == 0 || first < 32 || first > 126) return "(unnamed)";
  return std::string(text);
}

// Overwrites the first letter in place, so "extra1" becomes "_xtra1". The next lookup of "extra1"
// then finds the next frame with that name, or none, which ends the inner loop. Returns how many
// were renamed.
int RwLayer::KeepVehicleExtras(uint32_t clump, int32_t modelId) {
  int renamed = 0, failed = 0;
  char name[16];
  for (int n = 1; n <= kExtraNames; ++n) {
    std::snprintf(name, sizeof name, "extra%d", n);
    for (int k = 0; k < kExtraTries; ++k) {
      const uint32_t frame = FindClumpFrame(clump, name);
      if (frame == 0) break;
      const uint32_t at = LocateFrameName(frame, name);
      // An unrenamed frame would be found again by the same lookup, so this number is given up and
      // the next one tried.
      if (at == 0) {
        ++failed;
        break;
      }
      if (!Mem().WriteValue<uint8_t>(at, '_')) {
        n = kExtraNames + 1;  // a fault ends the work
        break;
      }
      ++renamed;
    }
  }
  if (renamed > 0)
    LogF(qv::core::kLogInf,
         "RenderWare: model %d has %d part(s) named extraN - GTA would have shown at most two of them AT RANDOM per "
         "vehicle. Kept all of them instead, so every instance renders the model as authored.",
         modelId, renamed);
  if (failed > 0)
    LogF(qv::core::kLogWrn,
         "RenderWare: model %d has %d extraN part(s) we could not rename (the RwFrame name buffer was not where we "
         "looked) - those stay optional and will appear only sometimes.",
         modelId, failed);
  return renamed;
}

}  // namespace qv::assets::rw
