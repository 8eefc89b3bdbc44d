/*
 * Wraps a Win32 file handle in a reference-counted Media Foundation byte stream. The stream keeps
 * its own position and moves the file pointer to it before each transfer, so other calls may leave
 * that pointer anywhere. One mutex guards the handle and the position. Closing is separate from
 * the reference count: the handle can end while others still hold the object, and file operations
 * then return MF_E_SHUTDOWN.
 */
#include "render/capture/clip_file_stream.h"

#include <mfapi.h>
#include <mferror.h>

#include <mutex>

#include "render/media/byte_stream_async.h"

namespace qv::render {

class ClipFileStream final : public IMFByteStream {
 public:
  explicit ClipFileStream(HANDLE file) : file_(file) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The out pointer is already null when an unknown interface is refused, as COM requires.
    if (iid != IID_IUnknown && iid != IID_IMFByteStream) return E_NOINTERFACE;
    *out = static_cast<IMFByteStream*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the object may be gone by the return; reading refs_
    // there would touch freed memory.
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  STDMETHODIMP GetCapabilities(DWORD* caps) override {
    if (caps == nullptr) return E_POINTER;
    *caps = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_WRITABLE | MFBYTESTREAM_IS_SEEKABLE;
    return S_OK;
  }
  STDMETHODIMP GetLength(QWORD* length) override {
    if (length == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    LARGE_INTEGER size;
    if (file_ == INVALID_HANDLE_VALUE) return MF_E_SHUTDOWN;
    if (!GetFileSizeEx(file_, &size)) return HRESULT_FROM_WIN32(GetLastError());
    *length = static_cast<QWORD>(size.QuadPart);
    return S_OK;
  }
  STDMETHODIMP SetLength(QWORD length) override {
    std::lock_guard<std::mutex> g(lock_);
    if (file_ == INVALID_HANDLE_VALUE) return MF_E_SHUTDOWN;
    // This moves the file pointer but not position_, so the next Read or Write still starts where
    // the caller left off. If MoveTo fails, SetEndOfFile is skipped and the error code is that of
    // the move.
    if (!MoveTo(length) || !SetEndOfFile(file_)) return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
  }
  STDMETHODIMP GetCurrentPosition(QWORD* position) override {
    if (position == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *position = position_;
    return S_OK;
  }
  STDMETHODIMP SetCurrentPosition(QWORD position) override {
    std::lock_guard<std::mutex> g(lock_);
    position_ = position;
    return S_OK;
  }
  STDMETHODIMP IsEndOfStream(BOOL* end) override {
    if (end == nullptr) return E_POINTER;
    QWORD length = 0;
    // GetLength takes lock_ itself and std::mutex is not recursive, so the lock may only be taken
    // after this call.
    const HRESULT hr = GetLength(&length);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> g(lock_);
    *end = position_ >= length;
    return S_OK;
  }
  STDMETHODIMP Read(BYTE* data, ULONG size, ULONG* done) override {
    if (data == nullptr || done == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *done = 0;
    if (file_ == INVALID_HANDLE_VALUE) return MF_E_SHUTDOWN;
    DWORD got = 0;
    if (!MoveTo(position_) || !ReadFile(file_, data, size, &got, nullptr)) return HRESULT_FROM_WIN32(GetLastError());
    // Advances by the bytes really read. At the end of the file ReadFile succeeds with 0 bytes, so
    // the caller sees S_OK with a count of 0.
    position_ += got;
    *done = got;
    return S_OK;
  }
  STDMETHODIMP Write(const BYTE* data, ULONG size, ULONG* done) override {
    if (data == nullptr || done == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *done = 0;
    if (file_ == INVALID_HANDLE_VALUE) return MF_E_SHUTDOWN;
    DWORD put = 0;
    if (!MoveTo(position_) || !WriteFile(file_, data, size, &put, nullptr)) return HRESULT_FROM_WIN32(GetLastError());
    position_ += put;
    *done = put;
    return S_OK;
  }
  // The asynchronous forms do the work at once and report through the
  // platform's work queue, as the callers expect.
  STDMETHODIMP BeginRead(BYTE* data, ULONG size, IMFAsyncCallback* callback, IUnknown* state) override {
    ULONG done = 0;
    const HRESULT hr = Read(data, size, &done);
    return ReportBytesDone(hr, done, callback, state);
  }
  STDMETHODIMP EndRead(IMFAsyncResult* result, ULONG* done) override { return TakeBytesDone(result, done); }
  STDMETHODIMP BeginWrite(const BYTE* data, ULONG size, IMFAsyncCallback* callback, IUnknown* state) override {
    ULONG done = 0;
    const HRESULT hr = Write(data, size, &done);
    return ReportBytesDone(hr, done, callback, state);
  }
  STDMETHODIMP EndWrite(IMFAsyncResult* result, ULONG* done) override { return TakeBytesDone(result, done); }
  STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD, QWORD* current) override {
    std::lock_guard<std::mutex> g(lock_);
    // Any origin other than msoCurrent counts from the start. From position 100, an offset of -30
    // gives 70, while -130 is refused and leaves the position alone. Seeking past the end is
    // allowed.
    const LONGLONG base = origin == msoCurrent ? static_cast<LONGLONG>(position_) : 0;
    if (base + offset < 0) return E_INVALIDARG;
    position_ = static_cast<QWORD>(base + offset);
    if (current != nullptr) *current = position_;
    return S_OK;
  }
  STDMETHODIMP Flush() override {
    std::lock_guard<std::mutex> g(lock_);
    // There is nothing to write out here, since Write passes its data straight to WriteFile.
    return file_ == INVALID_HANDLE_VALUE ? MF_E_SHUTDOWN : S_OK;
  }
  STDMETHODIMP Close() override {
    std::lock_guard<std::mutex> g(lock_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    // Marks the handle as ended for the other methods and the destructor, so a second Close does
    // nothing and the handle is never closed twice.
    file_ = INVALID_HANDLE_VALUE;
    return S_OK;
  }

 private:
  // Private, so that outside code cannot delete the object and bypass Release. Closes the handle
  // if Close was never called.
  ~ClipFileStream() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  bool MoveTo(QWORD at) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at);
    return SetFilePointerEx(file_, to, nullptr, FILE_BEGIN) != 0;
  }

  // Starts at 1: that reference belongs to whoever opened the stream, and CloseClipFileStream
  // gives it back.
  LONG refs_ = 1;
  std::mutex lock_;
  HANDLE file_;
  QWORD position_ = 0;
};

ClipFileStream* OpenClipFileStream(const wchar_t* path) {
  // Shared for reading only: nobody else may write or delete it while we do.
  const HANDLE file =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                  nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so it is translated for
  // callers that test the pointer.
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return new ClipFileStream(file);
}

IMFByteStream* AsByteStream(ClipFileStream* stream) { return stream; }

void CloseClipFileStream(ClipFileStream* stream) {
  if (stream == nullptr) return;
  // Close must come first, as Release may delete the object. If the writer still holds a
  // reference, the object lives on without a file handle.
  stream->Close();
  stream->Release();
}

}  // namespace qv::render
