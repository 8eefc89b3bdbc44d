// The capture on the real d3d9.dll, imaging component, sink writer and audio
// endpoint (32-bit Windows under Xvfb): what the fakes stand in for.
#include <d3d9.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_fakes.h"
#include "core/settings/config.h"
#include "render/capture/capture_grab.h"
#include "render/capture/capture_manager.h"
#include "render/capture/clip_file_stream.h"
#include "render/media/media_foundation.h"
#include "support/fake_os.h"
#include "support/log_capture.h"

namespace qv::test {
namespace {

// Runs the capture code against real Direct3D, imaging and Media Foundation objects. A cleared
// back buffer is grabbed, encoded and decoded back to pixels; recordings are started, presented
// and refused or stopped; a clip stream is written, read and closed; and a writer is opened and
// closed across threads. CaptureWindowDevice supplies the device for the first two tests, and
// DecodeBgra gives the first one a way back from PNG that bypasses the capture code. Each test
// keeps its files in its own TempFolder, so none depends on another having run.
constexpr GUID kWicFactoryClsid = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};

// Creation failures are not reported here: the device simply stays null, so a test must assert on
// it before use.
struct CaptureWindowDevice {
  HWND window = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  CaptureWindowDevice() {
    window = CreateWindowExA(0, "STATIC", "qv capture test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 96, 64, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    // The back buffer size is set explicitly and differs from the window's 96x64, so the pixel
    // counts in the tests do not depend on borders or client area.
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 32;
    pp.hDeviceWindow = window;
    if (d3d != nullptr)
      d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  }
  ~CaptureWindowDevice() {
    // Released in reverse order of creation, with the window last because the device presents into
    // it.
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
  }
};

// Decodes an image file to 32bppBGRA through the imaging component.
std::vector<uint8_t> DecodeBgra(const std::wstring& path, UINT* width, UINT* height) {
  // The chain below stops at the first failure, leaving later pointers null and the result empty.
  // The calling thread must have COM initialised.
  std::vector<uint8_t> out;
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  if (SUCCEEDED(CoCreateInstance(kWicFactoryClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                   WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(width, height)) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom))) {
    // Rows are packed at four bytes a pixel: 64x32 gives a 256-byte stride and 8192 bytes.
    out.resize(size_t{*width} * *height * 4);
    // A failed copy empties the buffer, so the caller never compares against zero-filled pixels.
    if (FAILED(converter->CopyPixels(nullptr, *width * 4, static_cast<UINT>(out.size()), out.data()))) out.clear();
  }
  if (converter) converter->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (factory) factory->Release();
  return out;
}

TEST(CaptureWin32, BackBufferGrabbedAndPngDecodesToTheSamePixels) {
  CaptureWindowDevice d;
  ASSERT_NE(d.device, nullptr);
  ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0x33, 0x66, 0x99), 1.f, 0), D3D_OK);
  render::CaptureFrameGrab grab;
  uint32_t format = 0;
  ASSERT_EQ(render::GrabBackBuffer(render::SystemCaptureDevice(), reinterpret_cast<uintptr_t>(d.device), grab,
                                   &format),
            render::GrabResult::Ok);
  EXPECT_EQ(format, uint32_t{D3DFMT_X8R8G8B8});
  ASSERT_EQ(grab.pixels.size(), size_t{64} * 32 * 4);
  // X8R8G8B8 is a little-endian 32-bit value, so 0x336699 lies in memory as 99, 66, 33. The fourth
  // byte carries no alpha in this format, yet the grab must deliver it as opaque.
  EXPECT_EQ(grab.pixels[0], 0x99);
  EXPECT_EQ(grab.pixels[1], 0x66);
  EXPECT_EQ(grab.pixels[2], 0x33);
  EXPECT_EQ(grab.pixels[3], 255);

  TempFolder dir;
  const std::string png = dir.Path() + "\\shot.png";
  // The image borrows the grab's buffer by pointer, so the grab must stay alive and unchanged
  // through both encodes.
  render::ImageToEncode image{grab.pixels.data(), 64, 32, 64 * 4, false, 90};
  ASSERT_TRUE(render::SystemImageEncoder().Encode(png, image));
  // COM is started only for DecodeBgra, which releases its interfaces before the matching
  // CoUninitialize. The PNG encode has already run without any COM start from this test.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  UINT w = 0, h = 0;
  const std::vector<uint8_t> back = DecodeBgra(std::wstring(png.begin(), png.end()), &w, &h);
  CoUninitialize();
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 32u);
  // PNG is lossless, so every byte must match; for the JPEG below only the encoder's success is
  // checked.
  EXPECT_EQ(back, grab.pixels);

  image.jpeg = true;  // whichever branch the encoder takes
  EXPECT_TRUE(render::SystemImageEncoder().Encode(dir.Path() + "\\shot.jpg", image));
}

TEST(CaptureWin32, TheRealSinkWriterFailsCleanlyAndTheRealLoopbackIsRefused) {
  CaptureWindowDevice d;
  ASSERT_NE(d.device, nullptr);
  FakeOs os;
  platform::ScopedOsBinding bind(os);
  TempFolder dir;
  LogCapture log;
  core::Config config;
  config.Set("capture_dir", dir.Path());
  config.Set("capture_video_audio", "0");
  // The deps hold the config's address, so the later change to the audio setting is visible
  // through the same deps.
  render::CaptureDeps deps{&render::SystemCaptureDevice(), &render::SystemImageEncoder(), &render::MakeSystemClipSink,
                           &render::MakeSystemLoopbackSource, nullptr, &config};
  {
    render::CaptureManager manager(deps);
    manager.Init();
    manager.StartRecording();
    manager.OnPresent(reinterpret_cast<uintptr_t>(d.device));
    EXPECT_FALSE(manager.IsRecording());
    // 0x80004001 is E_NOTIMPL. The test expects exactly this refusal from the system's sink
    // writer.
    EXPECT_EQ(log.Count("CaptureManager: SinkWriter setup failed hr=0x80004001"), 1u);
    // The clip's file handle is the capture's own and ends with the refusal,
    // whatever the system's media sink still holds: the file is gone at once.
    std::string left;
    // Listed while the manager is still alive, so its destructor cannot be what removed the file.
    for (const platform::FileEntry& e : os.files.List(dir.Path(), "", "")) left += " " + e.name;
    EXPECT_TRUE(left.empty()) << "the refused clip's file is deleted; left:" << left;
  }
  // The clip through the fake writer, the audio through the real endpoint.
  auto record = std::make_shared<SinkRecord>();
  // The record is shared with the test, so it can still be read once the sink is gone.
  deps.makeSink = [record] { return std::make_unique<FakeClipSink>(record); };
  config.Set("capture_video_audio", "1");
  render::CaptureManager manager(deps);
  manager.Init();
  manager.StartRecording();
  manager.OnPresent(reinterpret_cast<uintptr_t>(d.device));
  manager.StopRecording();
  // Either message is accepted, depending on how the endpoint fails, but the two together must
  // appear exactly once.
  EXPECT_EQ(log.Count("CaptureManager: loopback capture refused - the clip will be silent") +
                log.Count("CaptureManager: audio unavailable - recording video only"),
            1u);
  EXPECT_EQ(record->finalizes, 1);
}

// The clip's file through its own byte stream: the writes the sink makes
// (at once and through the work queue) land in the file, and closing it ends
// the handle while someone else still holds the stream, as a media sink may
// after a refused set-up, so the file can be deleted.
TEST(CaptureWin32, TheClipFileStreamWritesAndItsCloseFreesTheFileForAHolder) {
  const render::MediaFoundationApi* mf = render::MediaFoundation();
  ASSERT_NE(mf, nullptr);
  ASSERT_EQ(mf->Startup(MF_VERSION, MFSTARTUP_LITE), S_OK);
  TempFolder dir;
  const std::string narrow = dir.Path() + "\\clip.mp4";
  const std::wstring path(narrow.begin(), narrow.end());
  render::ClipFileStream* file = render::OpenClipFileStream(path.c_str());
  ASSERT_NE(file, nullptr);
  // The extra reference plays the media sink's part and keeps the object valid after the close
  // below.
  IMFByteStream* held = render::AsByteStream(file);
  held->AddRef();

  ULONG n = 0;
  EXPECT_EQ(held->Write(reinterpret_cast<const BYTE*>("head"), 4, &n), S_OK);
  EXPECT_EQ(n, 4u);
  // Lives on the stack, so its reference counts are fixed numbers and nothing deletes it. It must
  // outlast the pending write.
  struct Done : IMFAsyncCallback {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    IMFByteStream* stream = nullptr;
    HRESULT hr = E_FAIL;
    ULONG bytes = 0;
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(IMFAsyncResult* result) override {
      // The results are stored before the event is set, so the waiting thread reads finished
      // values.
      hr = stream->EndWrite(result, &bytes);
      SetEvent(event);
      return S_OK;
    }
  } done;
  // Must be set before BeginWrite, because Invoke may run on another thread at once.
  done.stream = held;
  ASSERT_EQ(held->BeginWrite(reinterpret_cast<const BYTE*>("tail!"), 5, &done, nullptr), S_OK);
  ASSERT_EQ(WaitForSingleObject(done.event, 10000), WAIT_OBJECT_0);
  CloseHandle(done.event);
  EXPECT_EQ(done.hr, S_OK);
  EXPECT_EQ(done.bytes, 5u);
  QWORD length = 0, at = 0;
  EXPECT_EQ(held->GetLength(&length), S_OK);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(held->Seek(msoBegin, 2, 0, &at), S_OK);
  BYTE back[8] = {};
  EXPECT_EQ(held->Read(back, sizeof back, &n), S_OK);
  // Offset 2 skips "he", leaving 7 of the 9 bytes; asking for 8 is a successful short read with n
  // = 7.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), "adtail!");
  // This failure shows that the later deletion succeeds because of the close.
  EXPECT_FALSE(DeleteFileW(path.c_str())) << "the open clip is not ours to delete";

  render::CloseClipFileStream(file);
  EXPECT_TRUE(DeleteFileW(path.c_str())) << "the holder still keeps the file: " << GetLastError();
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  // The object is still alive through the held reference, but a write after the close must report
  // failure.
  EXPECT_TRUE(FAILED(held->Write(reinterpret_cast<const BYTE*>("x"), 1, &n)));
  held->Release();
  mf->Shutdown();
}

// COM is ended by the thread that started it, whichever thread closes the
// writer: the opener's next writer pays the init a close elsewhere left.
TEST(CaptureWin32, AWriterClosedOnAnotherThreadLeavesNoComInitOnItsOpener) {
  TempFolder dir;
  // Both start as a failure value, so an open that never ran cannot pass.
  render::ClipOpen first = render::ClipOpen::StartupFailed, second = first;
  HRESULT after = E_FAIL;
  std::unique_ptr<render::ClipSink> sink;
  std::thread opener([&] {
    sink = render::MakeSystemClipSink();
    first = sink->Open(dir.Path() + "\\first.mp4");
    // Joined at once, so the close has finished before the opener makes its second writer.
    std::thread([&] { sink->Close(); }).join();
    auto again = render::MakeSystemClipSink();
    second = again->Open(dir.Path() + "\\second.mp4");
    again->Close();
    // S_OK means this call initialised COM afresh; S_FALSE would reveal an init left on the
    // thread. Both count as success and need the balancing CoUninitialize.
    after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(after)) CoUninitialize();
  });
  opener.join();
  EXPECT_EQ(first, render::ClipOpen::Ok);
  EXPECT_EQ(second, render::ClipOpen::Ok);
  EXPECT_EQ(after, S_OK) << "COM is still initialised on the thread that opened the writer";
}

}  // namespace
}  // namespace qv::test
