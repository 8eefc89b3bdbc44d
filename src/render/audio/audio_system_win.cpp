// Media Foundation's source reader and WinMM's waveOut behind the audio seam.
#include <windows.h>
#include <mmsystem.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <mferror.h>
#include <propvarutil.h>

#include <array>
#include <cstring>

#include "platform/thread_slot.h"
#include "render/audio/audio_system.h"
#include "render/audio/http_byte_stream.h"
#include "render/media/media_foundation.h"

namespace qv::render {
namespace {

constexpr DWORD kFirstAudio = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

// Taking the pointer by reference lets it be nulled after the release, so cleanup code can run on
// a variable that was never filled or was already released.
template <class T>
void ReleaseCom(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// A media source resolved asynchronously, so that a cancel from another
// thread ends the wait: the resolver calls Invoke on a work-queue thread.
class ResolveCallback final : public IMFAsyncCallback {
 public:
  // The callback takes its own reference on the resolver, because after a cancel Invoke can still
  // run when ResolveMediaSource has already released its one.
  explicit ResolveCallback(IMFSourceResolver* resolver) : resolver_(resolver) {
    resolver_->AddRef();
    done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback) {
      *out = static_cast<IMFAsyncCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  // E_NOTIMPL tells Media Foundation to use its default queue and flags for this callback.
  STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  // The result and the object are stored before the event is set, so a waiter woken through Done()
  // finds both complete without a lock.
  STDMETHODIMP Invoke(IMFAsyncResult* result) override {
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    IUnknown* object = nullptr;
    hr_ = resolver_->EndCreateObjectFromURL(result, &type, &object);
    object_ = object;
    SetEvent(done_);
    return S_OK;
  }
  HANDLE Done() const { return done_; }
  // After Done is signalled: the result and the object, now the caller's.
  HRESULT Result() const { return hr_; }
  // Nulling object_ hands over the reference. If it stayed set, the destructor would shut down a
  // media source the caller is using.
  IUnknown* TakeObject() {
    IUnknown* o = object_;
    object_ = nullptr;
    return o;
  }

 private:
  // Private, so the object can only go through Release and lives as long as either the waiting
  // function or the resolver holds it.
  ~ResolveCallback() {
    if (object_ != nullptr) {  // resolved after the caller gave up on it
      IMFMediaSource* source = nullptr;
      if (SUCCEEDED(object_->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&source)))) {
        source->Shutdown();
        source->Release();
      }
      object_->Release();
    }
    resolver_->Release();
    if (done_ != nullptr) CloseHandle(done_);
  }
  // Starts at one for the creator, which ResolveMediaSource gives up at its end.
  LONG refs_ = 1;
  IMFSourceResolver* resolver_;
  HANDLE done_ = nullptr;
  // Stays a failure until Invoke has stored the real result.
  HRESULT hr_ = E_FAIL;
  IUnknown* object_ = nullptr;
};

// The media source at `url`, or null; a cancel ends the wait at once.
IMFMediaSource* ResolveMediaSource(const wchar_t* url, SourceCancel& cancel) {
  const MediaFoundationApi* mf = MediaFoundation();
  IMFSourceResolver* resolver = nullptr;
  if (mf == nullptr || FAILED(mf->CreateSourceResolver(&resolver)) || resolver == nullptr) return nullptr;
  auto* callback = new ResolveCallback(resolver);
  HANDLE cancelled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  IUnknown* cookie = nullptr;
  IUnknown* object = nullptr;
  if (callback->Done() != nullptr && cancelled != nullptr &&
      SUCCEEDED(resolver->BeginCreateObjectFromURL(url, MF_RESOLUTION_MEDIASOURCE | MF_RESOLUTION_READ, nullptr,
                                                   &cookie, callback, nullptr))) {
    // The lambda holds raw copies of the resolver, cookie and event, so all three are released
    // only after Disarm. It sets its own event as well as cancelling the creation, so the wait
    // ends without depending on when the resolver calls Invoke.
    cancel.Arm([resolver, cookie, cancelled] {
      if (cookie != nullptr) resolver->CancelObjectCreation(cookie);
      SetEvent(cancelled);
    });
    const HANDLE waits[2] = {callback->Done(), cancelled};
    // When both events are set, the lower index is reported, so a resolve that finished just as
    // the cancel came still counts as finished.
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    cancel.Disarm();
    // After a cancel the object stays null here. If the resolver delivers one later, it remains in
    // the callback, whose destructor shuts it down.
    if (woke == WAIT_OBJECT_0 && SUCCEEDED(callback->Result())) object = callback->TakeObject();
  }
  if (cookie != nullptr) cookie->Release();
  if (cancelled != nullptr) CloseHandle(cancelled);
  // This need not be the last reference: a resolve still pending keeps the callback alive until it
  // is done with it.
  callback->Release();
  resolver->Release();
  IMFMediaSource* source = nullptr;
  if (object != nullptr) {
    // If the object is no media source, `source` stays null and that is what the caller gets. The
    // object's own reference is dropped in both cases.
    object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&source));
    object->Release();
  }
  return source;
}

// Pulls PCM out of a source reader. It takes over the references passed to its constructors, so
// callers must not release them afterwards, even when Setup fails. Setup has to succeed before
// Format, DurationMs and Read are of use.
class MfSource : public PcmSource {
 public:
  explicit MfSource(IMFSourceReader* reader) : reader_(reader) {}
  // A source a cancel can shut down: a pending read then returns with an error.
  MfSource(IMFSourceReader* reader, IMFMediaSource* media, std::shared_ptr<SourceCancel> cancel)
      : reader_(reader), media_(media), cancel_(std::move(cancel)) {
    // The member is used because the parameter has been moved from. The lambda takes no reference
    // on the media source, which is why the destructor disarms it before releasing.
    cancel_->Arm([media] { media->Shutdown(); });
  }
  ~MfSource() override {
    if (cancel_) cancel_->Disarm();
    ReleaseCom(reader_);
    ReleaseCom(media_);
  }

  // Asks for PCM by major type and subtype only, which leaves rate, channels and bit depth to the
  // reader, then reads the complete type back as the format to play. All streams are switched off
  // before the first audio stream is switched on, so no other stream is decoded. The chain stops
  // at the first failure, and the cleanup below copes with whatever is still null.
  bool Setup(PcmOpenError* error) {
    IMFMediaType* want = nullptr;
    IMFMediaType* got = nullptr;
    WAVEFORMATEX* wfx = nullptr;
    UINT32 wfxSize = 0;
    const MediaFoundationApi* mf = MediaFoundation();
    bool ok = mf != nullptr && SUCCEEDED(mf->CreateMediaType(&want)) &&
              SUCCEEDED(want->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) &&
              SUCCEEDED(want->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM)) &&
              SUCCEEDED(reader_->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE)) &&
              SUCCEEDED(reader_->SetStreamSelection(kFirstAudio, TRUE)) &&
              SUCCEEDED(reader_->SetCurrentMediaType(kFirstAudio, nullptr, want)) &&
              SUCCEEDED(reader_->GetCurrentMediaType(kFirstAudio, &got)) &&
              SUCCEEDED(mf->CreateWaveFormatExFromMFMediaType(got, &wfx, &wfxSize, 0)) && wfx != nullptr;
    if (ok) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(wfx);
      // A WAVEFORMATEX is 18 bytes and is followed by cbSize extra ones: 18 in all when cbSize is
      // 0, 40 for an extensible format with cbSize 22.
      format_.assign(bytes, bytes + 18 + wfx->cbSize);
      PROPVARIANT var;
      PropVariantInit(&var);
      // A missing duration is no failure; durationMs_ then stays 0, as for a live stream. The
      // attribute counts 100 ns units, so 1,800,000,000 / 10000 gives 180,000 ms, three minutes.
      if (SUCCEEDED(reader_->GetPresentationAttribute(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE),
                                                      MF_PD_DURATION, &var)) &&
          var.vt == VT_UI8)
        durationMs_ = var.uhVal.QuadPart / 10000;
      PropVariantClear(&var);
    }
    // The format block was allocated for the caller by Media Foundation and has to go back through
    // the COM task allocator.
    if (wfx != nullptr) CoTaskMemFree(wfx);
    ReleaseCom(got);
    ReleaseCom(want);
    // A failure at any step is reported as kNotPcm; the cancellable openers replace that with
    // kOpen when a cancel was the cause.
    if (!ok && error) *error = PcmOpenError::kNotPcm;
    return ok;
  }

  const std::vector<uint8_t>& Format() const override { return format_; }
  uint64_t DurationMs() const override { return durationMs_; }

  // True does not promise bytes: ReadSample can succeed without a sample, for instance at the end
  // of the stream. Callers have to look at the flags as well as at the bytes.
  bool Read(PcmRead& out) override {
    out = PcmRead{};
    DWORD stream = 0, flags = 0;
    LONGLONG time = 0;
    IMFSample* sample = nullptr;
    if (FAILED(reader_->ReadSample(kFirstAudio, 0, &stream, &flags, &time, &sample))) return false;
    // The reader can report a stream error through this flag although the call itself succeeded.
    if (flags & MF_SOURCE_READERF_ERROR) {
      ReleaseCom(sample);
      return false;
    }
    out.endOfStream = (flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0;
    out.typeChanged = (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0;
    if (sample != nullptr) {
      IMFMediaBuffer* buffer = nullptr;
      // A sample may consist of several buffers; joining them lets one Lock reach all of its data.
      // The bytes are copied out before Unlock, after which the pointer is no longer valid.
      if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer))) {
        BYTE* data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
          out.bytes.assign(data, data + length);
          buffer->Unlock();
        }
        ReleaseCom(buffer);
      }
      ReleaseCom(sample);
    }
    return true;
  }

  bool SeekMs(uint64_t positionMs) override {
    PROPVARIANT var;
    PropVariantInit(&var);
    var.vt = VT_I8;
    // The reader takes its position as a signed count of 100 ns units, so 5000 ms becomes
    // 50,000,000.
    var.hVal.QuadPart = static_cast<LONGLONG>(positionMs * 10000);
    const bool ok = SUCCEEDED(reader_->SetCurrentPosition(GUID_NULL, var));
    PropVariantClear(&var);
    return ok;
  }

 private:
  IMFSourceReader* reader_;
  // Null when the source was opened without a cancel; ReleaseCom then skips it.
  IMFMediaSource* media_ = nullptr;
  std::shared_ptr<SourceCancel> cancel_;
  std::vector<uint8_t> format_;
  uint64_t durationMs_ = 0;
};

// One waveOut device with a fixed set of headers, one per slot. A slot goes through Prepare,
// Write, IsDone and Unprepare. The driver reads the header and the caller's data in place, so the
// data must stay alive and unmoved until the slot is done or the device is reset.
class WinWaveOut : public WaveOut {
 public:
  explicit WinWaveOut(HWAVEOUT device) : device_(device) {
    for (WAVEHDR& h : headers_) std::memset(&h, 0, sizeof h);
  }
  ~WinWaveOut() override {
    // The order matters: the reset hands back queued buffers, a header still queued cannot be
    // unprepared, and the device does not close while buffers are queued.
    waveOutReset(device_);
    for (int i = 0; i < kMaxSlots; ++i) Unprepare(i);
    waveOutClose(device_);
  }
  bool Prepare(int slot, uint8_t* data, uint32_t size) override {
    if (!Valid(slot)) return false;
    WAVEHDR& h = headers_[slot];
    // This also wipes WHDR_PREPARED, so a slot that was in use has to go through Unprepare before
    // it is prepared again.
    std::memset(&h, 0, sizeof h);
    h.lpData = reinterpret_cast<LPSTR>(data);
    h.dwBufferLength = size;
    return waveOutPrepareHeader(device_, &h, sizeof h) == MMSYSERR_NOERROR;
  }
  bool Write(int slot) override {
    return Valid(slot) && waveOutWrite(device_, &headers_[slot], sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
  }
  // The device is opened without a callback, so polling this flag, which the driver sets, is how
  // the end of a buffer is noticed.
  bool IsDone(int slot) override { return Valid(slot) && (headers_[slot].dwFlags & WHDR_DONE) != 0; }
  void Unprepare(int slot) override {
    // Makes a repeated call, or one on a slot that was never prepared, do nothing; the destructor
    // relies on this when it walks all slots.
    if (!Valid(slot) || (headers_[slot].dwFlags & WHDR_PREPARED) == 0) return;
    waveOutUnprepareHeader(device_, &headers_[slot], sizeof(WAVEHDR));
    headers_[slot].dwFlags = 0;
  }
  void Reset() override { waveOutReset(device_); }
  void Pause() override { waveOutPause(device_); }
  void Restart() override { waveOutRestart(device_); }
  bool PositionSamples(uint32_t* samples) override {
    MMTIME t;
    std::memset(&t, 0, sizeof t);
    t.wType = TIME_SAMPLES;
    // A driver that cannot count samples answers in another unit and changes wType to say so. That
    // counts as a failure, and *samples is left as it was.
    if (waveOutGetPosition(device_, &t, sizeof t) != MMSYSERR_NOERROR || t.wType != TIME_SAMPLES) return false;
    *samples = t.u.sample;
    return true;
  }

 private:
  static bool Valid(int slot) { return slot >= 0 && slot < kMaxSlots; }
  HWAVEOUT device_;
  std::array<WAVEHDR, kMaxSlots> headers_;
};

class WinAudio : public AudioSystem {
 public:
  bool Startup() override {
    // This also succeeds when COM was already started on the thread in the same mode, and that
    // call needs its own CoUninitialize. If the thread runs in another mode the call fails, no
    // CoUninitialize is owed, and Media Foundation is tried all the same.
    const bool comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    comStarted_.Set(comStarted ? 1 : 0);
    const MediaFoundationApi* mf = MediaFoundation();
    if (mf != nullptr && SUCCEEDED(mf->Startup(MF_VERSION, MFSTARTUP_LITE))) return true;
    // COM is given back here on failure, so Shutdown may be called only after Startup returned
    // true.
    if (comStarted) CoUninitialize();
    return false;
  }
  bool Available() override { return MediaFoundation() != nullptr; }
  void Shutdown() override {
    // Reverse order of Startup: Media Foundation goes before the COM it was started under.
    if (const MediaFoundationApi* mf = MediaFoundation()) mf->Shutdown();
    if (comStarted_.Get() != 0) CoUninitialize();
  }
  std::unique_ptr<PcmSource> OpenSource(const std::u16string& url, PcmOpenError* error,
                                        std::shared_ptr<SourceCancel> cancel) override {
    // wchar_t has 16 bits on Windows, so each UTF-16 unit carries over unchanged, surrogate pairs
    // included.
    std::wstring wide(url.begin(), url.end());
    if (cancel) return OpenCancellable(wide, error, std::move(cancel));
    const MediaFoundationApi* mf = MediaFoundation();
    IMFSourceReader* reader = nullptr;
    if (mf == nullptr || FAILED(mf->CreateSourceReaderFromURL(wide.c_str(), nullptr, &reader)) || reader == nullptr) {
      if (error) *error = PcmOpenError::kOpen;
      return nullptr;
    }
    auto source = std::make_unique<MfSource>(reader);
    if (!source->Setup(error)) return nullptr;
    return source;
  }
  // Resolves the media source first, so that a cancel works in both phases: ResolveMediaSource
  // arms it for the connection, then MfSource arms it again for the reads. `cancel` must not be
  // null. A media source in hand also proves that MediaFoundation() is not null, so it is used
  // unchecked below.
  std::unique_ptr<PcmSource> OpenCancellable(const std::wstring& url, PcmOpenError* error,
                                             std::shared_ptr<SourceCancel> cancel) {
    IMFMediaSource* media = ResolveMediaSource(url.c_str(), *cancel);
    IMFSourceReader* reader = nullptr;
    if (media == nullptr || FAILED(MediaFoundation()->CreateSourceReaderFromMediaSource(media, nullptr, &reader)) ||
        reader == nullptr) {
      if (media != nullptr) {
        // No MfSource owns the media source yet, so it is shut down and released by hand.
        media->Shutdown();
        media->Release();
      }
      if (error) *error = PcmOpenError::kOpen;
      return nullptr;
    }
    auto source = std::make_unique<MfSource>(reader, media, cancel);
    if (!source->Setup(error)) {
      // A cancel during Setup makes it fail as if the format were wrong; the caller should see a
      // failed open instead.
      if (error && cancel->Cancelled()) *error = PcmOpenError::kOpen;
      return nullptr;
    }
    return source;
  }
  std::unique_ptr<PcmSource> OpenStream(std::unique_ptr<StreamBody> body, PcmOpenError* error,
                                        std::shared_ptr<SourceCancel> cancel) override {
    // MfSource arms its cancel without a null check, so a caller that passes none gets a private
    // one.
    if (!cancel) cancel = std::make_shared<SourceCancel>();
    const MediaFoundationApi* mf = MediaFoundation();
    IMFByteStream* stream = mf != nullptr ? CreateHttpByteStream(std::move(body)) : nullptr;
    IMFSourceReader* reader = nullptr;
    IMFMediaSource* media = nullptr;
    if (stream != nullptr && SUCCEEDED(mf->CreateSourceReaderFromByteStream(stream, nullptr, &reader)) &&
        reader != nullptr)
      reader->GetServiceForStream(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE), GUID_NULL, IID_IMFMediaSource,
                                  reinterpret_cast<void**>(&media));
    // The reader holds its own reference on the byte stream, so this one is dropped on success and
    // failure alike.
    ReleaseCom(stream);
    // A reader whose media source cannot be fetched is refused too, since a cancel works by
    // shutting that media source down.
    if (reader == nullptr || media == nullptr) {
      ReleaseCom(reader);
      ReleaseCom(media);
      if (error) *error = PcmOpenError::kOpen;
      return nullptr;
    }
    auto source = std::make_unique<MfSource>(reader, media, cancel);
    if (!source->Setup(error)) {
      if (error && cancel->Cancelled()) *error = PcmOpenError::kOpen;
      return nullptr;
    }
    return source;
  }
  std::unique_ptr<WaveOut> OpenWaveOut(const std::vector<uint8_t>& waveFormat) override {
    // waveOutOpen reads a whole 18-byte WAVEFORMATEX from this buffer, so a shorter one is turned
    // away first.
    if (waveFormat.size() < 18) return nullptr;
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(waveFormat.data()), 0, 0,
                    CALLBACK_NULL) != MMSYSERR_NOERROR)
      return nullptr;
    return std::make_unique<WinWaveOut>(device);
  }

 private:
  // Per thread: each user starts and ends on its own thread.
  static platform::ThreadSlot comStarted_;
};

platform::ThreadSlot WinAudio::comStarted_;

}  // namespace

// Created on first use and never deleted, so it stays valid for code that still runs while the
// process exits.
AudioSystem& RealAudioSystem() {
  static WinAudio* audio = new WinAudio();
  return *audio;
}

}  // namespace qv::render
