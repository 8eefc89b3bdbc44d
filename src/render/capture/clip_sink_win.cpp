// A clip file through the Media Foundation sink writer: H.264 video from
// RGB32 frames, AAC from 16-bit PCM, in an MPEG-4 container.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/wide_path.h"
#include "render/capture/capture_pixels.h"
#include "render/capture/clip_file_stream.h"
#include "render/capture/clip_sink.h"
#include "render/media/media_foundation.h"

namespace qv::render {
namespace {

// Releases and nulls through the reference, so clean-up can run on objects that were never
// created, and can run twice.
template <class T>
void ReleaseMf(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

uint32_t Hr(HRESULT hr) { return static_cast<uint32_t>(hr); }

// COM may only be uninitialised by the thread that initialised it. A writer
// closed on another thread leaves its thread's init owed here; that thread
// pays it at its next Open.
std::mutex g_owedLock;
// Count of CoUninitialize calls owed, keyed by thread id and guarded by g_owedLock. No entry means
// nothing is owed.
std::map<DWORD, int> g_owedUninits;

void OweUninit(DWORD thread) {
  std::lock_guard<std::mutex> g(g_owedLock);
  ++g_owedUninits[thread];
}

// Takes the calling thread's count out of the map under the lock, then uninitialises after the
// lock is dropped, so COM teardown never runs while other threads wait on it. Two clips opened
// here and both closed elsewhere give owed = 2 and two calls.
void PayOwedUninits() {
  int owed = 0;
  {
    std::lock_guard<std::mutex> g(g_owedLock);
    auto it = g_owedUninits.find(GetCurrentThreadId());
    if (it == g_owedUninits.end()) return;
    owed = it->second;
    g_owedUninits.erase(it);
  }
  while (owed-- > 0) CoUninitialize();
}

// Calls go Open, AddVideoStream, AddAudioStream if there is sound, BeginWriting, the writes,
// Finalize, Close. The stream, begin and write calls use mf_ and writer_ unchecked, so they need
// an Open that returned Ok.
class MfClipSink : public ClipSink {
 public:
  ~MfClipSink() override { Close(); }

  ClipOpen Open(const std::string& path) override {
    // COM of our own on this thread for the writer's life, as the image
    // encoder does; a thread already started multithreaded is used as it is.
    PayOwedUninits();
    // S_OK and S_FALSE both count as success and are balanced in Close. RPC_E_CHANGED_MODE is a
    // failure code, so the init of a thread started multithreaded is left alone.
    com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comThread_ = GetCurrentThreadId();
    mf_ = MediaFoundation();
    // On failure mfStarted_ is still false, so Close balances COM but does not shut down a runtime
    // that never started.
    if (mf_ == nullptr || FAILED(mf_->Startup(MF_VERSION, MFSTARTUP_LITE))) {
      Close();
      return ClipOpen::StartupFailed;
    }
    mfStarted_ = true;
    // The file is ours, not the writer's: its handle ends when the clip is
    // closed, whatever the writer still holds. The ending picks the container.
    const platform::WidePath wide(path.c_str());
    // A path that does not convert leaves file_ null, and the test below then fails before the
    // writer is asked for.
    if (wide.ok()) file_ = OpenClipFileStream(wide.c_str());
    if (file_ == nullptr ||
        FAILED(mf_->CreateSinkWriterFromURL(wide.c_str(), AsByteStream(file_), nullptr, &writer_))) {
      Close();
      return ClipOpen::WriterFailed;
    }
    return ClipOpen::Ok;
  }

  uint32_t AddVideoStream(const ClipVideoFormat& f) override {
    // Kept because WriteVideo sizes its buffers from them; each frame must have this size.
    width_ = f.width;
    height_ = f.height;
    IMFMediaType* out = nullptr;
    IMFMediaType* in = nullptr;
    HRESULT hr = mf_->CreateMediaType(&out);
    if (SUCCEEDED(hr)) hr = out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = out->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    if (SUCCEEDED(hr)) hr = out->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(f.bitrate));
    if (SUCCEEDED(hr)) hr = SetFrame(out, f);
    // The output type goes in first: AddStream returns the index that SetInputMediaType needs. hr
    // keeps the first failure and skips the remaining steps, while both types are released either
    // way.
    if (SUCCEEDED(hr)) hr = writer_->AddStream(out, &videoStream_);
    if (SUCCEEDED(hr)) hr = mf_->CreateMediaType(&in);
    if (SUCCEEDED(hr)) hr = in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = in->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    if (SUCCEEDED(hr)) hr = SetFrame(in, f);
    if (SUCCEEDED(hr)) hr = writer_->SetInputMediaType(videoStream_, in, nullptr);
    ReleaseMf(in);
    ReleaseMf(out);
    return Hr(hr);
  }

  uint32_t AddAudioStream(const ClipAudioFormat& f) override {
    // WriteAudio turns frame counts into bytes with this.
    audioChannels_ = f.channels;
    IMFMediaType* out = nullptr;
    IMFMediaType* in = nullptr;
    HRESULT hr = mf_->CreateMediaType(&out);
    if (SUCCEEDED(hr)) hr = out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr)) hr = out->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    if (SUCCEEDED(hr)) hr = out->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    if (SUCCEEDED(hr)) hr = out->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(f.sampleRate));
    if (SUCCEEDED(hr)) hr = out->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(f.channels));
    // The attribute is in bytes, the setting in bits: 192000 bit/s becomes 24000.
    if (SUCCEEDED(hr)) hr = out->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(f.bitrate / 8));
    if (SUCCEEDED(hr)) hr = writer_->AddStream(out, &audioStream_);
    if (SUCCEEDED(hr)) hr = mf_->CreateMediaType(&in);
    if (SUCCEEDED(hr)) hr = in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr)) hr = in->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    if (SUCCEEDED(hr)) hr = in->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    if (SUCCEEDED(hr)) hr = in->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(f.sampleRate));
    if (SUCCEEDED(hr)) hr = in->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(f.channels));
    // One frame holds a 2-byte sample per channel, so stereo gives 4 bytes, and at 48000 Hz the
    // byte rate below is 192000.
    if (SUCCEEDED(hr)) hr = in->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(f.channels * 2));
    if (SUCCEEDED(hr))
      hr = in->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(f.sampleRate * f.channels * 2));
    if (SUCCEEDED(hr)) hr = in->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(hr)) hr = writer_->SetInputMediaType(audioStream_, in, nullptr);
    ReleaseMf(in);
    ReleaseMf(out);
    return Hr(hr);
  }

  uint32_t BeginWriting() override { return Hr(writer_->BeginWriting()); }

  uint32_t WriteVideo(const uint8_t* pixels, uint32_t stride, int64_t time, int64_t duration) override {
    // Four bytes a pixel with no row padding, whatever the source stride: 1920 x 1080 takes
    // 8294400 bytes.
    const DWORD bytes = static_cast<DWORD>(width_) * static_cast<DWORD>(height_) * 4;
    IMFMediaBuffer* buffer = nullptr;
    // kClipDropped is 1, not a failing HRESULT, so a frame lost before the write can be told from
    // an error of the writer itself.
    if (FAILED(mf_->CreateMemoryBuffer(bytes, &buffer))) return kClipDropped;
    BYTE* dst = nullptr;
    if (FAILED(buffer->Lock(&dst, nullptr, nullptr))) {
      buffer->Release();
      return kClipDropped;
    }
    CopyBottomUp(pixels, stride, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), dst);
    buffer->Unlock();
    // A new buffer reports a length of zero, so without this the sample would appear empty.
    buffer->SetCurrentLength(bytes);
    return WriteBuffer(buffer, videoStream_, time, duration);
  }

  uint32_t WriteAudio(const int16_t* samples, size_t frames, int64_t time, int64_t duration) override {
    // 480 stereo frames take 480 * 2 * 2 = 1920 bytes. A channel count that is not positive is
    // taken as 2.
    const DWORD bytes = static_cast<DWORD>(frames * 2 * (audioChannels_ > 0 ? audioChannels_ : 2));
    IMFMediaBuffer* buffer = nullptr;
    if (FAILED(mf_->CreateMemoryBuffer(bytes, &buffer))) return kClipDropped;
    BYTE* dst = nullptr;
    if (FAILED(buffer->Lock(&dst, nullptr, nullptr))) {
      buffer->Release();
      return kClipDropped;
    }
    std::memcpy(dst, samples, bytes);
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    return WriteBuffer(buffer, audioStream_, time, duration);
  }

  uint32_t Finalize() override { return writer_ != nullptr ? Hr(writer_->Finalize()) : Hr(E_POINTER); }

  // Works from any stage of set-up and resets what it ends, so the destructor may call it again.
  // The order matters: sink, writer, file, runtime, then COM, each going before what it depends
  // on.
  void Close() override {
    if (writer_ != nullptr) {
      // The media sink keeps the file open until it is shut down, and a
      // released writer does not always shut it: a failed clip is deleted next.
      IMFMediaSink* sink = nullptr;
      // MF_SINK_WRITER_MEDIASINK in place of a stream index asks for the sink behind the whole
      // file.
      if (SUCCEEDED(writer_->GetServiceForStream(MF_SINK_WRITER_MEDIASINK, GUID_NULL, IID_IMFMediaSink,
                                                 reinterpret_cast<void**>(&sink)))) {
        sink->Shutdown();
        sink->Release();
      }
    }
    ReleaseMf(writer_);
    // Whatever still holds the stream, the file's handle ends here.
    CloseClipFileStream(file_);
    file_ = nullptr;
    if (mfStarted_) mf_->Shutdown();
    mfStarted_ = false;
    // Only the thread that started it may end it.
    if (SUCCEEDED(com_)) {
      if (comThread_ == GetCurrentThreadId())
        CoUninitialize();
      else
        OweUninit(comThread_);
    }
    // A failed code means nothing is left to balance, so a repeated Close uninitialises nothing.
    com_ = E_FAIL;
  }

 private:
  // Shared by the output and input types so that both describe the same picture: progressive,
  // square pixels, and a whole frame rate written as a ratio, 30 as 30/1.
  static HRESULT SetFrame(IMFMediaType* t, const ClipVideoFormat& f) {
    HRESULT hr = t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(t, MF_MT_FRAME_SIZE, f.width, f.height);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(t, MF_MT_FRAME_RATE, f.fps, 1);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(t, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    return hr;
  }

  // Takes over the caller's reference to the buffer and releases it on every path. Time and
  // duration are in 100 ns units, so a frame at 60 a second lasts about 166667.
  uint32_t WriteBuffer(IMFMediaBuffer* buffer, DWORD stream, int64_t time, int64_t duration) {
    IMFSample* sample = nullptr;
    if (FAILED(mf_->CreateSample(&sample)) || FAILED(sample->AddBuffer(buffer))) {
      // The sample is null here when CreateSample failed, which ReleaseMf accepts.
      ReleaseMf(sample);
      buffer->Release();
      return kClipDropped;
    }
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    const HRESULT hr = writer_->WriteSample(stream, sample);
    sample->Release();
    buffer->Release();
    return Hr(hr);
  }

  const MediaFoundationApi* mf_ = nullptr;
  IMFSinkWriter* writer_ = nullptr;
  ClipFileStream* file_ = nullptr;
  bool mfStarted_ = false;
  HRESULT com_ = E_FAIL;
  DWORD comThread_ = 0;
  DWORD videoStream_ = 0, audioStream_ = 0;
  int width_ = 0, height_ = 0;
  int audioChannels_ = 2;
};

}  // namespace

std::unique_ptr<ClipSink> MakeSystemClipSink() { return std::make_unique<MfClipSink>(); }
bool SystemClipWriterAvailable() { return MediaFoundation() != nullptr; }

}  // namespace qv::render
