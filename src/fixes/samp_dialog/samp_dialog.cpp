/*
 * Keeps SA:MP's dialog at the configured anchor and replays a dialog held back while the model
 * preview was open. Placement needs a successful Init, which checks the layout by a code signature
 * and derives the address of the dialog pointer. Tick then re-reads that pointer, checks the
 * object and rewrites its position when it differs. available_ gates both the queries and the
 * placement, and the first dialog seen can clear it for good.
 */
#include "fixes/samp_dialog/samp_dialog.h"

#include <algorithm>

#include "core/log/log.h"
#include "fixes/samp_image/samp_image.h"
#include "network/owner_rows/held_dialog.h"
#include "network/owner_rows/model_preview_view.h"
#include "network/owner_rows/samp_dialog_placement.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "samp/pools/readable_memory.h"

namespace qv::fixes {
namespace {

// SA:MP's dialog-rectangle update: stores x and y into the dialog (+4, +8)
// and into its DXUT dialog (+0x116, +0x11A).
constexpr uint8_t kUpdateRectsSignature[18] = {0x89, 0x4E, 0x04, 0x89, 0x46, 0x08, 0x89, 0x8A, 0x16,
                                               0x01, 0x00, 0x00, 0x89, 0x82, 0x1A, 0x01, 0x00, 0x00};

// clang-format off
constexpr uint32_t kPointerOffsets[9] = {
  0,         // unknown
  0x21A0B8,  // 0.3.7-R1
  0x21A0C0,  // 0.3.7-R2
  0x26E898,  // 0.3.7-R3
  0x26E898,  // 0.3.7-R3-1
  0x26E9C8,  // 0.3.7-R4
  0x26E9C8,  // 0.3.7-R4-2
  0x26EB50,  // 0.3.7-R5
  0x2AC9E0,  // 0.3.DL-R1
};
// clang-format on

uint8_t NoBuild() { return 0; }
const char* NoName() { return "unknown"; }
void NoReplay(uint8_t, const uint8_t*, int32_t) {}

// k picks the edge: 0 the near one, 1 the centre, anything else the far one.
int32_t Base(int k, int32_t total, int32_t size) {
  if (k == 0) return 0;
  if (k == 1) return (total - size) / 2;
  return total - size;
}

}  // namespace

uint32_t DialogPointerOffset(uint8_t build) {
  const std::span<const uint32_t> rows = DialogPointerOffsets();
  // A build number past the table gives 0, the same answer as an unknown build.
  return build < rows.size() ? rows[build] : 0;
}

std::span<const uint32_t> DialogPointerOffsets() { return kPointerOffsets; }

int32_t PlaceAxis(int k, int32_t total, int32_t size, int32_t offset) {
  // Added in 64 bits so a large offset cannot overflow. With total 1920 and size 600, k = 1 and
  // offset 20 give 660 + 20 = 680, while k = 2 and offset 50 give 1370, cut to 1320.
  const int64_t v = int64_t{Base(k, total, size)} + offset;
  const int64_t farEdge = int64_t{total} - size;
  // Cut at the far edge first, then at 0: a dialog larger than the area starts at 0.
  return static_cast<int32_t>(std::max<int64_t>(0, std::min(v, farEdge)));
}

SampDialog& SampDialog::Instance() {
  static SampDialog dialog;
  return dialog;
}

bool SampDialog::Init(uint32_t base, uint32_t size) {
  if (probed_) return available_;
  // Set before the checks, so one failed probe is final and later calls return false without
  // scanning again.
  probed_ = true;
  SampImage image;
  image.Load(base, size);
  const ImageSection* text = image.Find(".text");
  const ImageSection* data = image.Find(".data");
  if (text == nullptr || data == nullptr) {
    core::LogF(core::kLogWrn, "SampDialog: samp.dll neni nactena - presun dialogu vypnut");
    return false;
  }
  platform::Signature sig = platform::Signature::Exact({std::begin(kUpdateRectsSignature), std::end(kUpdateRectsSignature)});
  const platform::SigMatch m = platform::FindUniqueInRange(platform::Mem(), text->start, text->size, sig);
  if (!m.found()) {
    core::LogF(core::kLogWrn, "SampDialog: signatura CDialog::UpdateRects nalezena %dx (ceka se 1) - presun dialogu vypnut",
               static_cast<int>(m.count));
    return false;
  }
  // Without a build dependency this is 0, whose offset is 0, so Init stops at the next check.
  const uint8_t build = (deps_.build ? deps_.build : &NoBuild)();
  const uint32_t offset = DialogPointerOffset(build);
  if (offset == 0) {
    core::LogF(core::kLogWrn, "SampDialog: pro tuhle verzi SA:MP nemam adresu CDialog - presun dialogu vypnut");
    return false;
  }
  const uint32_t pointer = base + offset;
  // All four bytes of the pointer must lie in .data, which can catch an offset that does not fit
  // this module.
  if (!data->Holds(pointer, 4)) {
    core::LogF(core::kLogWrn, "SampDialog: adresa CDialog nelezi v .data - presun dialogu vypnut");
    return false;
  }
  dialogPtrAddress_ = pointer;
  available_ = true;
  core::LogF(core::kLogInf, "SampDialog: layout overen signaturou @%p, CDialog @%p (%s) - presun dialogu k dispozici",
             reinterpret_cast<void*>(m.address), reinterpret_cast<void*>(static_cast<uintptr_t>(pointer)),
             (deps_.buildName ? deps_.buildName : &NoName)());
  return true;
}

uint32_t SampDialog::ShownDialog() {
  if (!available_) return 0;
  platform::GameMemory& mem = platform::Mem();
  // The pointer is read afresh on each call, and the object's range is checked before a field is
  // read.
  const uint32_t dialog = mem.ReadOr<uint32_t>(dialogPtrAddress_, 0);
  if (dialog == 0 || !network::IsReadableRange(dialog, kDialogReadable)) return 0;
  return mem.ReadOr<int32_t>(dialog + kDialogActive, 0) != 0 ? dialog : 0;
}

bool SampDialog::IsDialogActive() {
  bool active = false;
  platform::RunGuarded([&] { active = ShownDialog() != 0; });
  return active;
}

bool SampDialog::GetDialogRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  bool ok = false;
  platform::RunGuarded([&] {
    const uint32_t dialog = ShownDialog();
    if (dialog == 0) return;
    platform::GameMemory& mem = platform::Mem();
    // One read covers x, y, width and height, which lie next to each other from kDialogX. The
    // outputs are written only after it succeeds, and each may be null.
    int32_t v[4] = {};
    if (!mem.Read(dialog + kDialogX, v, sizeof(v))) return;
    if (x) *x = v[0];
    if (y) *y = v[1];
    if (width) *width = v[2];
    if (height) *height = v[3];
    ok = true;
  });
  return ok;
}

void SampDialog::ReleaseHeldDialog() {
  const bool open = render::IsPreviewOpen(render::CurrentModelPreviewView().state());
  // Acts only on the change from open to closed; a preview that stays closed replays nothing.
  if (previewWasOpen_ && !open) {
    const std::vector<uint8_t> held = HeldDialog::Instance().Take();
    if (!held.empty()) {
      (deps_.replay ? deps_.replay : &NoReplay)(kShowDialogRpc, held.data(), static_cast<int32_t>(held.size()));
      core::LogF(core::kLogInf, "sampdlg: nahled modelu zavreny - poustim zadrzeny dialog (%d B)",
                 static_cast<int>(held.size()));
    }
  }
  previewWasOpen_ = open;
}

void SampDialog::Tick() {
  // Runs before the checks, so a held dialog is released even when moving dialogs is unavailable
  // or disabled.
  ReleaseHeldDialog();
  if (!available_ || !DialogPlacement().enabled) return;
  const uint32_t dialog = platform::Mem().ReadOr<uint32_t>(dialogPtrAddress_, 0);
  if (dialog == 0) return;
  platform::RunGuarded([&] { Place(dialog); });
}

void SampDialog::Place(uint32_t dialog) {
  platform::GameMemory& mem = platform::Mem();
  if (!network::IsReadableRange(dialog, kDialogReadable)) return;
  int32_t active = 0, width = 0, height = 0;
  uint32_t dxut = 0;
  if (!mem.ReadValue(dialog + kDialogActive, active) || active == 0) return;
  if (!mem.ReadValue(dialog + kDialogDxut, dxut) || dxut == 0 || !network::IsReadableRange(dxut, kDxutReadable)) return;
  if (!mem.ReadValue(dialog + kDialogWidth, width) || !mem.ReadValue(dialog + kDialogHeight, height)) return;
  // A size below 1 must not reach the one-time check below, which would accept it and be used up.
  if (width < 1 || height < 1) return;
  // Runs once, on the first active dialog with a usable size. Clearing available_ also makes
  // ShownDialog, and with it the public queries, report no dialog from then on.
  if (!firstDialogChecked_) {
    firstDialogChecked_ = true;
    if (active != 1 || width >= kDialogSaneLimit || height >= kDialogSaneLimit) {
      core::LogF(core::kLogWrn,
                 "SampDialog: prvni dialog vypada nesmyslne (active=%d, %dx%d) - ukazatel nepatri CDialog, presun vypnut",
                 active, width, height);
      available_ = false;
      return;
    }
  }

  platform::WindowSystem& windows = platform::Os().Windows();
  int32_t areaW = 0, areaH = 0;
  platform::WindowRect rect;
  const platform::WindowHandle window = windows.Find(kGameWindowClass, nullptr);
  // An empty client area, as a minimised window has, falls back to the screen size.
  if (window != 0 && windows.ClientRect(window, &rect) && rect.right > 0 && rect.bottom > 0) {
    areaW = rect.right;
    areaH = rect.bottom;
  } else {
    uint32_t sw = 0, sh = 0;
    windows.ScreenSize(&sw, &sh);
    areaW = static_cast<int32_t>(sw);
    areaH = static_cast<int32_t>(sh);
  }

  const SampDialogPlacement& p = DialogPlacement();
  // anchor counts a 3 by 3 grid row by row: 5 gives 5 % 3 = 2, the right edge, and 5 / 3 = 1, the
  // vertical centre.
  const int32_t x = PlaceAxis(p.anchor % 3, areaW, width, p.offsetX);
  const int32_t y = PlaceAxis(p.anchor / 3, areaH, height, p.offsetY);
  int32_t now[4] = {};
  // Nothing is written when all four stored values already match; a failed read falls through to
  // the writes.
  if (mem.ReadValue(dialog + kDialogX, now[0]) && mem.ReadValue(dialog + kDialogY, now[1]) &&
      mem.ReadValue(dxut + kDxutX, now[2]) && mem.ReadValue(dxut + kDxutY, now[3]) && now[0] == x && now[1] == y &&
      now[2] == x && now[3] == y)
    return;
  // The dialog and its DXUT dialog each hold a position, so both are set, as SA:MP's own update
  // does.
  mem.WriteValue(dialog + kDialogX, x);
  mem.WriteValue(dialog + kDialogY, y);
  mem.WriteValue(dxut + kDxutX, x);
  mem.WriteValue(dxut + kDxutY, y);
}

}  // namespace qv::fixes
