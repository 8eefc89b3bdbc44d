/* A windowed program's start as the tier's render cases make it: a visible
   window and a Direct3D 9 device on it. Exit 0 when both exist; otherwise a
   code that says which step failed. */
#include <windows.h>
#include <d3d9.h>
#include <stdio.h>

int main(void) {
  HWND window = CreateWindowExA(0, "STATIC", "device", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240, NULL,
                                NULL, GetModuleHandleA(NULL), NULL);
  if (window == NULL) {
    printf("no window (error %lu)\n", GetLastError());
    return 10;
  }
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (d3d == NULL) {
    printf("Direct3DCreate9 answered NULL\n");
    return 11;
  }
  D3DPRESENT_PARAMETERS pp;
  ZeroMemory(&pp, sizeof pp);
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.BackBufferFormat = D3DFMT_UNKNOWN;
  pp.hDeviceWindow = window;
  IDirect3DDevice9* device = NULL;
  HRESULT hr = IDirect3D9_CreateDevice(d3d, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                       D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  if (FAILED(hr) || device == NULL) {
    printf("CreateDevice failed (0x%08lx)\n", (unsigned long)hr);
    return 12;
  }
  IDirect3DDevice9_Release(device);
  IDirect3D9_Release(d3d);
  DestroyWindow(window);
  printf("window and device made\n");
  fflush(stdout);
  /* Under the emulator, the GL driver's unload at a normal exit can take
     minutes and then fault: this program's answer is already given. */
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}
