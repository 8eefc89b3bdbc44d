#pragma once
// The clip's file as a byte stream the writer is handed, over a handle the
// capture itself opened: closing it ends the handle whoever else still holds
// the stream (a system media sink may keep it after a refused set-up), so a
// refused clip's file can be deleted at once. Windows edge only.
#include <windows.h>
#include <mfidl.h>

namespace qv::render {

class ClipFileStream;

// Creates (or truncates) `path`; null when the file cannot be opened.
ClipFileStream* OpenClipFileStream(const wchar_t* path);
// The stream as the writer takes it (no reference added).
IMFByteStream* AsByteStream(ClipFileStream* stream);
// Closes the handle now (every later call on the stream fails) and drops the
// caller's reference.
void CloseClipFileStream(ClipFileStream* stream);

}  // namespace qv::render
