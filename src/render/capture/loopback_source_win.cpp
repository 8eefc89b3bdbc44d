// The system mix through the default render endpoint in shared loopback mode.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <objbase.h>

#include "render/capture/loopback_source.h"

namespace qv::render {
namespace {

// Spelled out: the import libraries do not all carry these identifiers.
constexpr GUID kMmDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
constexpr GUID kIMmDeviceEnumerator = {0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
constexpr GUID kIAudioClient = {0x1cb9ad4c, 0xdbfa, 0x4c32, {0xb1, 0x78, 0xc2, 0xf5, 0x68, 0xa7, 0x03, 0xb2}};
constexpr GUID kIAudioCaptureClient = {0xc8adbd64, 0xe71e, 0x48a0, {0xa4, 0xde, 0x18, 0x5c, 0x39, 0x5c, 0xd3, 0x17}};
constexpr GUID kSubtypeIeeeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr uint16_t kTagIeeeFloat = 3, kTagExtensible = 0xFFFE;
constexpr REFERENCE_TIME kBufferDuration = 2000000;  // 200 ms
constexpr DWORD kSilentFlag = 0x2;                     // AUDCLNT_BUFFERFLAGS_SILENT

// Accepts null and leaves null, so ReleaseAll works after a partial open and can be repeated.
template <class T>
void ReleaseAudio(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

LoopbackMix MixOf(const WAVEFORMATEX* f) {
  LoopbackMix m;
  m.sampleRate = static_cast<int>(f->nSamplesPerSec);
  m.channels = f->nChannels;
  m.bitsPerSample = f->wBitsPerSample;
  m.isFloat = f->wFormatTag == kTagIeeeFloat;
  // 22 is the size of what the extensible form adds to WAVEFORMATEX. With less than that,
  // SubFormat would lie outside the block, so it is not read and isFloat stays false.
  if (f->wFormatTag == kTagExtensible && f->cbSize >= 22)
    m.isFloat = IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f)->SubFormat, kSubtypeIeeeFloat);
  return m;
}

// Packets are read between a successful Start and Stop, as NextPacketFrames, GetBuffer,
// ReleaseBuffer. Stop belongs on the thread that called Start, since it balances that thread's COM
// init.
class WasapiLoopback : public LoopbackSource {
 public:
  ~WasapiLoopback() override { Stop(); }

  // Opens the endpoint just long enough to read its format, with a COM init of its own that leaves
  // com_ alone. It shares the interface fields with Start, so it must not run while a loopback is
  // active.
  bool QueryMix(LoopbackMix* mix) override {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // mix is written only when the endpoint opened. A failed COM init is not fatal, as the thread
    // may already have COM in another mode.
    const bool ok = OpenEndpoint() && (*mix = MixOf(format_), true);
    ReleaseAll();
    if (SUCCEEDED(com)) CoUninitialize();
    return ok;
  }

  LoopbackStart Start(LoopbackMix* mix) override {
    com_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Stricter than QueryMix: any failed init ends here, with nothing to balance because com_
    // holds the failure.
    if (FAILED(com_)) return LoopbackStart::NoThread;
    if (!OpenEndpoint()) {
      Stop();
      return LoopbackStart::EndpointUnavailable;
    }
    *mix = MixOf(format_);
    // The loopback flag makes a render endpoint's client deliver what is being played. The format
    // passed is the endpoint's own mix format, the same one reported through mix.
    if (FAILED(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, kBufferDuration, 0,
                                   format_, nullptr)) ||
        FAILED(client_->GetService(kIAudioCaptureClient, reinterpret_cast<void**>(&capture_))) ||
        FAILED(client_->Start())) {
      // started_ is still false, so Stop releases the interfaces without stopping a client that
      // never ran.
      Stop();
      return LoopbackStart::Refused;
    }
    started_ = true;
    return LoopbackStart::Ok;
  }

  int64_t NextPacketFrames() override {
    UINT32 frames = 0;
    // Gives -1 without a capture client too, so a loop that polls before Start or after Stop sees
    // an error, not silence.
    return capture_ != nullptr && SUCCEEDED(capture_->GetNextPacketSize(&frames)) ? int64_t{frames} : -1;
  }

  // The data belongs to the endpoint and is valid only until ReleaseBuffer, which must get the
  // same frame count. An empty buffer is a success code, so true can come with zero frames.
  bool GetBuffer(const uint8_t** data, uint32_t* frames, bool* silent) override {
    BYTE* bytes = nullptr;
    UINT32 n = 0;
    DWORD flags = 0;
    if (FAILED(capture_->GetBuffer(&bytes, &n, &flags, nullptr, nullptr))) return false;
    *data = bytes;
    *frames = n;
    *silent = (flags & kSilentFlag) != 0;
    return true;
  }

  void ReleaseBuffer(uint32_t frames) override { capture_->ReleaseBuffer(frames); }

  // Interfaces are released before COM ends on the thread. Resetting started_ and com_ lets the
  // destructor call this again after an explicit Stop.
  void Stop() override {
    if (started_ && client_ != nullptr) client_->Stop();
    started_ = false;
    ReleaseAll();
    if (SUCCEEDED(com_)) CoUninitialize();
    com_ = E_FAIL;
  }

 private:
  // Each step needs the pointer from the one before, and the chain stops at the first failure.
  // What was opened by then stays in the fields for the caller to release.
  bool OpenEndpoint() {
    return SUCCEEDED(CoCreateInstance(kMmDeviceEnumerator, nullptr, CLSCTX_ALL, kIMmDeviceEnumerator,
                                      reinterpret_cast<void**>(&enumerator_))) &&
           SUCCEEDED(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_)) &&
           SUCCEEDED(device_->Activate(kIAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client_))) &&
           SUCCEEDED(client_->GetMixFormat(&format_));
  }
  void ReleaseAll() {
    ReleaseAudio(capture_);
    ReleaseAudio(client_);
    ReleaseAudio(device_);
    ReleaseAudio(enumerator_);
    // GetMixFormat allocates the block with the COM task allocator, so it is freed there rather
    // than released.
    if (format_ != nullptr) CoTaskMemFree(format_);
    format_ = nullptr;
  }

  HRESULT com_ = E_FAIL;
  bool started_ = false;
  IMMDeviceEnumerator* enumerator_ = nullptr;
  IMMDevice* device_ = nullptr;
  IAudioClient* client_ = nullptr;
  IAudioCaptureClient* capture_ = nullptr;
  WAVEFORMATEX* format_ = nullptr;
};

}  // namespace

std::unique_ptr<LoopbackSource> MakeSystemLoopbackSource() { return std::make_unique<WasapiLoopback>(); }

}  // namespace qv::render
