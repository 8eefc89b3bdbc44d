// No Direct3D, imaging, media writer or audio endpoint off Windows: every
// capture call is refused, as on a system that lacks them.
#include <memory>

#include "render/capture/capture_device.h"
#include "render/capture/clip_sink.h"
#include "render/capture/image_encoder.h"
#include "render/capture/loopback_source.h"

namespace qv::render {
namespace {

// Hands out 0 in place of every surface and fails each copy and lock. LockRead leaves its out
// parameters unwritten, so they mean nothing after a false return. Unlock and Release can be empty
// because no surface was ever created.
class NoCaptureDevice : public CaptureDevice {
 public:
  CaptureObject BackBuffer(uintptr_t, BackBufferDesc*) override { return 0; }
  CaptureObject CreateSysmemSurface(uintptr_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  CaptureObject CreateResolveTarget(uintptr_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  HResult StretchRect(uintptr_t, CaptureObject, CaptureObject) override { return kD3dErrInvalidCall; }
  HResult GetRenderTargetData(uintptr_t, CaptureObject, CaptureObject) override { return kD3dErrInvalidCall; }
  bool LockRead(CaptureObject, const uint8_t**, int32_t*) override { return false; }
  void Unlock(CaptureObject) override {}
  void Release(CaptureObject) override {}
};

// Returns false without creating a file, so no partial image is left to remove.
class NoImageEncoder : public ImageEncoder {
 public:
  bool Encode(const std::string&, const ImageToEncode&) override { return false; }
};

// Open already refuses, and each later step fails too, so a caller that goes on regardless still
// gets an error code. Close has nothing to free.
class NoClipSink : public ClipSink {
 public:
  ClipOpen Open(const std::string&) override { return ClipOpen::StartupFailed; }
  uint32_t AddVideoStream(const ClipVideoFormat&) override { return kNotImplemented; }
  uint32_t AddAudioStream(const ClipAudioFormat&) override { return kNotImplemented; }
  uint32_t BeginWriting() override { return kNotImplemented; }
  uint32_t WriteVideo(const uint8_t*, uint32_t, int64_t, int64_t) override { return kNotImplemented; }
  uint32_t WriteAudio(const int16_t*, size_t, int64_t, int64_t) override { return kNotImplemented; }
  uint32_t Finalize() override { return kNotImplemented; }
  void Close() override {}

 private:
  // The top bit is set, so the usual HRESULT sign test reads this as a failure.
  static constexpr uint32_t kNotImplemented = 0x80004001u;
};

// NextPacketFrames returns -1 because 0 would be a valid frame count.
class NoLoopback : public LoopbackSource {
 public:
  bool QueryMix(LoopbackMix*) override { return false; }
  LoopbackStart Start(LoopbackMix*) override { return LoopbackStart::EndpointUnavailable; }
  int64_t NextPacketFrames() override { return -1; }
  bool GetBuffer(const uint8_t**, uint32_t*, bool*) override { return false; }
  void ReleaseBuffer(uint32_t) override {}
  void Stop() override {}
};

}  // namespace

// The function-local static lives until program exit, so the pointer kept in the production
// CaptureDeps stays valid.
CaptureDevice& SystemCaptureDevice() {
  static NoCaptureDevice device;
  return device;
}

ImageEncoder& SystemImageEncoder() {
  static NoImageEncoder encoder;
  return encoder;
}

// Each call makes a new sink owned by the caller, unlike the shared device and encoder.
std::unique_ptr<ClipSink> MakeSystemClipSink() { return std::make_unique<NoClipSink>(); }
bool SystemClipWriterAvailable() { return false; }
std::unique_ptr<LoopbackSource> MakeSystemLoopbackSource() { return std::make_unique<NoLoopback>(); }

}  // namespace qv::render
