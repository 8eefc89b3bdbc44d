// Module entry of qv-plugin. The game's plug-in loader maps the module and
// calls this under the loader lock: nothing here may wait on another thread
// or use the logger.
#include <windows.h>

#include "plugin/attach_steps.h"
#include "plugin/detach_note.h"
#include "plugin/plugin.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  using namespace qv::core;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      if (!LoadAllowed(ProductionAttachDeps())) return FALSE;
      DisableThreadLibraryCalls(instance);
      gPlugin.OnAttach(instance);
      return TRUE;
    case DLL_PROCESS_DETACH: {
      const bool freeLibrary = reserved == nullptr;
      AppendDetachNote(freeLibrary);
      if (freeLibrary) {
        // An accepted load is pinned, so this is reached only for a module
        // that installed nothing; Shutdown does nothing unless start-up
        // reached the exit hook.
        GetPluginState().unloading.store(true);
        gPlugin.Shutdown();
      }
      return TRUE;
    }
    default:
      return TRUE;
  }
}
