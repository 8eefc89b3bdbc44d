/*
 * Carries a finished transfer's byte count to its callback inside a small reference-counted object
 * attached to an asynchronous result. ReportBytesDone builds that pair and queues it;
 * TakeBytesDone later unwraps the count and returns the status stored beside it. The two share no
 * other state, so the result must stay alive until it has been taken.
 */
#include "render/media/byte_stream_async.h"

#include <mferror.h>

#include "render/media/media_foundation.h"

namespace qv::render {
namespace {

// The byte count of one asynchronous read or write, carried by its result.
class BytesDone final : public IUnknown {
 public:
  explicit BytesDone(ULONG bytes) : bytes(bytes) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  const ULONG bytes;

 private:
  ~BytesDone() = default;
  LONG refs_ = 1;
};

}  // namespace

HRESULT ReportBytesDone(HRESULT status, ULONG bytes, IMFAsyncCallback* callback, IUnknown* state) {
  if (callback == nullptr) return E_POINTER;
  const MediaFoundationApi* mf = MediaFoundation();
  if (mf == nullptr) return MF_E_SHUTDOWN;
  auto* done = new BytesDone(bytes);
  IMFAsyncResult* result = nullptr;
  HRESULT made = mf->CreateAsyncResult(done, callback, state, &result);
  // The result holds its own reference by now, so it becomes the sole owner; if its creation
  // failed, this frees the object.
  done->Release();
  if (FAILED(made)) return made;
  result->SetStatus(status);
  made = mf->InvokeCallback(result);
  result->Release();
  return made;
}

HRESULT TakeBytesDone(IMFAsyncResult* result, ULONG* bytes) {
  if (result == nullptr || bytes == nullptr) return E_POINTER;
  *bytes = 0;
  IUnknown* object = nullptr;
  // Nothing checks the object's type before the cast, so the result must come from
  // ReportBytesDone.
  if (SUCCEEDED(result->GetObject(&object)) && object != nullptr) {
    *bytes = static_cast<BytesDone*>(object)->bytes;
    object->Release();
  }
  return result->GetStatus();
}

}  // namespace qv::render
