// Test-only part of the plug-in test DLL: the version refusal's message box
// writes a line to the log instead of blocking.
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "platform/plugin_os.h"
#include "core/log/raw_log.h"

namespace {

using namespace qv::core;

PluginOs gTestOs;

void RecordMessageBox(const char* text, const char* caption) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n') c = '|';
  }
  AppendRawLine(Log::Instance().Path(), std::string("MessageBox: ") + caption + " / " + flat, false);
}

// Bound during the DLL's static initialisation, before DllMain runs.
struct BindSeams {
  BindSeams() {
    gTestOs = RealPluginOs();
    gTestOs.messageBox = &RecordMessageBox;
    BindPluginOs(&gTestOs);
  }
} gBindSeams;

}  // namespace
