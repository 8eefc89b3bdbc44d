#pragma once
// Finding a function exported by a module already loaded in the process, and
// the code it really starts at when the export is only a jump.
#include <cstdint>

namespace qv::platform {

enum class ExportLookup : uint8_t { kFound, kNoModule, kNoExport };

// The module must already be loaded (it is never loaded here). The POSIX test
// tiers have no modules and always answer kNoModule.
ExportLookup FindModuleExport(const wchar_t* module, const char* name, uintptr_t* address);

// Follows, a few hops deep, an import thunk (FF 25, jump through a pointer) or
// a jump stub (E9 rel32, EB rel8) to the code behind it. Stops at the first
// address that is not such a jump or whose next hop cannot be read.
uintptr_t FollowJumpThunks(uintptr_t address);

}  // namespace qv::platform
