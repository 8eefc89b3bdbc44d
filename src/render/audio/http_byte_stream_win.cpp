// IMFByteStream over a StreamCursor: reads at the stream's position, the
// asynchronous read done at once and its callback queued; IMFAttributes
// (the Content-Type and URL hints) handed to an attribute store.
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfobjects.h>

#include "platform/utf.h"
#include "render/audio/http_byte_stream.h"
#include "render/audio/stream_cursor.h"
#include "render/media/byte_stream_async.h"
#include "render/media/media_foundation.h"

namespace qv::render {
namespace {

// One object behind two COM interfaces: bytes come from the cursor, attributes from the store.
// Both interfaces derive from IUnknown, so the single set of AddRef and Release here counts for
// both. The constructor takes over the caller's reference on the store.
class HttpByteStream final : public IMFByteStream, public IMFAttributes {
 public:
  HttpByteStream(std::unique_ptr<StreamBody> body, IMFAttributes* store)
      : cursor_(std::move(body)), store_(store) {}

  // IUnknown, for both interfaces.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // IUnknown is answered through one fixed base. COM compares these pointers to tell whether two
    // interfaces belong to the same object, and a plain cast would be ambiguous with two bases.
    if (iid == IID_IUnknown || iid == IID_IMFByteStream) {
      *out = static_cast<IMFByteStream*>(this);
    } else if (iid == IID_IMFAttributes) {
      *out = static_cast<IMFAttributes*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // IMFByteStream: read-only. Seekable, always: Wine's media source refuses a
  // stream that cannot seek, and a seek outside what the window keeps fails
  // at its read instead.
  STDMETHODIMP GetCapabilities(DWORD* caps) override {
    if (caps == nullptr) return E_POINTER;
    *caps = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
    return S_OK;
  }
  STDMETHODIMP GetLength(QWORD* length) override {
    if (length == nullptr) return E_POINTER;
    *length = cursor_.Length();  // all ones when unknown
    return S_OK;
  }
  STDMETHODIMP SetLength(QWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentPosition(QWORD* position) override {
    if (position == nullptr) return E_POINTER;
    *position = cursor_.Position();
    return S_OK;
  }
  STDMETHODIMP SetCurrentPosition(QWORD position) override {
    cursor_.SetPosition(position);
    return S_OK;
  }
  STDMETHODIMP IsEndOfStream(BOOL* end) override {
    if (end == nullptr) return E_POINTER;
    *end = cursor_.AtEnd() ? TRUE : FALSE;
    return S_OK;
  }
  // The count is written on failure too, so the caller gets the number the cursor reported along
  // with E_FAIL.
  STDMETHODIMP Read(BYTE* out, ULONG size, ULONG* read) override {
    if (out == nullptr || read == nullptr) return E_POINTER;
    uint32_t got = 0;
    const bool ok = cursor_.Read(out, size, &got);
    *read = got;
    return ok ? S_OK : E_FAIL;
  }
  // The read runs on the calling thread and blocks for as long as the cursor does; the buffer is
  // filled and the position moved before this returns. Result and count then go to
  // ReportBytesDone, and the callback collects them through EndRead.
  STDMETHODIMP BeginRead(BYTE* out, ULONG size, IMFAsyncCallback* callback, IUnknown* state) override {
    if (callback == nullptr) return E_POINTER;
    ULONG got = 0;
    const HRESULT hr = Read(out, size, &got);
    return ReportBytesDone(hr, got, callback, state);
  }
  STDMETHODIMP EndRead(IMFAsyncResult* result, ULONG* read) override { return TakeBytesDone(result, read); }
  // The capabilities announce no writing, so the three write calls are refused outright.
  STDMETHODIMP Write(const BYTE*, ULONG, ULONG*) override { return E_ACCESSDENIED; }
  STDMETHODIMP BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override { return E_ACCESSDENIED; }
  STDMETHODIMP EndWrite(IMFAsyncResult*, ULONG*) override { return E_ACCESSDENIED; }
  // Any origin other than msoCurrent counts from the start, and the flags are ignored. When the
  // cursor refuses the target, *position is left untouched; otherwise it gets the new position if
  // the caller asked for it.
  STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD, QWORD* position) override {
    const auto from = origin == msoCurrent ? StreamCursor::From::kCurrent : StreamCursor::From::kStart;
    uint64_t at = 0;
    if (!cursor_.Seek(from, offset, &at)) return E_INVALIDARG;
    if (position != nullptr) *position = at;
    return S_OK;
  }
  // Nothing is ever written, so there is nothing to flush.
  STDMETHODIMP Flush() override { return S_OK; }
  // Close releases nothing: the response belongs to the cursor and goes with the last reference to
  // this object.
  STDMETHODIMP Close() override { return S_OK; }

  // IMFAttributes, handed to the store.
  STDMETHODIMP GetItem(REFGUID k, PROPVARIANT* v) override { return store_->GetItem(k, v); }
  STDMETHODIMP GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return store_->GetItemType(k, t); }
  STDMETHODIMP CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override { return store_->CompareItem(k, v, r); }
  STDMETHODIMP Compare(IMFAttributes* o, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* r) override {
    return store_->Compare(o, m, r);
  }
  STDMETHODIMP GetUINT32(REFGUID k, UINT32* v) override { return store_->GetUINT32(k, v); }
  STDMETHODIMP GetUINT64(REFGUID k, UINT64* v) override { return store_->GetUINT64(k, v); }
  STDMETHODIMP GetDouble(REFGUID k, double* v) override { return store_->GetDouble(k, v); }
  STDMETHODIMP GetGUID(REFGUID k, GUID* v) override { return store_->GetGUID(k, v); }
  STDMETHODIMP GetStringLength(REFGUID k, UINT32* n) override { return store_->GetStringLength(k, n); }
  STDMETHODIMP GetString(REFGUID k, LPWSTR v, UINT32 size, UINT32* n) override {
    return store_->GetString(k, v, size, n);
  }
  STDMETHODIMP GetAllocatedString(REFGUID k, LPWSTR* v, UINT32* n) override {
    return store_->GetAllocatedString(k, v, n);
  }
  STDMETHODIMP GetBlobSize(REFGUID k, UINT32* n) override { return store_->GetBlobSize(k, n); }
  STDMETHODIMP GetBlob(REFGUID k, UINT8* v, UINT32 size, UINT32* n) override { return store_->GetBlob(k, v, size, n); }
  STDMETHODIMP GetAllocatedBlob(REFGUID k, UINT8** v, UINT32* n) override { return store_->GetAllocatedBlob(k, v, n); }
  STDMETHODIMP GetUnknown(REFGUID k, REFIID iid, LPVOID* v) override { return store_->GetUnknown(k, iid, v); }
  STDMETHODIMP SetItem(REFGUID k, REFPROPVARIANT v) override { return store_->SetItem(k, v); }
  STDMETHODIMP DeleteItem(REFGUID k) override { return store_->DeleteItem(k); }
  STDMETHODIMP DeleteAllItems() override { return store_->DeleteAllItems(); }
  STDMETHODIMP SetUINT32(REFGUID k, UINT32 v) override { return store_->SetUINT32(k, v); }
  STDMETHODIMP SetUINT64(REFGUID k, UINT64 v) override { return store_->SetUINT64(k, v); }
  STDMETHODIMP SetDouble(REFGUID k, double v) override { return store_->SetDouble(k, v); }
  STDMETHODIMP SetGUID(REFGUID k, REFGUID v) override { return store_->SetGUID(k, v); }
  STDMETHODIMP SetString(REFGUID k, LPCWSTR v) override { return store_->SetString(k, v); }
  STDMETHODIMP SetBlob(REFGUID k, const UINT8* v, UINT32 size) override { return store_->SetBlob(k, v, size); }
  STDMETHODIMP SetUnknown(REFGUID k, IUnknown* v) override { return store_->SetUnknown(k, v); }
  // Locks the attributes only; reads and seeks use the cursor and do not pass through this lock.
  STDMETHODIMP LockStore() override { return store_->LockStore(); }
  STDMETHODIMP UnlockStore() override { return store_->UnlockStore(); }
  STDMETHODIMP GetCount(UINT32* n) override { return store_->GetCount(n); }
  STDMETHODIMP GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override { return store_->GetItemByIndex(i, k, v); }
  STDMETHODIMP CopyAllItems(IMFAttributes* to) override { return store_->CopyAllItems(to); }

 private:
  // Private, so that deletion goes through Release. It gives back the store reference taken over
  // at construction; the cursor is destroyed as a member.
  ~HttpByteStream() { store_->Release(); }

  // The first reference is the one CreateHttpByteStream hands to its caller.
  LONG refs_ = 1;
  StreamCursor cursor_;
  IMFAttributes* store_;
};

}  // namespace

// Takes over the body in every case: when this returns null, the response is destroyed with the
// parameter.
IMFByteStream* CreateHttpByteStream(std::unique_ptr<StreamBody> body) {
  if (!body) return nullptr;
  IMFAttributes* store = nullptr;
  const MediaFoundationApi* mf = MediaFoundation();
  // The 2 is the initial room for the two hints set below; the store grows if more are added.
  if (mf == nullptr || FAILED(mf->CreateAttributes(&store, 2)) || store == nullptr) return nullptr;
  // The content type picks the decoder; without one, the URL's extension does.
  const std::string type = body->ContentType().substr(0, body->ContentType().find(';'));
  // Parameters are already cut off, so "audio/mpeg; charset=utf-8" is stored as "audio/mpeg". An
  // empty type is left out altogether, so that the URL can decide.
  if (!type.empty()) store->SetString(MF_BYTESTREAM_CONTENT_TYPE, platform::Utf8ToWide(type).c_str());
  store->SetString(MF_BYTESTREAM_ORIGIN_NAME, platform::Utf8ToWide(body->Url()).c_str());
  // Comes last because the type and URL are read from the body before it is moved. The store is
  // not released here, as its reference passes to the new object.
  return new HttpByteStream(std::move(body), store);
}

}  // namespace qv::render
