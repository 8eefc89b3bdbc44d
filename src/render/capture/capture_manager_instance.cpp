// The production capture: the real device, imaging, sink writer and loopback.
#include "core/memwatch/mem_watch.h"
#include "render/capture/capture_manager.h"

namespace qv::render {

const CaptureDeps& ProductionCaptureDeps() {
  static const CaptureDeps deps{&SystemCaptureDevice(), &SystemImageEncoder(), &MakeSystemClipSink,
                                &MakeSystemLoopbackSource, [] { return core::MemWatch::Snapshot(); }, nullptr,
                                &SystemClipWriterAvailable};
  return deps;
}

CaptureManager& CaptureManager::Instance() {
  static CaptureManager manager;
  return manager;
}

}  // namespace qv::render
