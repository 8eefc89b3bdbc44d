// The overlay's system side on Windows: ImGui's Win32 and DX9 back ends, WIC
// image decoding into textures, and the user32 hooks (cursor, preview keys).
#include <windows.h>

#include <d3d9.h>
#include <wincodec.h>

#include <cstring>
#include <iterator>

#include "core/log/log.h"
#include "imgui.h"
#include "imgui_impl_dx9.h"
#include "imgui_impl_win32.h"
#include "network/owner_rows/model_preview_view.h"
#include "overlay/cursor_hooks.h"
#include "overlay/hotkey.h"
#include "overlay/overlay.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_owners.h"
#include "platform/minhook/minhook.h"

// The back end defines it; its header leaves it out.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandlerEx(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                                               ImGuiIO& io);

namespace qv::overlay {
namespace {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;
using namespace platform;  // the hooking kit's MH_* names

// The backend table passes handles as uintptr_t so that its header needs no Windows types; the
// cast back to the interface happens here and takes no reference.
IDirect3DDevice9* Dev(uintptr_t d) { return reinterpret_cast<IDirect3DDevice9*>(d); }

bool PlatformInit(uintptr_t window) { return ImGui_ImplWin32_Init(reinterpret_cast<HWND>(window)); }
void PlatformShutdown() { ImGui_ImplWin32_Shutdown(); }
void PlatformNewFrame() { ImGui_ImplWin32_NewFrame(); }
// Set after a successful renderer start and cleared at its shutdown, with no reference held;
// RenderDrawData does nothing while it is null.
IDirect3DDevice9* g_device = nullptr;  // the one the renderer draws with

bool RendererInit(uintptr_t device) {
  if (!ImGui_ImplDX9_Init(Dev(device))) return false;
  g_device = Dev(device);
  return true;
}
void RendererShutdown() {
  ImGui_ImplDX9_Shutdown();
  g_device = nullptr;
}
void RendererNewFrame() { ImGui_ImplDX9_NewFrame(); }

// States ImGui's DX9 back end leaves as it finds them although its draw
// depends on them: the game or another overlay may leave any of them set at
// Present (text shifted, washed out or not drawn at all). Set around its
// draw and put back after, next to the whole-device block it restores.
struct StateValue {
  // Kept as a plain DWORD so one struct serves three tables; each loop casts it to the enum its
  // own device call takes.
  DWORD type;
  DWORD value;
};
constexpr StateValue kOverlayRenderStates[] = {
    {D3DRS_COLORWRITEENABLE, 0xF},  {D3DRS_SRGBWRITEENABLE, FALSE},    {D3DRS_WRAP0, 0},
    {D3DRS_CLIPPLANEENABLE, 0},     {D3DRS_VERTEXBLEND, D3DVBF_DISABLE}, {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF}, {D3DRS_DITHERENABLE, FALSE}};
// Stage 0 is the one ImGui samples its texture in. A leftover texture transform or coordinate
// index would shift the glyphs, and a result sent to the temporary register would never reach the
// output.
constexpr StateValue kOverlayStage0States[] = {
    {D3DTSS_TEXCOORDINDEX, 0}, {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE}, {D3DTSS_RESULTARG, D3DTA_CURRENT}};
// Colours are sampled as stored, without sRGB conversion, and from the top mip level alone, since
// DecodeImage creates textures with a single level.
constexpr StateValue kOverlaySampler0States[] = {
    {D3DSAMP_SRGBTEXTURE, FALSE}, {D3DSAMP_MIPFILTER, D3DTEXF_NONE}, {D3DSAMP_MAXMIPLEVEL, 0},
    {D3DSAMP_MIPMAPLODBIAS, 0}};

// Slot i of each array belongs to row i of the matching table. The sizes come from the tables, so
// a new row needs no change here.
struct SavedOverlayStates {
  DWORD render[std::size(kOverlayRenderStates)] = {};
  DWORD stage[std::size(kOverlayStage0States)] = {};
  DWORD sampler[std::size(kOverlaySampler0States)] = {};
};

// Each state is read before it is overwritten, so saved holds what the game had set. Stage and
// sampler states are handled for index 0 only.
void SetOverlayStates(IDirect3DDevice9* d, SavedOverlayStates* saved) {
  for (size_t i = 0; i < std::size(kOverlayRenderStates); ++i) {
    d->GetRenderState(static_cast<D3DRENDERSTATETYPE>(kOverlayRenderStates[i].type), &saved->render[i]);
    d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(kOverlayRenderStates[i].type), kOverlayRenderStates[i].value);
  }
  for (size_t i = 0; i < std::size(kOverlayStage0States); ++i) {
    const auto type = static_cast<D3DTEXTURESTAGESTATETYPE>(kOverlayStage0States[i].type);
    d->GetTextureStageState(0, type, &saved->stage[i]);
    d->SetTextureStageState(0, type, kOverlayStage0States[i].value);
  }
  for (size_t i = 0; i < std::size(kOverlaySampler0States); ++i) {
    const auto type = static_cast<D3DSAMPLERSTATETYPE>(kOverlaySampler0States[i].type);
    d->GetSamplerState(0, type, &saved->sampler[i]);
    d->SetSamplerState(0, type, kOverlaySampler0States[i].value);
  }
}

// Walks the same tables in the same order as SetOverlayStates, so it must be given the struct that
// call filled, on the same device.
void RestoreOverlayStates(IDirect3DDevice9* d, const SavedOverlayStates& saved) {
  for (size_t i = 0; i < std::size(kOverlayRenderStates); ++i)
    d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(kOverlayRenderStates[i].type), saved.render[i]);
  for (size_t i = 0; i < std::size(kOverlayStage0States); ++i)
    d->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(kOverlayStage0States[i].type), saved.stage[i]);
  for (size_t i = 0; i < std::size(kOverlaySampler0States); ++i)
    d->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(kOverlaySampler0States[i].type), saved.sampler[i]);
}

void RenderDrawData(ImDrawData* data) {
  if (g_device == nullptr) return;
  // Set before the back end's block captures the device, put back after it
  // has applied that block: the block then holds (and restores) our values.
  SavedOverlayStates saved;
  SetOverlayStates(g_device, &saved);
  ImGui_ImplDX9_RenderDrawData(data);
  RestoreOverlayStates(g_device, saved);
}
void Invalidate() { ImGui_ImplDX9_InvalidateDeviceObjects(); }

// Takes the pointer by reference to null it after the release, and accepts null, so
// DecodeWithFactory can release every interface however far its chain got.
template <class T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// Factory 2 where the system has it, else the first one.
IWICImagingFactory* CreateFactory() {
  // Both attempts ask for the base IWICImagingFactory interface, so the caller works the same with
  // either class; null means neither could be created.
  IWICImagingFactory* factory = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(&factory))))
    return factory;
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(&factory))))
    return factory;
  return nullptr;
}

// Runs stream, decoder, first frame, converter and texture as one chain that stops at the first
// failure, leaving the later pointers null. The outputs are written only once the pixels are in
// the texture. 32bppBGRA has the same byte order in memory as A8R8G8B8, so rows are copied without
// swapping channels.
bool DecodeWithFactory(IWICImagingFactory* factory, IDirect3DDevice9* device, const uint8_t* bytes, size_t size,
                       uintptr_t* texture, uint32_t* width, uint32_t* height) {
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  IDirect3DTexture9* tex = nullptr;
  bool ok = false;
  UINT w = 0, h = 0;
  // The stream reads the caller's bytes in place and decoding is deferred until CopyPixels, so the
  // bytes must stay valid until the stream is released below.
  if (SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&w, &h)) && w != 0 && h != 0 &&
      SUCCEEDED(device->CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr))) {
    // A default-pool texture can be locked only because it was created dynamic. Being in that
    // pool, it must also be released before the device can be Reset.
    D3DLOCKED_RECT rect{};
    if (SUCCEEDED(tex->LockRect(0, &rect, nullptr, 0))) {
      // The driver may pad rows, so the pitch is used instead of w * 4. A 96 x 96 image needs 384
      // bytes a row; with a pitch of 512 the buffer size passed is 512 * 96 = 49152.
      const UINT pitch = static_cast<UINT>(rect.Pitch);
      ok = SUCCEEDED(converter->CopyPixels(nullptr, pitch, pitch * h, static_cast<BYTE*>(rect.pBits)));
      // Unlocked whether or not the copy worked, as the texture is either drawn or released next.
      tex->UnlockRect(0);
    }
  }
  if (ok) {
    *texture = reinterpret_cast<uintptr_t>(tex);
    *width = w;
    *height = h;
  } else {
    // On success the texture's one reference passes to the caller, who gives it back through
    // ReleaseTexture; on failure it ends here.
    SafeRelease(tex);
  }
  // Released in reverse order of creation, users before what they read from.
  SafeRelease(converter);
  SafeRelease(frame);
  SafeRelease(decoder);
  SafeRelease(stream);
  return ok;
}

bool DecodeImage(uintptr_t device, const uint8_t* bytes, size_t size, uintptr_t* texture, uint32_t* width,
                 uint32_t* height) {
  if (device == 0 || bytes == nullptr || size == 0) return false;
  // COM on this thread for the decode only, unless somebody set it up already.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = CreateFactory();
  bool ok = false;
  if (factory != nullptr) {
    ok = DecodeWithFactory(factory, Dev(device), bytes, size, texture, width, height);
    factory->Release();
  }
  // S_FALSE, meaning COM was already set up in this mode, also counts as success and needs its
  // matching uninitialise. A thread in another mode returns a failure and must not be balanced.
  // The factory is released above, while COM is still up.
  if (SUCCEEDED(com)) CoUninitialize();
  return ok;
}

void ReleaseTexture(uintptr_t texture) {
  if (texture != 0) reinterpret_cast<IDirect3DTexture9*>(texture)->Release();
}

// ---- the user32 hooks -------------------------------------------------------

using SetCursorPosFn = BOOL(WINAPI*)(int, int);
using SetCursorFn = HCURSOR(WINAPI*)(HCURSOR);
using GetAsyncKeyStateFn = SHORT(WINAPI*)(int);

// Also the mark that the hook is in place: InstallCursorHooks installs only while it is null.
SetCursorPosFn g_setCursorPos = nullptr;  // the function a move chains to
void* g_setCursorPosTarget = nullptr;     // the kit's hook, when it made one
// Filled instead of g_setCursorPosTarget when the kit could not hook the function; its chain is
// then what g_setCursorPos calls.
HandHook g_handHook;
SetCursorFn g_setCursor = nullptr;
void* g_setCursorTarget = nullptr;
GetAsyncKeyStateFn g_getAsyncKeyState = nullptr;
void* g_getAsyncKeyStateTarget = nullptr;
HHOOK g_getMessageHook = nullptr;
HHOOK g_keyboardHook = nullptr;

// Asked anew on each call, so the detours follow the preview's state without being installed or
// removed.
bool PreviewActive() { return render::IsPreviewOpen(render::CurrentModelPreviewView().state()); }
bool UiOwnsMouse() {
  return Overlay::Instance().input.visible || CurrentOverlayOwners().browserCapturesInput() || PreviewActive();
}

// Gathers the facts and leaves the decision to BlockCursorMove. With no foreground window the
// process id stays 0.
BOOL WINAPI SetCursorPosDetour(int x, int y) {
  CursorMoveContext c;
  c.uiOwnsMouse = UiOwnsMouse();
  const HWND fg = GetForegroundWindow();
  c.foreground = reinterpret_cast<uintptr_t>(fg);
  DWORD pid = 0;
  if (fg != nullptr) GetWindowThreadProcessId(fg, &pid);
  c.foregroundProcess = pid;
  c.ownProcess = GetCurrentProcessId();
  c.gameWindow = reinterpret_cast<uintptr_t>(FindWindowA("Grand theft auto San Andreas", nullptr));
  // A blocked move still reports success, so the caller carries on as if the cursor had moved.
  if (BlockCursorMove(c)) return TRUE;
  // The hook goes live inside HookUser32, before the installer stores the original; a call from
  // another thread in that gap gets FALSE instead of a jump through null.
  return g_setCursorPos != nullptr ? g_setCursorPos(x, y) : FALSE;
}

// While our UI owns the mouse, a request for a cursor shape becomes a request for none, which
// hides the system cursor. The call still goes through, so the caller gets the real previous
// cursor.
HCURSOR WINAPI SetCursorDetour(HCURSOR cursor) {
  if (g_setCursor == nullptr) return nullptr;
  if (cursor != nullptr && UiOwnsMouse()) cursor = nullptr;
  return g_setCursor(cursor);
}

// A filtered key reads as 0, neither down nor pressed since the last call. Code that polls keys
// never sees the window messages, so the two message hooks alone would not hold it back.
SHORT WINAPI GetAsyncKeyStateDetour(int vk) {
  if (PreviewActive() && IsPreviewFilterKey(static_cast<uint32_t>(vk))) return 0;
  return g_getAsyncKeyState != nullptr ? g_getAsyncKeyState(vk) : 0;
}

// The kit is initialised once per process, so finding it already initialised is as good as doing
// it here; each installer can call this without an order between them.
bool KitReady() {
  const MH_STATUS s = MH_Initialize();
  return s == MH_OK || s == MH_ERROR_ALREADY_INITIALIZED;
}

// Creates and enables a hook of a user32 export; the target for removal on success.
MH_STATUS HookUser32(const char* name, void* detour, void** original, void** target) {
  // Creating leaves the function unpatched; only enabling redirects it.
  MH_STATUS s = MH_CreateHookApi(L"user32", name, detour, original, target);
  if (s != MH_OK) return s;
  s = MH_EnableHook(*target);
  if (s != MH_OK) {
    // Undoes the creation so that a null target keeps meaning there is nothing to remove, and a
    // later attempt can create the hook again.
    MH_RemoveHook(*target);
    *target = nullptr;
    *original = nullptr;
  }
  return s;
}

// Tries the hooking kit first and falls back to a hook by hand when the kit fails to start or to
// hook. If both fail, g_setCursorPos stays null and the next InstallCursorHooks tries again.
void InstallSetCursorPos() {
  // Stays -1 in the log when the kit did not start, so no hook status exists.
  int status = -1;
  if (KitReady()) {
    void* original = nullptr;
    const MH_STATUS s =
        HookUser32("SetCursorPos", reinterpret_cast<void*>(&SetCursorPosDetour), &original, &g_setCursorPosTarget);
    status = s;
    if (s == MH_OK) {
      g_setCursorPos = reinterpret_cast<SetCursorPosFn>(original);
      LogF(kLogInf, "Overlay: SetCursorPos hooked (cursor recentre blocked while our UI owns the mouse)");
      return;
    }
  } else {
    LogF(kLogWrn, "Overlay: MinHook unavailable for the SetCursorPos hook");
  }
  const FARPROC exported = GetProcAddress(GetModuleHandleA("user32.dll"), "SetCursorPos");
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(exported));
  // Read for the log line only; 0 stands for an export that was not found.
  const uint8_t first = exported != nullptr ? *reinterpret_cast<const uint8_t*>(exported) : 0;
  // The hand hook works with 32-bit addresses, so in a 64-bit build it is skipped before the
  // truncated ones are used.
  const bool hooked = sizeof(void*) == 4 &&
                      InstallHandHook(address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&SetCursorPosDetour)),
                                      &g_handHook);
  if (hooked) g_setCursorPos = reinterpret_cast<SetCursorPosFn>(static_cast<uintptr_t>(g_handHook.chain));
  LogF(hooked ? kLogInf : kLogWrn, "Overlay: SetCursorPos %s (MinHook status %d; export starts %02X%s)",
       hooked ? "hooked BY HAND, chaining to the previous hook" : "could NOT be hooked - SA:MP can recentre the cursor",
       status, first,
       first == 0xE9 ? ", so it was already detoured by something else" : ", which is not the E9 shape a hand hook needs");
}

void InstallSetCursor() {
  void* original = nullptr;
  if (KitReady() &&
      HookUser32("SetCursor", reinterpret_cast<void*>(&SetCursorDetour), &original, &g_setCursorTarget) == MH_OK) {
    g_setCursor = reinterpret_cast<SetCursorFn>(original);
    return;
  }
  LogF(kLogWrn, "Overlay: SetCursor hook failed - the Windows cursor will show on top of ours while the menu / "
                "loading screen is open");
}

// The two are checked apart, so a repeated call retries only the one that failed.
void InstallCursorHooks() {
  if (g_setCursorPos == nullptr) InstallSetCursorPos();
  if (g_setCursor == nullptr) InstallSetCursor();
}

// Acts only on messages being taken off the queue; one merely peeked at passes here again when it
// is removed.
LRESULT CALLBACK PreviewGetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && wParam == PM_REMOVE && lParam != 0) {
    MSG* msg = reinterpret_cast<MSG*>(lParam);
    UINT vk = 0;
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) {
      vk = static_cast<UINT>(msg->wParam);
    } else if (msg->message == WM_CHAR || msg->message == WM_SYSCHAR) {
      // A character message carries a character in wParam, not a key, so the key is found from the
      // scan code in bits 16 to 23 of lParam. For 0x00140001 that gives 0x14, which a US layout
      // maps to the T key.
      vk = MapVirtualKeyA((static_cast<UINT>(msg->lParam) >> 16) & 0xFF, MAPVK_VSC_TO_VK);
    }
    if (vk != 0 && IsPreviewFilterKey(vk)) {
      // This hook can change a message but not remove it, so it becomes WM_NULL, which the loop
      // dispatches with no effect.
      msg->message = WM_NULL;
      msg->wParam = 0;
      msg->lParam = 0;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK PreviewKeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  // A nonzero result makes the system drop the key. The preview is not checked here, because the
  // hook exists only while the filter is on.
  if (code == HC_ACTION && IsPreviewFilterKey(static_cast<uint32_t>(wParam))) return 1;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The GetAsyncKeyState detour is installed at the first use and stays, since it checks the preview
// itself; the two message hooks come and go with the filter. Those bind to the calling thread, so
// this must run on the thread that pumps the game's messages.
void SetPreviewKeyFilter(bool on) {
  if (on && g_getAsyncKeyState == nullptr) {
    int status = -1;
    void* original = nullptr;
    if (KitReady())
      status = HookUser32("GetAsyncKeyState", reinterpret_cast<void*>(&GetAsyncKeyStateDetour), &original,
                          &g_getAsyncKeyStateTarget);
    if (status == MH_OK) g_getAsyncKeyState = reinterpret_cast<GetAsyncKeyStateFn>(original);
    LogF(status == MH_OK ? kLogInf : kLogWrn,
         "Overlay: GetAsyncKeyState hook %s (MH_STATUS %d) - SA:MP's chat keys %s be held back while a preview is open",
         status == MH_OK ? "installed" : "FAILED", status, status == MH_OK ? "will" : "cannot");
  }
  // Skipped when either hook is already in place, so repeated calls do not stack hooks.
  if (on && g_getMessageHook == nullptr && g_keyboardHook == nullptr) {
    const DWORD thread = GetCurrentThreadId();
    g_getMessageHook = SetWindowsHookExW(WH_GETMESSAGE, &PreviewGetMessageHook, nullptr, thread);
    g_keyboardHook = SetWindowsHookExW(WH_KEYBOARD, &PreviewKeyboardHook, nullptr, thread);
    const bool any = g_getMessageHook != nullptr || g_keyboardHook != nullptr;
    LogF(any ? kLogInf : kLogWrn, "Overlay: preview key filter %s (WH_GETMESSAGE %s, WH_KEYBOARD %s)",
         any ? "installed" : "COULD NOT be installed", g_getMessageHook ? "ok" : "failed",
         g_keyboardHook ? "ok" : "failed");
  }
  if (!on) {
    if (g_getMessageHook != nullptr) UnhookWindowsHookEx(g_getMessageHook);
    if (g_keyboardHook != nullptr) UnhookWindowsHookEx(g_keyboardHook);
    g_getMessageHook = g_keyboardHook = nullptr;
  }
}

// Nulls the caller's pointer, so a second removal does nothing.
void RemoveKitHook(void*& target) {
  if (target == nullptr) return;
  MH_DisableHook(target);
  MH_RemoveHook(target);
  target = nullptr;
}

void RemoveInputHooks() {
  RemoveKitHook(g_setCursorPosTarget);
  RemoveHandHook(&g_handHook, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&SetCursorPosDetour)));
  RemoveKitHook(g_setCursorTarget);
  RemoveKitHook(g_getAsyncKeyStateTarget);
  SetPreviewKeyFilter(false);
  // Cleared only after the hooks are gone, so a detour still running keeps its original to call.
  // Null also lets the installers start afresh.
  g_setCursorPos = nullptr;
  g_setCursor = nullptr;
  g_getAsyncKeyState = nullptr;
}

void ImGuiMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // GetIO needs a current context, and messages can arrive before one exists or after it is gone.
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGui_ImplWin32_WndProcHandlerEx(reinterpret_cast<HWND>(window), message, wParam, lParam, ImGui::GetIO());
}

// The real GetAsyncKeyState, past our own detour.
bool KeyHeld(int32_t vk) {
  // Through the detour, a filtered key would read as up while a preview is open. Only the high bit
  // counts: 0x8001 is held, 0x0001 was pressed earlier and is not.
  const GetAsyncKeyStateFn real = g_getAsyncKeyState != nullptr ? g_getAsyncKeyState : &GetAsyncKeyState;
  return (real(vk) & 0x8000) != 0;
}

// Filled by position, so the order must follow the fields of OverlayBackend; several entries share
// a signature, and swapping those would still compile.
constexpr OverlayBackend kSystem{&PlatformInit, &PlatformShutdown,   &PlatformNewFrame, &RendererInit,
                                 &RendererShutdown, &RendererNewFrame, &RenderDrawData, &Invalidate,
                                 &DecodeImage,  &ReleaseTexture,     &InstallCursorHooks, &RemoveInputHooks,
                                 &SetPreviewKeyFilter, &ImGuiMessage, &KeyHeld};

}  // namespace

const OverlayBackend& SystemOverlayBackend() { return kSystem; }

}  // namespace qv::overlay
