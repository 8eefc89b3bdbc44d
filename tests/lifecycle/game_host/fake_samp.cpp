// The stand-in samp.dll: just enough of SA:MP 0.3.7-R4-2 for the plug-in's
// start-up to find a RakNet client and finish. At load it writes R4-2's build
// stamp into its own header, and at R4-2's net-game pointer slot a net-game
// object whose first word is a client with a 55-slot table of do-nothing
// functions (nothing calls them: the game host sends and receives nothing).
// R4-2 has no incoming-RPC routine, so no detour lands in this image.
// Its code carries, once each, the two runs the SA:MP code-cave fixes look
// for (the dialog render's state-block capture and the F5 screen's vehicle
// histogram), and the three the frame-rate unlock looks for (the two
// limiter sleeps and the /fpslimit range check, followed by the load of the
// settings pointer from this image's data and the call of a setter in its
// code), at places it exports; nothing runs them. It also carries the
// dialog-rectangle update's run, once, and a shown dialog whose pointer sits
// at R4-2's dialog slot in this image's data, for the dialog placement.
#include <windows.h>

#include <cstdint>
#include <utility>

namespace {

constexpr uint32_t kStampOffset = 0x120;
constexpr uint32_t kStampR4_2 = 0x6094ACAB;
constexpr uint32_t kSampInfoOffset = 0x26EA0C;
constexpr uint32_t kDialogSlotOffset = 0x26E9C8;
constexpr int kSlots = 55;

// Room for the net-game and dialog pointer slots inside this image; in its
// data section, where SA:MP keeps them and where the dialog fix looks.
__attribute__((section(".data"))) unsigned char gImageSpace[0x300000];

volatile uint32_t gCalls[kSlots];

// A function per slot, so each hook has its own target.
template <int N>
__attribute__((thiscall, noinline)) uint32_t SlotFn(void*) {
  gCalls[N] = gCalls[N] + 1;
  return 0;
}

const void* gVtable[kSlots];
uint32_t gClient[4];       // first word: the table
uint32_t gNetGame[0x100];  // first word (R4-2's client slot): the client

template <int... N>
void FillTable(std::integer_sequence<int, N...>) {
  ((gVtable[N] = reinterpret_cast<const void*>(&SlotFn<N>)), ...);
}

void LayOut(HMODULE self) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(self);
  const uintptr_t slot = base + kSampInfoOffset;
  const uintptr_t space = reinterpret_cast<uintptr_t>(gImageSpace);
  if (slot < space || slot + 4 > space + sizeof gImageSpace) return;

  FillTable(std::make_integer_sequence<int, kSlots>{});
  gClient[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gVtable));
  gNetGame[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gClient));
  *reinterpret_cast<uint32_t*>(slot) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gNetGame));

  DWORD old = 0;
  auto* stamp = reinterpret_cast<uint32_t*>(base + kStampOffset);
  if (VirtualProtect(stamp, 4, PAGE_READWRITE, &old)) {
    *stamp = kStampR4_2;
    VirtualProtect(stamp, 4, old, &old);
  }
}

}  // namespace

// The two runs, in this image's code; each followed by int3 so nothing falls through.
asm(".section .text\n"
    ".p2align 4\n"
    "qv_fake_samp_dxut_site:\n"
    ".byte 0x8B,0x70,0x20,0x8B,0x00,0x8B,0x08,0x50,0xFF,0x51,0x10,0x8B,0x97,0x3A\n"
    ".byte 0x01,0x00,0x00,0x8B,0x42,0x04,0x8B,0x08,0x6A,0x01,0x50,0xFF,0x51,0x20\n"
    ".byte 0xC3,0xCC,0xCC,0xCC\n"
    ".p2align 4\n"
    "qv_fake_samp_f5_site:\n"
    ".byte 0x0F,0xB7,0x41,0x22,0x8A,0x8C,0x04,0xD0,0xFE,0xFF,0xFF\n"
    ".byte 0x8D,0x84,0x04,0xD0,0xFE,0xFF,0xFF,0xFE,0xC1,0x88,0x08\n"
    ".byte 0xCC,0xCC,0xCC,0xCC\n"
    ".p2align 4\n"
    "qv_fake_samp_sleep10_site:\n"
    ".byte 0x83,0xFE,0x0B,0x7D,0x0E,0xBA,0x0A,0x00,0x00,0x00,0x2B,0xD6,0x52,0xFF,0x15\n"
    ".long qv_fake_samp_sleep_import\n"
    ".byte 0xCC,0xCC,0xCC,0xCC\n"
    ".p2align 4\n"
    "qv_fake_samp_sleep21_site:\n"
    ".byte 0x83,0xFE,0x16,0x7D,0x0E,0xB9,0x15,0x00,0x00,0x00,0x2B,0xCE,0x51,0xFF,0x15\n"
    ".long qv_fake_samp_sleep_import\n"
    ".byte 0xCC,0xCC,0xCC,0xCC\n"
    ".p2align 4\n"
    "qv_fake_samp_range_site:\n"
    ".byte 0x83,0xFE,0x14,0x72,0x0C,0x83,0xFE,0x5A,0x77,0x07\n"
    "movl qv_fake_samp_settings_ptr, %ecx\n"
    ".byte 0x56\n"
    "call qv_fake_samp_fps_setter\n"
    ".byte 0xCC,0xCC,0xCC,0xCC\n"
    ".p2align 4\n"
    // thiscall(settings, fps): the limit at settings+0x5D, one stack word popped.
    "qv_fake_samp_fps_setter:\n"
    ".byte 0x8B,0x44,0x24,0x04,0x89,0x41,0x5D,0xC2,0x04,0x00\n"
    ".p2align 4\n"
    // The dialog-rectangle update: x and y into the dialog and its DXUT dialog.
    "qv_fake_samp_rects_site:\n"
    ".byte 0x89,0x4E,0x04,0x89,0x46,0x08,0x89,0x8A,0x16,0x01,0x00,0x00,0x89,0x82,0x1A,0x01,0x00,0x00\n"
    ".byte 0xCC,0xCC,0xCC,0xCC\n"
    ".globl _qv_fake_samp_sleep10\n"
    ".set _qv_fake_samp_sleep10, qv_fake_samp_sleep10_site\n"
    ".globl _qv_fake_samp_sleep21\n"
    ".set _qv_fake_samp_sleep21, qv_fake_samp_sleep21_site\n"
    ".globl _qv_fake_samp_range\n"
    ".set _qv_fake_samp_range, qv_fake_samp_range_site\n"
    ".globl _qv_fake_samp_dxut\n"
    ".set _qv_fake_samp_dxut, qv_fake_samp_dxut_site\n"
    ".globl _qv_fake_samp_f5\n"
    ".set _qv_fake_samp_f5, qv_fake_samp_f5_site\n"
    ".data\n"
    ".p2align 2\n"
    "qv_fake_samp_settings_ptr: .long 0\n"
    "qv_fake_samp_sleep_import: .long 0\n"
    ".text\n");
extern "C" const unsigned char qv_fake_samp_dxut[];
extern "C" const unsigned char qv_fake_samp_sleep10[];
extern "C" const unsigned char qv_fake_samp_sleep21[];
extern "C" const unsigned char qv_fake_samp_range[];
extern "C" const unsigned char qv_fake_samp_f5[];

// The dialog render's run ends in a call on the dialog's sprite, reached
// through the dialog at +0x13A and a holder at +4: a stand-in that counts.
volatile uint32_t gSpriteCalls;
uint32_t __stdcall SpriteCall(void*, uint32_t) {
  gSpriteCalls = gSpriteCalls + 1;
  return 0;
}
const void* gSpriteTable[9];
uint32_t gSprite[1];
uint32_t gSpriteHolder[2];
uint8_t gDialog[0x140];

void LayOutDialog() {
  gSpriteTable[8] = reinterpret_cast<const void*>(&SpriteCall);
  gSprite[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gSpriteTable));
  gSpriteHolder[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gSprite));
  const uint32_t holder = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gSpriteHolder));
  __builtin_memcpy(gDialog + 0x13A, &holder, 4);
}

// SA:MP's dialog render reaching the run: EAX the dialog resource manager,
// EDI the dialog. Answers how often the sprite was called.
extern "C" __declspec(dllexport) uint32_t QvFakeSampRenderDialog(uint32_t manager) {
  uint32_t a = manager;
  uint32_t d = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gDialog));
  uint32_t c = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(qv_fake_samp_dxut));
  asm volatile("pushl %%edi\n\tmovl %%edx, %%edi\n\tcall *%%ecx\n\tpopl %%edi"
               : "+a"(a), "+d"(d), "+c"(c)
               :
               : "esi", "memory", "cc");
  return gSpriteCalls;
}

// Where the two runs are, for the host to look at after start-up.
extern "C" __declspec(dllexport) void QvFakeSampCaveSites(uint32_t* dxut, uint32_t* f5) {
  *dxut = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(qv_fake_samp_dxut));
  *f5 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(qv_fake_samp_f5));
}

// Where the frame-rate unlock's three runs are.
extern "C" __declspec(dllexport) void QvFakeSampFpsSites(uint32_t* sleep10, uint32_t* sleep21, uint32_t* range) {
  *sleep10 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(qv_fake_samp_sleep10));
  *sleep21 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(qv_fake_samp_sleep21));
  *range = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(qv_fake_samp_range));
}

// SA:MP's shown dialog: 300 x 200 at (5, 7), active, with its DXUT dialog
// holding the same corner; its pointer at R4-2's dialog slot.
int32_t gSampDialog[12];
uint8_t gSampDxutDialog[0x120];

void LayOutShownDialog(HMODULE self) {
  const uintptr_t slot = reinterpret_cast<uintptr_t>(self) + kDialogSlotOffset;
  const uintptr_t space = reinterpret_cast<uintptr_t>(gImageSpace);
  if (slot < space || slot + 4 > space + sizeof gImageSpace) return;
  gSampDialog[1] = 5;    // +4 x
  gSampDialog[2] = 7;    // +8 y
  gSampDialog[3] = 300;  // +12 width
  gSampDialog[4] = 200;  // +16 height
  gSampDialog[7] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(gSampDxutDialog));  // +28
  gSampDialog[10] = 1;   // +40 shown
  const int32_t corner[2] = {5, 7};
  __builtin_memcpy(gSampDxutDialog + 0x116, corner, 8);
  *reinterpret_cast<uint32_t*>(slot) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gSampDialog));
}

// Where the shown dialog is now: the dialog's x and y, then its DXUT dialog's.
extern "C" __declspec(dllexport) void QvFakeSampDialogCorner(int32_t out[4]) {
  out[0] = gSampDialog[1];
  out[1] = gSampDialog[2];
  __builtin_memcpy(out + 2, gSampDxutDialog + 0x116, 8);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    LayOut(self);
    LayOutDialog();
    LayOutShownDialog(self);
  }
  return TRUE;
}
