#pragma once
// Media Foundation's entries, bound at run time from the system folder, once.
// Editions of Windows without the media features lack its DLLs: an import of
// them would keep the whole module from loading there, not just the radio and
// the video capture. Windows edge only.
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

namespace qv::render {

struct MediaFoundationApi {
  // mfplat.dll
  decltype(&::MFStartup) Startup;
  decltype(&::MFShutdown) Shutdown;
  decltype(&::MFCreateMediaType) CreateMediaType;
  decltype(&::MFCreateMemoryBuffer) CreateMemoryBuffer;
  decltype(&::MFCreateSample) CreateSample;
  decltype(&::MFCreateSourceResolver) CreateSourceResolver;
  decltype(&::MFCreateWaveFormatExFromMFMediaType) CreateWaveFormatExFromMFMediaType;
  decltype(&::MFCreateAsyncResult) CreateAsyncResult;
  decltype(&::MFInvokeCallback) InvokeCallback;
  decltype(&::MFCreateAttributes) CreateAttributes;
  // mfreadwrite.dll
  decltype(&::MFCreateSinkWriterFromURL) CreateSinkWriterFromURL;
  decltype(&::MFCreateSourceReaderFromURL) CreateSourceReaderFromURL;
  decltype(&::MFCreateSourceReaderFromMediaSource) CreateSourceReaderFromMediaSource;
  decltype(&::MFCreateSourceReaderFromByteStream) CreateSourceReaderFromByteStream;
};

// Null when either DLL or any entry is missing; the first call binds.
const MediaFoundationApi* MediaFoundation();

}  // namespace qv::render
