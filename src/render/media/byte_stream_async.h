#pragma once
// The asynchronous halves of our own IMFByteStream classes: the work is done
// at once by the caller, and its byte count and status reach the caller's
// callback through the platform's work queue, as Media Foundation expects.
// Windows edge only.
#include <windows.h>
#include <mfobjects.h>

namespace qv::render {

// Queues `callback` with a result carrying `status` and `bytes`.
HRESULT ReportBytesDone(HRESULT status, ULONG bytes, IMFAsyncCallback* callback, IUnknown* state);

// The byte count and status of a result ReportBytesDone made.
HRESULT TakeBytesDone(IMFAsyncResult* result, ULONG* bytes);

}  // namespace qv::render
