#pragma once
// Moves SA:MP's dialog box to the placement chosen by the server or the
// player (one of nine anchors of the game window plus an offset), and lets a
// dialog held back during the model preview through once the preview closes.
// SA:MP's dialog object is found by a code signature and a per-build offset.
// Game thread only.
#include <cstdint>
#include <span>

namespace qv::fixes {

// SA:MP's dialog object, as used.
inline constexpr uint32_t kDialogX = 4;
inline constexpr uint32_t kDialogY = 8;
inline constexpr uint32_t kDialogWidth = 12;
inline constexpr uint32_t kDialogHeight = 16;
inline constexpr uint32_t kDialogDxut = 28;
inline constexpr uint32_t kDialogActive = 40;
inline constexpr uint32_t kDialogReadable = 44;
inline constexpr uint32_t kDxutX = 0x116;
inline constexpr uint32_t kDxutY = 0x11A;
inline constexpr uint32_t kDxutReadable = 286;
// A first dialog this large or larger means the pointer is not a dialog's.
inline constexpr int32_t kDialogSaneLimit = 4096;
inline constexpr uint8_t kShowDialogRpc = 61;
inline constexpr const char* kGameWindowClass = "Grand theft auto San Andreas";

// Offset of the dialog pointer variable from samp.dll's base, by SampPool's
// build number (1..8); 0: no row.
uint32_t DialogPointerOffset(uint8_t build);
// The rows, indexed by build number (row 0: unknown build).
std::span<const uint32_t> DialogPointerOffsets();

// The x (or y) of a dialog of `size` under anchor column (or row) `k` in an
// area of `total`, moved by `offset`, kept inside the area: never below 0,
// never past total - size.
int32_t PlaceAxis(int k, int32_t total, int32_t size, int32_t offset);

class SampDialog {
 public:
  struct Deps {
    uint8_t (*build)();  // SampPool's build number, 0 when unknown
    const char* (*buildName)();
    // kx::sdk::ReplayBlockedRpc.
    void (*replay)(uint8_t id, const uint8_t* bytes, int32_t size);
  };

  static SampDialog& Instance();
  void SetDeps(const Deps& deps) { deps_ = deps; }

  bool Init(uint32_t base, uint32_t size);
  void Tick();
  bool GetDialogRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
  bool IsDialogActive();
  bool IsAvailable() const { return available_; }
  void ReleaseHeldDialog();


 private:
  uint32_t ShownDialog();  // the active dialog object, or 0
  void Place(uint32_t dialog);

  Deps deps_{};
  bool probed_ = false;
  bool available_ = false;
  uint32_t dialogPtrAddress_ = 0;
  bool firstDialogChecked_ = false;
  bool previewWasOpen_ = false;
};

}  // namespace qv::fixes
